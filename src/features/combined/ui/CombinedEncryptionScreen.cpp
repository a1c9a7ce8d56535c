/*
 * Builds the screen that seals a chosen file into a ".combined" container under the conditions set
 * in the panel, an encryption mode and an attachment access choice. encrypt validates the
 * password, its confirmation and the time window, fills CombinedEncryptionOptions, and runs
 * CombinedEncryptionLogic on a worker while a blocking overlay and the bar show progress. A Run
 * object shared by the worker and the screen makes sure a container finished after the screen is
 * destroyed is removed. On success _finish records whether a preselected file was the one
 * encrypted and opens the share dialog for the container.
 */
#include "features/combined/ui/CombinedEncryptionScreen.h"

#include "core/platform/FilePicker.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/Validators.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "ui/FileDrops.h"
#include "ui/ScreenParts.h"
#include "ui/StackingRow.h"
#include "ui/AppIcons.h"
#include "ui/AttachmentAccessChoice.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BlockingProgressOverlay.h"
#include "ui/EncryptionModeSelector.h"
#include "ui/Navigation.h"

#include <QBoxLayout>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <cmath>
#include <mutex>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

} // namespace

CombinedEncryptionScreen::CombinedEncryptionScreen(Navigation& navigation,
                                                   std::shared_ptr<CombinedEncryptionLogic> logic,
                                                   FilePicker& picker, ShareServices share, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _picker(picker), _share(share), _logic(std::move(logic))
{
    setObjectName(QStringLiteral("combinedEncryptionScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);

    QVBoxLayout* statusLayout = nullptr;
    column->addWidget(makeCard(&statusLayout));
    statusLayout->addWidget(cardHeading(text("system_status")));
    _status = new StatusCard;
    _status->setProperty("card", false);
    statusLayout->addWidget(_status);
    _bar = new QProgressBar;
    _bar->setObjectName(QStringLiteral("statusProgress"));
    _bar->setTextVisible(false);
    _bar->setAccessibleName(text("encrypting"));
    statusLayout->addWidget(_bar);

    QVBoxLayout* fileLayout = nullptr;
    QWidget* fileCard = makeCard(&fileLayout);
    column->addWidget(fileCard);
    takeOneFileDrop(fileCard, [this] { return !_busy; }, [this](const QString& file) { chooseFile(file); });
    fileLayout->addWidget(cardHeading(text("select_file_for_encryption")));
    _fileBlock = new FileNameBlock;
    fileLayout->addWidget(_fileBlock);
    auto* fileButtons = new StackingRow;
    _selectButton = fileChooserButton(text("select_file"));
    _selectButton->setObjectName(QStringLiteral("selectFileButton"));
    connect(_selectButton, &QPushButton::clicked, this, &CombinedEncryptionScreen::pickFile);
    _clearButton = new QPushButton(text("clear"));
    _clearButton->setObjectName(QStringLiteral("clearFileButton"));
    _clearButton->setAccessibleName(text("clear") + QStringLiteral(": ") + text("select_file_for_encryption"));
    connect(_clearButton, &QPushButton::clicked, this, &CombinedEncryptionScreen::clearFile);
    fileButtons->addWidget(_selectButton);
    fileButtons->addWidget(_clearButton);
    fileButtons->addStretch(1);
    fileLayout->addWidget(fileButtons);

    QVBoxLayout* modeLayout = nullptr;
    column->addWidget(makeCard(&modeLayout));
    _modeSelector = new EncryptionModeSelector(_mode, false);
    connect(_modeSelector, &EncryptionModeSelector::modeChosen, this, &CombinedEncryptionScreen::setMode);
    modeLayout->addWidget(_modeSelector);

    QVBoxLayout* conditionsLayout = nullptr;
    column->addWidget(makeCard(&conditionsLayout));
    conditionsLayout->addWidget(cardHeading(text("access_conditions")));
    _conditions = new ConditionsPanel(ConditionsPanel::Kind::encryption, _navigation, _picker);
    connect(_conditions, &ConditionsPanel::alert, this, &CombinedEncryptionScreen::_alert);
    // Every panel edit re-runs _updateControls, keeping the encrypt button in step with the
    // password confirmation.
    connect(_conditions, &ConditionsPanel::changed, this, &CombinedEncryptionScreen::_updateControls);
    // Enter in the first copy moves on to the second; Enter there encrypts.
    connect(_conditions->passwordField()->edit(), &QLineEdit::returnPressed, this,
            [this] { _conditions->newPasswordField()->confirmation()->edit()->setFocus(); });
    connect(_conditions->newPasswordField()->confirmation()->edit(), &QLineEdit::returnPressed, this,
            &CombinedEncryptionScreen::encrypt);
    conditionsLayout->addWidget(_conditions);

    conditionsLayout->addSpacing(6);
    conditionsLayout->addWidget(cardHeading(text("capsule_attachments_access")));
    _accessChoice = new AttachmentAccessChoice;
    connect(_accessChoice, &AttachmentAccessChoice::accessChosen, this,
            &CombinedEncryptionScreen::setAttachmentAccess);
    conditionsLayout->addWidget(_accessChoice);
    conditionsLayout->addWidget(mutedText(text("capsule_attachments_access_hint")));

    QVBoxLayout* actionLayout = nullptr;
    column->addWidget(makeCard(&actionLayout));
    _encryptButton = new QPushButton(themedIcon(QStringLiteral("lock"), QPalette::HighlightedText), text("encrypt_file"));
    _encryptButton->setObjectName(QStringLiteral("encryptButton"));
    _encryptButton->setProperty("variant", "filled");
    connect(_encryptButton, &QPushButton::clicked, this, &CombinedEncryptionScreen::encrypt);
    actionLayout->addWidget(_encryptButton);

    auto* note = mutedText(text("combined_subtitle"));
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    column->addStretch(1);

    auto* unlock = iconButton(QStringLiteral("unlock"), text("combined_decryption"));
    unlock->setObjectName(QStringLiteral("openDecryption"));
    connect(unlock, &QToolButton::clicked, this, [this] { _navigation.open(Place::CombinedDecryption); });
    auto* shell = new AppShell(text("combined_encryption_screen"), {unlock}, AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    _overlay = new BlockingProgressOverlay(this);
    // The screen is not busy yet, so this only pushes the initial _access into the choice widget.
    setAttachmentAccess(_access);
    _status->setText(text("combined_ready"));
    _fileBlock->setPath({});
    _updateControls();
}

// The worker and the screen each hold a Run; the mutex orders finished and abandon so that the
// container is removed by whichever of the two runs second.
struct CombinedEncryptionScreen::Run {
    std::mutex mutex;
    bool abandoned = false;
    QString written;

    // The worker's side: keep the container unless nobody waits for it.
    QString finished(QString path)
    {
        const std::lock_guard lock(mutex);
        // The screen already abandoned the run, so the file just written is removed and an empty
        // path is returned.
        if (abandoned) {
            QFile::remove(path);
            return {};
        }
        // Remembered so an abandon that arrives afterwards can still remove the file.
        written = path;
        return path;
    }
    // The screen's side, when it goes before showing the success.
    void abandon()
    {
        const std::lock_guard lock(mutex);
        abandoned = true;
        if (!written.isEmpty())
            QFile::remove(written);
    }
};

CombinedEncryptionScreen::~CombinedEncryptionScreen()
{
    // _run is set only from encrypt until the outcome is handled, so a container is removed here
    // only if its success was never shown.
    if (_run)
        _run->abandon();
}

QString CombinedEncryptionScreen::statusText() const
{
    return _status->text();
}

QString CombinedEncryptionScreen::progressText(double fraction)
{
    // The fraction is clamped and rounded to a whole percent: 0.4567 gives " 46%" after the
    // encrypting text, and values outside 0..1 become 0 or 100.
    const long percent = std::lround(std::clamp(fraction * 100, 0.0, 100.0));
    return text("encrypting") + QStringLiteral(" %1%").arg(percent);
}

void CombinedEncryptionScreen::setMode(EncryptionMode mode)
{
    // While busy the requested mode is dropped and the selector is reset to the mode in use;
    // setAttachmentAccess does the same for the access choice.
    if (!_busy)
        _mode = mode;
    _modeSelector->setMode(_mode);
}

void CombinedEncryptionScreen::setAttachmentAccess(CapsuleAttachmentAccess access)
{
    if (!_busy)
        _access = access;
    _accessChoice->setAccess(_access);
}

void CombinedEncryptionScreen::pickFile()
{
    if (_busy)
        return;
    std::optional<QString> chosen;
    try {
        chosen = _picker.pickFile(text("select_file_for_encryption"));
    } catch (const std::exception& e) {
        _alert(text("error"), ErrorHandler::getUserFriendlyError(e));
        return;
    }
    chooseFile(chosen.value_or(QString()));
}

void CombinedEncryptionScreen::chooseFile(const QString& path)
{
    if (_busy)
        return;
    if (path.isEmpty())
        _setFile({}, text("file_not_selected"));
    else
        _setFile(path, text("file_selected") + QStringLiteral(": ") + QFileInfo(path).fileName());
}

void CombinedEncryptionScreen::preselectFile(const QString& path)
{
    // _preselectedPath is recorded so leaveResult can later report whether this very path was the
    // one encrypted.
    if (_busy || path.isEmpty())
        return;
    _preselectedPath = path;
    _setFile(path, text("file_selected") + QStringLiteral(": ") + QFileInfo(path).fileName());
}

QVariant CombinedEncryptionScreen::leaveResult() const
{
    // True once the preselected file has been encrypted, otherwise an invalid QVariant.
    return _preselectedEncrypted ? QVariant(true) : QVariant();
}

void CombinedEncryptionScreen::clearFile()
{
    if (!_busy)
        _setFile({}, text("file_not_selected"));
}

void CombinedEncryptionScreen::_setFile(const QString& path, const QString& status)
{
    _selectedPath = path;
    _fileBlock->setPath(path);
    _status->setStatus(status);
    _updateControls();
}

void CombinedEncryptionScreen::encrypt()
{
    if (_busy)
        return;
    if (_selectedPath.isEmpty()) {
        _alert(text("error"), text("select_file_first"));
        return;
    }
    const std::optional<QString> password = _conditions->password();
    // A password is optional; only one that is given must pass the validator.
    if (password && !Validators::isValidPassword(*password)) {
        _alert(text("error"), text("error_password_requirements"));
        return;
    }
    // Checked even when no password is given; passwordConfirmed decides that case.
    if (!_conditions->passwordConfirmed()) {
        _alert(text("error"), text("passwords_do_not_match"));
        return;
    }
    const std::optional<QDateTime> start = _conditions->start();
    const std::optional<QDateTime> end = _conditions->end();
    // The writer would drop an end without a start; say so instead.
    if (end && !start) {
        _alert(text("error"), text("combined_end_needs_start"));
        return;
    }
    // An end equal to the start is refused as well as an earlier one.
    if (start && end && *end <= *start) {
        _alert(text("error"), text("svc_feat_combined_end_not_after_start"));
        return;
    }

    CombinedEncryptionOptions options;
    options.allowSave = _access == CapsuleAttachmentAccess::allowSave;
    options.imagePaths = _conditions->images();
    // The mode's parameters decide military grade; an absent entry reads as false.
    options.militaryGrade = EncryptionModeInfo::getInfo(_mode).toEncryptionParams().value(QStringLiteral("militaryGrade")).toBool();
    options.password = password;
    if (const std::optional<GeoPoint> target = _conditions->target()) {
        options.targetLatitude = target->latitude;
        options.targetLongitude = target->longitude;
        // The radius is set together with a target only; without a target no geolocation option is
        // set.
        options.radiusMeters = double(_conditions->radius());
    }
    // The instruction is the fixed share_recipient_instruction text, not something the user types.
    options.recipientInstruction = text("share_recipient_instruction");
    if (start)
        options.scheduledTime = codec::IsoTime::fromDateTime(*start);
    if (end)
        options.endTime = codec::IsoTime::fromDateTime(*end);
    // Every mode except fast asks for secure decryption.
    options.secureDecryption = _mode != EncryptionMode::fast;
    options.useEnhancedGPS = _conditions->enhancedPositioning();

    _setBusy(true);
    // Resetting _progress to 0 keeps the bar indeterminate in _updateControls until the first
    // report arrives.
    _progress = 0;
    _status->setText(text("encrypting"));
    _overlay->start(text("encrypting"), std::nullopt);

    // Closing the screen mid-run must leave nothing behind.
    _run = std::make_shared<Run>();
    runInBackground<QString>(
        this,
        [logic = _logic, path = _selectedPath, options, run = _run](const ProgressReport& report) mutable {
            options.onProgress = report;
            return run->finished(logic->encryptFileCombined(path, options));
        },
        [this](double fraction) {
            // Each report updates the bar, the status text and, for positive fractions only, the
            // overlay.
            _progress = std::clamp(fraction, 0.0, 1.0);
            _bar->setRange(0, 1000);
            _bar->setValue(int(std::lround(_progress * 1000)));
            if (_progress > 0)
                _overlay->setProgress(_progress);
            _status->setText(progressText(_progress));
        },
        [this](BackgroundOutcome<QString> outcome) {
            // The overlay calls back only after it has been dismissed, when the screen may already
            // be gone, so both callbacks go through a QPointer and do nothing once it is null.
            const QPointer<CombinedEncryptionScreen> self(this);
            if (outcome.error) {
                const QString message = userFriendlyError(outcome.error);
                _overlay->dismiss([self, message] {
                    if (!self)
                        return;
                    // Resetting _run means a later destruction touches no file; a failed run has
                    // no container for it to remove.
                    self->_run.reset();
                    self->_setBusy(false);
                    self->_status->setStatus(text("encryption_error") + QStringLiteral(": ") + message,
                                            StatusCard::Kind::error);
                    self->_alert(text("error"), message);
                    emit self->failed(message);
                });
                return;
            }
            const QString container = *outcome.value;
            _overlay->dismiss([self, container] {
                if (self)
                    self->_finish(container);
            });
        });
}

void CombinedEncryptionScreen::_finish(const QString& container)
{
    // Dropping _run first makes the container survive the screen from here on.
    _run.reset();
    _setBusy(false);
    _progress = 1;
    // Set only when the preselected path is still the one that was encrypted; the flag stays true
    // afterwards.
    if (!_preselectedPath.isEmpty() && _selectedPath == _preselectedPath)
        _preselectedEncrypted = true;
    _status->setStatus(text("encryption_completed_successfully") + QLatin1Char('\n') + text("capsule_saved_to")
                           + QStringLiteral(": ") + container,
                       StatusCard::Kind::success);
    // The dialog is modal, owned by the screen and deleted on close; of its actions, only go-home
    // is acted on here, by returning to the start.
    auto* dialog = new CapsuleShareDialog(_share, container, QFileInfo(container).fileName(), true, {}, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    connect(dialog, &CapsuleShareDialog::actionChosen, this, [this](ShareDialogAction action) {
        if (action == ShareDialogAction::goHome)
            _navigation.backToStart();
    });
    dialog->open();
    // encrypted is emitted as soon as the dialog opens, not when it closes.
    emit encrypted(container);
}

void CombinedEncryptionScreen::_alert(const QString& title, const QString& message)
{
    showAlert(this, title, message);
}

void CombinedEncryptionScreen::_setBusy(bool busy)
{
    _busy = busy;
    _status->setBusy(busy);
    _conditions->setBusy(busy);
    _updateControls();
}

void CombinedEncryptionScreen::_updateControls()
{
    _selectButton->setEnabled(!_busy);
    _clearButton->setEnabled(!_busy && !_selectedPath.isEmpty());
    _modeSelector->setEnabled(!_busy);
    _accessChoice->setEnabled(!_busy);
    // Encrypting also needs a confirmed password, on top of a selection and not being busy.
    _encryptButton->setEnabled(!_busy && !_selectedPath.isEmpty() && _conditions->passwordConfirmed());
    _bar->setVisible(_busy);
    // The bar turns indeterminate only while busy with no progress yet; once a fraction arrives,
    // the progress callback sets the range.
    if (_busy && _progress <= 0)
        _bar->setRange(0, 0);
}

} // namespace quillora
