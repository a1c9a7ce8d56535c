#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

namespace quillora {

// Starts a secondary window (viewer, text editor, text viewer) as a child
// process of our own binary. The content record travels on the child's
// standard input, never in its arguments: those are readable by every local
// user and capped at 128 KiB.
class WindowLauncher : public QObject {
    Q_OBJECT
public:
    explicit WindowLauncher(QString program = {}, QObject* parent = nullptr);

    // Returns the started process (owned by the launcher), or nullptr. The
    // record is a JSON text; it is wiped once the child has read it (or could
    // not be started): move it in, so no other copy shares it.
    QProcess* launch(QByteArray record);

    int lastWindowId() const { return _nextId - 1; }

private:
    QString _program;
    int _nextId = 1;
};

} // namespace quillora
