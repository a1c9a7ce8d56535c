/*
 * Routes beacon events to what the user sees: an announcement for a detected file, then file
 * information or a decryption request once the user answers. Events reach _handle either from the
 * detector's beaconEvent signal or directly from handleBeaconDetection, and nothing is shown until
 * initialize has supplied a window. Notifier clicks are published again on the detector as
 * notification_tapped events. An announcement tries a desktop notification first and falls back to
 * ReceivedFileDialog when there is no notifier or the notification fails. Decryption is only
 * requested, by delivering an openFile event with the path through AppEvents.
 */
#include "features/received/ui/BeaconNotificationHandler.h"

#include "core/beacon/EncryptedFileBeacon.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "features/home/IncomingFiles.h"
#include "features/received/DesktopNotifier.h"
#include "features/received/ReceivedFiles.h"
#include "features/received/ui/ReceivedFileDialogs.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QWidget>

namespace quillora {

BeaconNotificationHandler::BeaconNotificationHandler(BeaconDetectorService& detector, AppEvents& events,
                                                     DesktopNotifier* notifier, QObject* parent)
    : QObject(parent), _detector(detector), _events(events), _notifier(notifier)
{
    // Every published event reaches _handle, including the ones this object publishes for
    // notification clicks.
    connect(&_detector, &BeaconDetectorService::beaconEvent, this, &BeaconNotificationHandler::_handle);
    if (_notifier)
        connect(_notifier, &DesktopNotifier::actionInvoked, this, [this](const QString& path, const QString& action) {
            _detector.publish({{QStringLiteral("type"), QStringLiteral("notification_tapped")},
                               {QStringLiteral("file_path"), path},
                               {QStringLiteral("action"), action}});
        });
}

void BeaconNotificationHandler::initialize(QWidget* element)
{
    _element = element;
}

void BeaconNotificationHandler::handleBeaconDetection(const QString& path, const QVariantMap& beacon,
                                                      const QString& source)
{
    // detected_at and source are filled in, but _handle reads only type, file_path and beacon.
    _handle({{QStringLiteral("type"), QStringLiteral("beacon_detected")},
             {QStringLiteral("file_path"), path},
             {QStringLiteral("beacon"), beacon},
             {QStringLiteral("detected_at"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
             {QStringLiteral("source"), source}});
}

void BeaconNotificationHandler::_handle(const QVariantMap& event)
{
    // Events that arrive before initialize, or after the window is destroyed (the QPointer turns
    // null), are dropped, not queued.
    if (!_element)
        return;
    const QString type = event.value(QStringLiteral("type")).toString();
    const QString path = event.value(QStringLiteral("file_path")).toString();
    if (path.isEmpty())
        return;
    if (type == QLatin1String("beacon_detected")) {
        _announce(path, event.value(QStringLiteral("beacon")).toMap());
    } else if (type == QLatin1String("notification_tapped")) {
        // A tap without an action counts as default. Anything other than view_info, including
        // decrypt_action and default, leads to decryption.
        const QString action = event.value(QStringLiteral("action"), QStringLiteral("default")).toString();
        if (action == QLatin1String("view_info"))
            _showFileInfo(path);
        else
            _leadToDecryption(path);
    }
}

void BeaconNotificationHandler::_announce(const QString& path, const QVariantMap& beacon)
{
    // Without a notifier, the dialog is shown at once.
    if (!_notifier)
        return _showReceivedDialog(path, beacon);
    // Example: a file named report.pdf of type military gives "report.pdf — " followed by the
    // translation of cascading_encryption.
    const QString body = received::displayName(path, beacon) + QStringLiteral(" — ")
        + L::get(received::typeLabelKey(
            beacon.value(QStringLiteral("metadata")).toMap().value(QStringLiteral("encryption_type")).toString()));
    // The failure callback may run after this handler is gone, so it holds a QPointer and then
    // does nothing. Otherwise it falls back to the in-window dialog.
    const QPointer<BeaconNotificationHandler> self(this);
    _notifier->notify(path, L::get(QStringLiteral("encrypted_file_received")), body, L::get(QStringLiteral("details")),
                      L::get(QStringLiteral("decrypt_action")), [self, path, beacon] {
                          if (self)
                              self->_showReceivedDialog(path, beacon);
                      });
}

void BeaconNotificationHandler::_showReceivedDialog(const QString& path, const QVariantMap& beacon)
{
    // Checked again here because a notifier failure can arrive after the window is gone.
    if (!_element)
        return;
    // The dialog is parented to the top-level window and deleted when closed; open() shows it
    // window-modal without blocking.
    auto* dialog = new ReceivedFileDialog(path, beacon, _element->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Later, or closing the dialog any other way, leads nowhere.
    connect(dialog, &QDialog::finished, this, [this, path](int choice) {
        if (choice == ReceivedFileDialog::Details)
            _showFileInfo(path);
        else if (choice == ReceivedFileDialog::Decrypt)
            _leadToDecryption(path);
    });
    dialog->open();
    emit dialogShown(dialog);
}

void BeaconNotificationHandler::_showFileInfo(const QString& path)
{
    if (!_element)
        return;
    QString failure;
    QVariantMap info;
    // A null record and a thrown exception both end in a warning box instead of the info dialog.
    try {
        const auto record = EncryptedFileBeacon::getFileInfo(path);
        if (record)
            info = QJsonDocument::fromJson(QByteArray::fromStdString(record->dump())).object().toVariantMap();
        else
            failure = L::get(QStringLiteral("failed_to_get_file_info"));
    } catch (const std::exception& e) {
        failure = L::get(QStringLiteral("error_getting_info")) + QStringLiteral(": ") + ErrorHandler::getUserFriendlyError(e);
    }
    if (!failure.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, L::get(QStringLiteral("error")), failure, QMessageBox::NoButton,
                                    _element->window());
        box->setObjectName(QStringLiteral("fileInfoError"));
        // Plain text, so an error message containing markup characters is shown as written.
        box->setTextFormat(Qt::PlainText);
        box->addButton(L::get(QStringLiteral("ok")), QMessageBox::AcceptRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        emit dialogShown(box);
        return;
    }
    auto* dialog = new FileInfoDialog(path, info, _element->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only Decrypt continues; Close leads nowhere.
    connect(dialog, &QDialog::finished, this, [this, path](int choice) {
        if (choice == FileInfoDialog::Decrypt)
            _leadToDecryption(path);
    });
    dialog->open();
    emit dialogShown(dialog);
}

void BeaconNotificationHandler::_leadToDecryption(const QString& path)
{
    // The file is handed over as if it had been opened from outside, so the regular open path
    // decides how to decrypt it.
    _events.deliver(QStringLiteral("openFile"), path);
}

} // namespace quillora
