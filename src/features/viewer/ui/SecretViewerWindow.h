#pragma once

#include "core/content/DecryptedFileData.h"
#include "features/viewer/ui/DecryptedFileViewer.h"

#include <QByteArray>
#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include <optional>

class QTimer;

namespace quillora {

class Clock;
class Navigation;
class WindowLauncher;

// The viewer in a window of its own (a separate process started with its
// record on standard input). The record is read off the GUI thread; an
// empty or unreadable one shows an error with a close button. With an end
// time the window closes itself at that moment.
class SecretViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kLeft = 100;
    static constexpr int kTop = 100;
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 800;

    // `clock` must outlive the window; `viewerServices` go to its viewer.
    SecretViewerWindow(int windowId, QByteArray argumentText, const Clock& clock, ViewerServices viewerServices,
                       QWidget* parent = nullptr);

    int windowId() const { return _windowId; }
    DecryptedFileViewer* viewer() const { return _viewer; }
    bool failed() const { return _failed; }
    bool closedByEndTime() const { return _closedByEndTime; }

signals:
    // The record was read: the viewer (or the error) is on screen.
    void contentReady();
    // The end time has come; the window closes right after.
    void endTimeReached();

private:
    void _showError();
    void _showViewer(DecryptedFileData file, std::optional<QDateTime> endTime);
    void _armAutoClose();

    int _windowId;
    const Clock& _clock;
    ViewerServices _viewerServices;
    QPointer<DecryptedFileViewer> _viewer;
    QTimer* _autoClose;
    std::optional<QDateTime> _endTime;
    bool _failed = false;
    bool _closedByEndTime = false;
};

// Opens a viewer window for `file` (its record on the child's standard
// input); when the window cannot be started, opens the viewer on
// `navigation` instead. Returns true when a window was started.
bool openViewerWindow(const DecryptedFileData& file, WindowLauncher& launcher, Navigation* navigation);

} // namespace quillora
