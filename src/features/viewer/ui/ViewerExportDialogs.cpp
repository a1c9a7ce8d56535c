/*
 * Runs one viewer's export: start checks permission, a running operation and the size limit, then
 * writes a private copy off the GUI thread. _copied asks whether to cancel, save or share that
 * copy, and _save stores it off the GUI thread and reports the result. The overlay is started
 * before each background step and dismissed first in each completion handler. Every dialog is
 * reached through the ViewerPrompts function objects, so standard() supplies the real modal boxes
 * and other callers can swap them.
 */
#include "features/viewer/ui/ViewerExportDialogs.h"

#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "features/viewer/ViewerContent.h"
#include "features/viewer/ViewerExport.h"
#include "ui/BackgroundTask.h"
#include "ui/BlockingProgressOverlay.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace quillora {

// Each prompt builds a modal box on the stack and blocks until it closes. The share lambda holds
// its own copy of the share services.
ViewerPrompts ViewerPrompts::standard(const ShareServices& share)
{
    ViewerPrompts p;
    p.chooseExport = [](QWidget* parent, const QString& fileLine, const QString& sizeLine) {
        QMessageBox box(parent);
        box.setWindowTitle(L::get(QStringLiteral("viewer_export_title")));
        box.setTextFormat(Qt::PlainText);
        // Plain-text format keeps file names from being read as rich text.
        box.setText(fileLine + QLatin1Char('\n') + sizeLine + QStringLiteral("\n\n")
                    + L::get(QStringLiteral("viewer_choose_export_method")));
        box.addButton(L::get(QStringLiteral("viewer_cancel")), QMessageBox::RejectRole);
        QPushButton* share = box.addButton(L::get(QStringLiteral("viewer_share")), QMessageBox::ActionRole);
        QPushButton* save = box.addButton(L::get(QStringLiteral("viewer_save")), QMessageBox::AcceptRole);
        box.exec();
        // Any outcome other than the save or share button, such as Escape or the cancel button,
        // counts as Cancel.
        if (box.clickedButton() == save)
            return ViewerExportChoice::Save;
        if (box.clickedButton() == share)
            return ViewerExportChoice::Share;
        return ViewerExportChoice::Cancel;
    };
    p.inform = [](QWidget* parent, const QString& title, const QString& message) {
        QMessageBox box(parent);
        box.setWindowTitle(title);
        box.setTextFormat(Qt::PlainText);
        box.setText(message);
        box.addButton(L::get(QStringLiteral("ok")), QMessageBox::AcceptRole);
        box.exec();
    };
    p.share = [share](QWidget* parent, const QString& path, const QString& subject) {
        CapsuleShareDialog dialog(share, path, subject, false, {}, parent);
        dialog.exec();
    };
    return p;
}

ViewerExportFlow::ViewerExportFlow(QWidget* owner, std::shared_ptr<DecryptedFileData> file, bool allowExport,
                                   BlockingProgressOverlay* overlay, const ViewerServices& services)
    : QObject(owner)
    , _owner(owner)
    , _file(std::move(file))
    , _allowExport(allowExport)
    , _overlay(overlay)
    , _folders(services.folders)
    , _random(services.random)
    , _prompts(services.prompts)
{
}

std::shared_ptr<ViewerExport> ViewerExportFlow::_exporter()
{
    // Created on first use and then reused, so writing, saving and discarding a copy all go
    // through one ViewerExport.
    if (!_export)
        _export = std::make_shared<ViewerExport>(_folders, _random);
    return _export;
}

