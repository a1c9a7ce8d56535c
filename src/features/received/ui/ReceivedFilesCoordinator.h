#pragma once

#include "features/received/ReceivedFiles.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

namespace quillora {

class AppEvents;
class BeaconNotificationHandler;
class DesktopNotifier;
class DownloadsWatcher;

// Everything that tells the user about received encrypted files: the
// channel of a later start, the optional Downloads watcher and the
// announcements. Calls that come before the window is ready wait for it.
class ReceivedFilesCoordinator : public QObject {
    Q_OBJECT
public:
    explicit ReceivedFilesCoordinator(AppEvents& events, const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);
    ~ReceivedFilesCoordinator() override;

    // Starts the handlers with the window, once, and the watcher of
    // `downloadsFolder` unless it is empty; replays waiting calls.
    void initialize(QWidget* element, const QString& downloadsFolder = {});
    bool initialized() const { return _initialized; }

    ChannelReply handleMethodCall(const QString& method, const QVariantMap& arguments);

    BeaconIntentHandler& intents() { return *_intents; }
    BeaconNotificationHandler& notifications() { return *_notifications; }
    BeaconDetectorService& detector() { return *_detector; }
    DownloadsWatcher* watcher() { return _watcher; }

private:
    BeaconDetectorService* _detector;
    BeaconIntentHandler* _intents;
    DesktopNotifier* _notifier;
    BeaconNotificationHandler* _notifications;
    DownloadsWatcher* _watcher = nullptr;
    bool _initialized = false;
    QList<std::pair<QString, QVariantMap>> _waiting;
};

} // namespace quillora
