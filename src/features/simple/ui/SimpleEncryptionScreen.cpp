/*
 * Drives the screen that encrypts one chosen file into a container. A path from the picker or a
 * drop sets `_selectedPath` and `_optionsShown`, which reveal the mode, password, access and
 * action cards. encrypt validates the input, sets `_busy`, starts the blocking overlay and runs
 * the logic's encryptFileSimple on a worker, feeding progress into overlay and status. The result
 * is reported only after the overlay has been dismissed, and a success opens the share dialog.
 * While `_busy` is set, file choice, drops and mode changes are ignored, and access changes are
 * undone.
 */
#include "features/simple/ui/SimpleEncryptionScreen.h"

#include "core/platform/FilePicker.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/Validators.h"
#include "features/simple/SimpleEncryptionLogic.h"
#include "ui/FileDrops.h"
#include "ui/ScreenParts.h"
#include "ui/AppIcons.h"
#include "ui/AttachmentAccessChoice.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BlockingProgressOverlay.h"
#include "ui/EncryptionModeSelector.h"
#include "ui/Navigation.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QResizeEvent>
#include <QToolButton>

#include <cmath>

namespace quillora {
namespace {

} // namespace

// The share services are kept in `_share` and passed to each share dialog.
SimpleEncryptionScreen::SimpleEncryptionScreen(Navigation& navigation,
                                               std::shared_ptr<SimpleEncryptionLogic> logic,
                                               FilePicker& picker, ShareServices share, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _picker(picker), _share(share), _logic(std::move(logic))
{
    setObjectName(QStringLiteral("simpleEncryptionScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);

    _status = new StatusCard;
    column->addWidget(_status);

    QVBoxLayout* fileLayout = nullptr;
    QWidget* fileCard = makeCard(&fileLayout);
    column->addWidget(fileCard);
    takeOneFileDrop(fileCard, [this] { return !_busy; }, [this](const QString& file) { chooseFile(file); });
    fileLayout->addWidget(cardHeading(L::get(QStringLiteral("select_file_for_encryption"))));
    _fileBlock = new FileNameBlock;
    fileLayout->addWidget(_fileBlock);
    _selectButton = fileChooserButton(L::get(QStringLiteral("select_file")));
    _selectButton->setObjectName(QStringLiteral("selectFileButton"));
    connect(_selectButton, &QPushButton::clicked, this, &SimpleEncryptionScreen::pickFile);
    fileLayout->addWidget(_selectButton, 0, Qt::AlignLeft);

    _options = new QWidget;
    _options->setObjectName(QStringLiteral("encryptionOptions"));
    auto* options = new QVBoxLayout(_options);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(14);

    QVBoxLayout* modeLayout = nullptr;
    options->addWidget(makeCard(&modeLayout));
    // The selector starts from `_mode` and reports each choice back through setMode.
    _modeSelector = new EncryptionModeSelector(_mode, true);
    connect(_modeSelector, &EncryptionModeSelector::modeChosen, this, &SimpleEncryptionScreen::setMode);
    modeLayout->addWidget(_modeSelector);

    QVBoxLayout* passwordLayout = nullptr;
    options->addWidget(makeCard(&passwordLayout));
    passwordLayout->addWidget(cardHeading(L::get(QStringLiteral("label_password_encryption"))));
    _password = new NewPasswordField(L::get(QStringLiteral("hint_password_encryption")));
    // Any change to either password copy re-evaluates the encrypt button.
    connect(_password, &NewPasswordField::changed, this, &SimpleEncryptionScreen::_updateControls);
    // Enter in the first copy moves on to the second; Enter there encrypts.
    connect(_password->first()->edit(), &QLineEdit::returnPressed, this,
            [this] { _password->confirmation()->edit()->setFocus(); });
    connect(_password->confirmation()->edit(), &QLineEdit::returnPressed, this, &SimpleEncryptionScreen::encrypt);
    passwordLayout->addWidget(_password);
    passwordLayout->addWidget(mutedText(L::get(QStringLiteral("hint_password_requirements"))));

    QVBoxLayout* accessLayout = nullptr;
    options->addWidget(makeCard(&accessLayout));
    accessLayout->addWidget(cardHeading(L::get(QStringLiteral("capsule_attachments_access"))));
    _accessChoice = new AttachmentAccessChoice;
    connect(_accessChoice, &AttachmentAccessChoice::accessChosen, this, &SimpleEncryptionScreen::setAttachmentAccess);
    accessLayout->addWidget(_accessChoice);
    accessLayout->addWidget(mutedText(L::get(QStringLiteral("capsule_attachments_access_hint"))));

    QVBoxLayout* actionLayout = nullptr;
    options->addWidget(makeCard(&actionLayout));
    _encryptButton = new QPushButton(themedIcon(QStringLiteral("lock"), QPalette::HighlightedText), L::get(QStringLiteral("button_encrypt_file")));
    _encryptButton->setObjectName(QStringLiteral("encryptButton"));
    _encryptButton->setProperty("variant", "filled");
    connect(_encryptButton, &QPushButton::clicked, this, &SimpleEncryptionScreen::encrypt);
    actionLayout->addWidget(_encryptButton);
    column->addWidget(_options);

    QVBoxLayout* offlineLayout = nullptr;
    column->addWidget(makeCard(&offlineLayout));
    offlineLayout->addWidget(cardHeading(L::get(QStringLiteral("offline_mode"))));
    offlineLayout->addWidget(mutedText(L::get(QStringLiteral("privacy_offline"))));
    offlineLayout->addWidget(mutedText(L::get(QStringLiteral("privacy_no_servers"))));
    column->addStretch(1);

    // The app bar's unlock button opens the decryption screen.
    auto* unlock = iconButton(QStringLiteral("unlock"), L::get(QStringLiteral("simple_decryption")));
    unlock->setObjectName(QStringLiteral("openDecryption"));
    connect(unlock, &QToolButton::clicked, this, [this] { _navigation.open(Place::SimpleDecryption); });
    auto* shell = new AppShell(L::get(QStringLiteral("app_bar_title_simple_encryption")), {unlock},
                               AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // Created as a child of the screen; it stays idle until encrypt starts it.
    _overlay = new BlockingProgressOverlay(this);
    // Pushes the default `_access` into the choice widget so field and widget agree from the
    // start.
    setAttachmentAccess(_access);
    _setStatus(L::get(QStringLiteral("file_not_selected")));
    _updateControls();
}

SimpleEncryptionScreen::~SimpleEncryptionScreen() = default;

QString SimpleEncryptionScreen::statusText() const { return _status->text(); }

// While busy the call is ignored and the selector is left as it is.
void SimpleEncryptionScreen::setMode(EncryptionMode mode)
{
    if (_busy)
        return;
    _mode = mode;
    _modeSelector->setMode(mode);
}

void SimpleEncryptionScreen::setAttachmentAccess(CapsuleAttachmentAccess access)
{
    // While busy the click is undone: the widget is set back to the stored access.
    if (!_busy)
        _access = access;
    _accessChoice->setAccess(_access);
}

QString SimpleEncryptionScreen::progressText(double progress)
{
    // Clamped, then rounded: 0.456 gives 46, 1.2 gives 100 and -0.1 gives 0, so the text reads the
    // localized label followed by ": 46% / 100%".
    const long percent = std::lround(std::clamp(progress * 100, 0.0, 100.0));
    return L::get(QStringLiteral("encrypting_file")) + QStringLiteral(": %1% / 100%").arg(percent);
}

void SimpleEncryptionScreen::pickFile()
{
    if (_busy)
        return;
    _setBusy(true);
    _setStatus(L::get(QStringLiteral("status_file_selection")));
    try {
        const std::optional<QString> chosen = _picker.pickFile(L::get(QStringLiteral("select_file_for_encryption")));
        // Busy is cleared before chooseFile, which ignores calls while busy; a cancelled dialog
        // clears the selection.
        _setBusy(false);
        chooseFile(chosen.value_or(QString()));
    } catch (const std::exception& e) {
        // On a picker error the selection and options are dropped; the error appears only in the
        // status card, not as a notice.
        _selectedPath.clear();
        _optionsShown = false;
        _setStatus(ErrorHandler::getUserFriendlyError(e), StatusCard::Kind::error);
        _fileBlock->setPath(_selectedPath);
        _setBusy(false);
    }
}

void SimpleEncryptionScreen::chooseFile(const QString& path)
{
    if (_busy)
        return;
    _selectedPath = path;
    // Options are shown exactly when a path is set.
    _optionsShown = !path.isEmpty();
    if (path.isEmpty())
        _setStatus(L::get(QStringLiteral("file_not_selected")));
    else
        _setStatus(L::get(QStringLiteral("file_selected")) + QStringLiteral(": ") + QFileInfo(path).fileName());
    _fileBlock->setPath(_selectedPath);
    _updateControls();
}

void SimpleEncryptionScreen::encrypt()
{
    // Checks run in order: file, non-empty password, matching copies, basic password rules, then
    // busy; each failed check leaves a warning status and starts nothing.
    if (_selectedPath.isEmpty()) {
        _setStatus(L::get(QStringLiteral("select_file_first")), StatusCard::Kind::warning);
        return;
    }
    const QString password = _password->password();
    if (password.isEmpty()) {
        _setStatus(L::get(QStringLiteral("enter_password")), StatusCard::Kind::warning);
        return;
    }
    if (!_password->matches()) {
        _setStatus(L::get(QStringLiteral("passwords_do_not_match")), StatusCard::Kind::warning);
        return;
    }
    if (!Validators::isValidPasswordBasic(password)) {
        _setStatus(L::get(QStringLiteral("error_password_requirements")), StatusCard::Kind::warning);
        return;
    }
    if (_busy)
        return;
    _setBusy(true);
    _progress = 0;
    _overlay->start(L::get(QStringLiteral("encrypting_file")), 0.0);
    _setStatus(progressText(0));

    // Every mode except fast counts as secure.
    const bool secure = _mode != EncryptionMode::fast;
    const bool allowSave = _access == CapsuleAttachmentAccess::allowSave;
    // The localized instruction is fetched on the UI thread and handed to the worker by value.
    const QString instruction = L::get(QStringLiteral("share_recipient_instruction"));
    runInBackground<QString>(
        this,
        [logic = _logic, path = _selectedPath, password, secure, allowSave, instruction](const ProgressReport& report) {
            return logic->encryptFileSimple(path, password, report, allowSave, secure, instruction);
        },
        [this](double fraction) {
            // Fractions outside 0 to 1 are clamped before reaching overlay and status.
            _progress = std::clamp(fraction, 0.0, 1.0);
            _overlay->setProgress(_progress);
            _setStatus(progressText(_progress));
        },
        [this](BackgroundOutcome<QString> outcome) {
            if (outcome.error) {
                // Busy stays set until the overlay has gone, so controls remain locked during
                // dismissal; the guarded pointer skips the update if the screen was destroyed
                // meanwhile.
                _progress = 0;
                const QString text = userFriendlyError(outcome.error);
                _overlay->dismiss([self = QPointer<SimpleEncryptionScreen>(this), text] {
                    if (!self)
                        return;
                    self->_setBusy(false);
                    self->_setStatus(text, StatusCard::Kind::error);
                });
                return;
            }
            const QString container = *outcome.value;
            // The bar is filled to 1.0 before dismissal so it ends full.
            _progress = 1;
            _overlay->setProgress(1.0);
            _overlay->dismiss([self = QPointer<SimpleEncryptionScreen>(this), container] {
                if (!self)
                    return;
                self->_setBusy(false);
                self->_setStatus(L::get(QStringLiteral("file_successfully_encrypted")) + QStringLiteral(": ")
                                     + QFileInfo(container).fileName() + QLatin1Char('\n')
                                     + L::get(QStringLiteral("capsule_saved_to")) + QStringLiteral(": ") + container,
                                 StatusCard::Kind::success);
                // The password is cleared but the file stays selected, so the same file can be
                // encrypted again with a new password.
                self->_password->clear();
                self->_openShareDialog(container);
                emit self->encrypted(container);
            });
        });
}

// Parented to the screen and deleted on close; only the go-home action is handled here, returning
// navigation to its start.
void SimpleEncryptionScreen::_openShareDialog(const QString& containerPath)
{
    auto* dialog = new CapsuleShareDialog(_share, containerPath, QFileInfo(containerPath).fileName(), true, {}, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CapsuleShareDialog::actionChosen, this, [this](ShareDialogAction action) {
        if (action == ShareDialogAction::goHome)
            _navigation.backToStart();
    });
    dialog->open();
}

// Each busy change also re-runs _updateControls, so buttons and the access choice follow the flag.
void SimpleEncryptionScreen::_setBusy(bool busy)
{
    _busy = busy;
    _status->setBusy(busy);
    _updateControls();
}

// Only the info kind is swapped for loading while busy; warnings, errors and successes keep their
// kind.
void SimpleEncryptionScreen::_setStatus(const QString& text, StatusCard::Kind kind)
{
    // Progress while busy keeps the turning mark.
    _status->setStatus(text, _busy && kind == StatusCard::Kind::info ? StatusCard::Kind::loading : kind);
}

void SimpleEncryptionScreen::_updateControls()
{
    _selectButton->setEnabled(!_busy);
    _options->setVisible(_optionsShown);
    _accessChoice->setEnabled(!_busy);
    // The button does not check for an empty password; encrypt reports that case with a warning.
    _encryptButton->setEnabled(!_busy && !_selectedPath.isEmpty() && _password->matches());
}

} // namespace quillora
