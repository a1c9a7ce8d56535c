/*
 * Ties the received-file pieces together and orders their start-up. The constructor creates the
 * detector, intent handler, desktop notifier and notification handler as children of this object,
 * sends capsule-open requests to the app events as "openFile" and sends found beacons to the
 * notification handler. initialize runs once: it gives the window to the notification handler,
 * optionally watches the downloads folder, and replays channel calls that came in earlier. Until
 * then, handleMethodCall holds back channel methods.
 */
#include "features/received/ui/ReceivedFilesCoordinator.h"

#include "features/home/IncomingFiles.h"
#include "features/received/DesktopNotifier.h"
#include "features/received/DownloadsWatcher.h"
#include "features/received/ui/BeaconNotificationHandler.h"

namespace quillora {

ReceivedFilesCoordinator::ReceivedFilesCoordinator(AppEvents& events, const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
{
    _detector = new BeaconDetectorService(this);
    _intents = new BeaconIntentHandler(this);
    _notifier = new DesktopNotifier(bus, this);
    _notifications = new BeaconNotificationHandler(*_detector, events, _notifier, this);
    // A capsule opens the way the home opens a capsule handed to the program.
    connect(_intents, &BeaconIntentHandler::capsuleOpenRequested, this,
            [&events](const QString& path) { events.deliver(QStringLiteral("openFile"), path); });
    connect(_intents, &BeaconIntentHandler::beaconFound, _notifications,
            &BeaconNotificationHandler::handleBeaconDetection);
}

ReceivedFilesCoordinator::~ReceivedFilesCoordinator() = default;

void ReceivedFilesCoordinator::initialize(QWidget* element, const QString& downloadsFolder)
{
    // A second call returns here, so the handlers and the watcher are never started twice.
    if (_initialized)
        return;
    _initialized = true;
    _notifications->initialize(element);
    if (!downloadsFolder.isEmpty()) {
        _watcher = new DownloadsWatcher(downloadsFolder, this);
        connect(_watcher, &DownloadsWatcher::fileAnnounced, this, [this](const QString& path) {
            // Each file the watcher announces goes through the same examination as any other file,
            // tagged with its source.
            _intents->examine(path, QStringLiteral("downloads_watcher"));
        });
        _watcher->start();
    }
    // std::exchange empties the list before the replay, and calls run in arrival order; because
    // _initialized is already true, any call made during the replay goes straight through.
    for (const auto& [method, arguments] : std::exchange(_waiting, {}))
        _intents->handleMethodCall(method, arguments);
}

ChannelReply ReceivedFilesCoordinator::handleMethodCall(const QString& method, const QVariantMap& arguments)
{
    // Only channel methods wait, with an empty reply; any other method goes to the intent handler
    // even before initialize.
    if (!_initialized && BeaconIntentHandler::isChannelMethod(method)) {
        _waiting.append({method, arguments});
        return {};
    }
    return _intents->handleMethodCall(method, arguments);
}

} // namespace quillora