void ViewerExportFlow::start()
{
    const QString errorTitle = L::get(QStringLiteral("error"));
    // The blocked notice wins over every other check, even while an operation runs.
    if (!_allowExport) {
        _prompts.inform(_owner, errorTitle, L::get(QStringLiteral("viewer_export_blocked")));
        return;
    }
    // An active overlay means a copy or a save is already running; a second request is ignored
    // without a message.
    if (_overlay->isActive())
        return;
    // Checked before the overlay starts, so a refused file shows no busy state. The limit text put
    // into the message is fixed.
    if (ViewerExport::isTooLarge(_file->data.size())) {
        _prompts.inform(_owner, errorTitle,
                        L::fmt(QStringLiteral("viewer_file_too_large_export"), {{QStringLiteral("0"), QStringLiteral("2048")}}));
        return;
    }
    _overlay->start(L::get(QStringLiteral("loading")));
    std::shared_ptr<ViewerExport> exporter = _exporter();
    // The worker holds its own references, so the file and the exporter stay alive even if the
    // flow is destroyed first.
    const std::shared_ptr<DecryptedFileData> file = _file;
    const bool allowExport = _allowExport;
    runInBackground<QString>(
        this, [exporter, file, allowExport](const ProgressReport&) { return exporter->writeCopy(*file, allowExport); },
        {},
        [this, errorTitle](BackgroundOutcome<QString> outcome) {
            // Dismissed before any dialog so the overlay never sits over it.
            _overlay->dismiss();
            if (!outcome.value) {
                _prompts.inform(_owner, errorTitle,
                                L::fmt(QStringLiteral("viewer_export_error"),
                                       {{QStringLiteral("0"), userFriendlyError(outcome.error)}}));
                return;
            }
            _copied(*outcome.value);
        });
}

void ViewerExportFlow::_copied(const QString& copyPath)
{
    const QString fileLine = L::get(QStringLiteral("viewer_file_label")) + QStringLiteral(": ") + viewerDisplayName(*_file);
    const QString sizeLine = L::get(QStringLiteral("viewer_size_label")) + QStringLiteral(": ")
                             + viewerSizeText(_file->data.size());
    // Cancel discards the private copy. Share leaves it in place as the last saved path.
    switch (_prompts.chooseExport(_owner, fileLine, sizeLine)) {
    case ViewerExportChoice::Cancel:
        _exporter()->discardCopy(copyPath);
        return;
    case ViewerExportChoice::Save:
        return _save(copyPath);
    case ViewerExportChoice::Share:
        try {
            // Recorded before the dialog, so the path is kept even when sharing throws.
            _lastSavedPath = copyPath;
            _prompts.share(_owner, copyPath, _file->fileName);
        } catch (const std::exception& e) {
            _prompts.inform(_owner, L::get(QStringLiteral("error")),
                            L::fmt(QStringLiteral("viewer_share_error"),
                                   {{QStringLiteral("0"), ErrorHandler::getUserFriendlyError(e)}}));
        }
        return;
    }
}

// The second background step, again under the overlay and again with its own references to the
// exporter and the file.
void ViewerExportFlow::_save(const QString& copyPath)
{
    _overlay->start(L::get(QStringLiteral("loading")));
    std::shared_ptr<ViewerExport> exporter = _exporter();
    const std::shared_ptr<DecryptedFileData> file = _file;
    const bool allowExport = _allowExport;
    runInBackground<QString>(
        this,
        [exporter, copyPath, file, allowExport](const ProgressReport&) {
            return exporter->saveCopy(copyPath, *file, allowExport);
        },
        {},
        [this, copyPath](BackgroundOutcome<QString> outcome) {
            _overlay->dismiss();
            if (!outcome.value) {
                // A failed save discards the private copy before reporting.
                _exporter()->discardCopy(copyPath);
                QString message;
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const LocalizedError& e) {
                    // A missing-folder error shows its own localized text unchanged; other
                    // localized errors are wrapped in the generic save message.
                    message = e.key() == QLatin1String("viewer_save_folder_not_found")
                                  ? e.message()
                                  : L::fmt(QStringLiteral("viewer_save_error"),
                                           {{QStringLiteral("0"), ErrorHandler::getUserFriendlyError(e)}});
                } catch (...) {
                    message = L::fmt(QStringLiteral("viewer_save_error"),
                                     {{QStringLiteral("0"), userFriendlyError(outcome.error)}});
                }
                _prompts.inform(_owner, L::get(QStringLiteral("error")), message);
                return;
            }
            // The path saveCopy returned, not the copy's path, becomes lastSavedPath; the user
            // sees only its file name.
            _lastSavedPath = *outcome.value;
            _prompts.inform(_owner, L::get(QStringLiteral("viewer_success")),
                            L::fmt(QStringLiteral("viewer_file_saved_as"),
                                   {{QStringLiteral("0"), QFileInfo(*outcome.value).fileName()}}));
        });
}

} // namespace quillora
