#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace quillora {

class AppEvents;
class BeaconDetectorService;
class DesktopNotifier;

// Announces received encrypted files and leads to their decryption, never
// decrypting by itself. An announcement is a desktop notification when a
// notification server takes it, else the in-window dialog; its answers come
// back as "notification_tapped" events.
class BeaconNotificationHandler : public QObject {
    Q_OBJECT
public:
    // `notifier` may be null (no desktop notifications). Decryption is asked
    // for through `events`, as if the file had been handed to the program.
    BeaconNotificationHandler(BeaconDetectorService& detector, AppEvents& events, DesktopNotifier* notifier,
                              QObject* parent = nullptr);

    // Nothing is shown before an element (the window) is given.
    void initialize(QWidget* element);
    bool initialized() const { return !_element.isNull(); }

    void handleBeaconDetection(const QString& path, const QVariantMap& beacon, const QString& source);

signals:
    // A dialog is shown (tests and screenshots look at it).
    void dialogShown(QWidget* dialog);

private:
    void _handle(const QVariantMap& event);
    void _announce(const QString& path, const QVariantMap& beacon);
    void _showReceivedDialog(const QString& path, const QVariantMap& beacon);
    void _showFileInfo(const QString& path);
    void _leadToDecryption(const QString& path);

    BeaconDetectorService& _detector;
    AppEvents& _events;
    QPointer<DesktopNotifier> _notifier;
    QPointer<QWidget> _element;
};

} // namespace quillora
