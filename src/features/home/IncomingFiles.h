#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

namespace quillora {

// The kinds of file the program opens when one is handed to it.
enum class IncomingFileKind { None, Capsule, Simple, TimeLegacy, GeolocationLegacy, FileLegacy, Combined };

// By the format its first bytes prove, else by the path's extension (case
// ignored, first match wins); None when the program does not open it.
IncomingFileKind incomingFileKind(const QString& path);

// The desktop's "com.quillora/app_events" channel. The running instance
// feeds it what a second start hands over; the home listens. The main
// window's services hold the one of the process.
class AppEvents : public QObject {
    Q_OBJECT
public:
    static constexpr char kChannel[] = "com.quillora/app_events";

    // "openFile" with a text, or a map whose "path" is a text, emits
    // openFileRequested with that path trimmed; anything else is ignored.
    // Returns whether the call was taken.
    bool deliver(const QString& method, const QVariant& argument);

    // The file handed to the program that waits for the home to open it.
    void setPendingOpenFilePath(const QString& path) { _pendingOpenFilePath = path; }
    QString pendingOpenFilePath() const { return _pendingOpenFilePath; }
    QString takePendingOpenFilePath() { return std::exchange(_pendingOpenFilePath, QString()); }

    // Files dropped on the window, routed by the home once its gate is open;
    // a later drop replaces one that still waits.
    void dropFiles(const QStringList& files)
    {
        _pendingDroppedFiles = files;
        emit filesDropped();
    }
    QStringList takePendingDroppedFiles() { return std::exchange(_pendingDroppedFiles, QStringList()); }

    // The home's first unlock: the handlers of received files start now.
    void announceHandlersStarted() { emit handlersStarted(); }

signals:
    void openFileRequested(const QString& path);
    void filesDropped();
    void handlersStarted();

private:
    QString _pendingOpenFilePath;
    QStringList _pendingDroppedFiles;
};

} // namespace quillora
