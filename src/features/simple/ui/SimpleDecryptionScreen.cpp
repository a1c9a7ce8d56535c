/*
 * Drives the screen that turns a chosen container back into plaintext. A path comes from the
 * constructor, the picker or a drop. Once the trimmed password is non-empty, decrypt or
 * decryptForEditing passes a job built by decryptJob or editJob to runInBackground, and its
 * callback reads the returned DecryptOutcome to report a written file, open the viewer or open the
 * text editor. The `_busy` flag is set before each job and cleared first in each callback;
 * picking, choosing, drops and both buttons refuse work while it is set. Editing needs
 * enableEditing to have supplied a writer and a temporary root beforehand.
 */
#include "features/simple/ui/SimpleDecryptionScreen.h"

#include "core/platform/FilePicker.h"
#include "core/platform/UrlLauncher.h"
#include "core/text/ErrorHandler.h"
#include "core/text/LocalizedError.h"
#include "core/text/Localization.h"
#include "core/codec/SafeFileName.h"
#include "core/platform/Random.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/TempRoot.h"
#include "features/simple/SimpleContainerSealer.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/SimpleEncryptionLogic.h"
#include "features/viewer/LiveTempFolder.h"
#include "ui/FileDrops.h"
#include "ui/ScreenParts.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BottomNotice.h"
#include "ui/Navigation.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {
namespace {

// What one decryption run brings back to the screen.
struct DecryptOutcome {
    // True when the container may be saved as a file; when false neither job writes anything and
    // outputPath stays empty.
    bool allowSave = true;
    // Path of the written plaintext file; empty for a view-only container.
    QString outputPath;
    // Filled only by decryptJob for a view-only container, so the viewer can show the plaintext
    // from memory without a file.
    std::shared_ptr<DecryptedFileData> data;
    // Set only by editJob after the plaintext file was written; the editor receives it to encrypt
    // saved edits back into the container.
    std::shared_ptr<DocumentSealer> sealer;
};

// For editing: the plaintext into a private file of the live temporary
// folder (never beside the container), and the sealer that writes edits back.
auto editJob(std::shared_ptr<SimpleDecryptionLogic> logic, std::shared_ptr<SimpleEncryptionLogic> writer,
             QString tempRoot, QString container, QString password)
{
    // Every capture is moved into the lambda, so the worker owns its own copies of the logic,
    // paths and password and never touches the screen.
    return [logic = std::move(logic), writer = std::move(writer), tempRoot = std::move(tempRoot),
            container = std::move(container), password = std::move(password)](const ProgressReport& report) {
        DecryptOutcome out;
        // A view-only container is refused before anything is decrypted; the callback turns the
        // false flag into a failure report.
        out.allowSave = logic->isAllowSave(container);
        if (!out.allowSave)
            return out;
        DecryptedFileData data = logic->decryptFileSimpleToData(container, password, report);
        // Name and extension are joined before sanitizing; for example, fileName "report" and
        // fileExtension ".txt" give "report.txt" as the input to codec::safeFileName.
        const QString name = codec::safeFileName(data.fileName + data.fileExtension);
        // The file is created inside the live temporary folder with prefix "edit_" and suffix "_"
        // plus the sanitized name, so "report.txt" yields a name ending in "_report.txt" and keeps
        // its extension.
        const QString path = TempRoot(ensureLiveTempFolder(tempRoot)).createFile(QStringLiteral("edit_"),
                                                                               QLatin1Char('_') + name);
        // From here on the file exists on disk, so any failure in this block removes it before the
        // error moves on.
        try {
            QFile file(path);
            // A short write counts as failure: unless every byte is written and the flush
            // succeeds, an I/O error naming the path and Qt's error text is thrown.
            if (!file.open(QIODevice::WriteOnly) || file.write(data.data) != data.data.size() || !file.flush())
                throw LocalizedError::io(QStringLiteral("svc_io_write_failed"),
                                         {{QStringLiteral("path"), path}, {QStringLiteral("error"), file.errorString()}});
            file.close();
            // The in-memory plaintext buffer is wiped once its content sits in the file.
            crypto::wipe(data.data);
            // Built only after the write succeeded; it keeps the logic, writer, container and
            // password so each save in the editor can seal the edits again.
            out.sealer = std::make_shared<SimpleContainerSealer>(*logic, writer, container, password);
        } catch (...) {
            // The partly written file is removed with secureDeleteFile using kSecureDeletePasses
            // passes and a fresh SystemRandom, then the original exception is rethrown so the
            // callback receives it as the outcome's error.
            SystemRandom random;
            secureDeleteFile(path, kSecureDeletePasses, random);
            throw;
        }
        out.outputPath = path;
        return out;
    };
}

// The worker's part: a savable container goes to a file; a view-only one
// into memory when `readViewOnly`, else it is left alone.
auto decryptJob(std::shared_ptr<SimpleDecryptionLogic> logic, QString container, QString password, bool readViewOnly)
{
    // Same capture pattern as editJob; `readViewOnly` decides whether a view-only container is
    // read at all.
    return [logic = std::move(logic), container = std::move(container), password = std::move(password),
            readViewOnly](const ProgressReport& report) {
        DecryptOutcome out;
        out.allowSave = logic->isAllowSave(container);
        // A savable container is written to a file by the logic, which returns its path. A
        // view-only container is read into memory only when `readViewOnly` is set; otherwise the
        // outcome comes back with just the false flag.
        if (out.allowSave)
            out.outputPath = logic->decryptFileSimple(container, password, report);
        else if (readViewOnly)
            out.data = std::make_shared<DecryptedFileData>(logic->decryptFileSimpleToData(container, password, report));
        return out;
    };
}

} // namespace

// `path` is trimmed, so a handed-over path with stray spaces still selects the file; an empty path
// leaves nothing selected.
SimpleDecryptionScreen::SimpleDecryptionScreen(Navigation& navigation, std::shared_ptr<SimpleDecryptionLogic> logic,
                                               FilePicker& picker, UrlLauncher& urls, const QString& path,
                                               QWidget* parent)
    : QWidget(parent)
    , _navigation(navigation)
    , _picker(picker)
    , _launcher(urls)
    , _logic(std::move(logic))
    , _selectedPath(path.trimmed())
{
    setObjectName(QStringLiteral("simpleDecryptionScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);
    _status = new StatusCard;
    column->addWidget(_status);

    // makeCard fills `recipient` with the card's inner layout, so it must run before the layout is
    // used.
    QVBoxLayout* recipient = nullptr;
    column->addWidget(makeCard(&recipient));
    recipient->addWidget(cardHeading(L::get(QStringLiteral("recipient_instruction_title"))));
    recipient->addWidget(mutedText(L::get(QStringLiteral("recipient_instruction_body"))));
    auto* download = new QPushButton(themedIcon(QStringLiteral("download"), QPalette::Link),
                                  L::get(QStringLiteral("download_sombrevale")));
    download->setObjectName(QStringLiteral("downloadLink"));
    download->setFlat(true);
    // openUrl can fail by returning false or by throwing; both end in the same error notice, and
    // the exception never leaves the click handler.
    connect(download, &QPushButton::clicked, this, [this] {
        bool ok = false;
        try {
            ok = _launcher.openUrl(QUrl(QString::fromLatin1(kDownloadPage)));
        } catch (...) {
        }
        if (!ok)
            _message(L::get(QStringLiteral("critical_error")), true);
    });
    recipient->addWidget(download, 0, Qt::AlignLeft);

    QVBoxLayout* fileLayout = nullptr;
    QWidget* fileCard = makeCard(&fileLayout);
    column->addWidget(fileCard);
    // Drops are accepted only while idle and go through chooseFile exactly like a picked file.
    takeOneFileDrop(fileCard, [this] { return !_busy; }, [this](const QString& file) { chooseFile(file); });
    fileLayout->addWidget(cardHeading(L::get(QStringLiteral("select_file_and_decrypt"))));
    _fileBlock = new FileNameBlock;
    fileLayout->addWidget(_fileBlock);
    _selectButton = fileChooserButton(L::get(QStringLiteral("button_select_encrypted_file")));
    _selectButton->setObjectName(QStringLiteral("selectFileButton"));
    connect(_selectButton, &QPushButton::clicked, this, &SimpleDecryptionScreen::pickFile);
    fileLayout->addWidget(_selectButton, 0, Qt::AlignLeft);

    // The password and action cards share one widget so _updateControls can hide both until a file
    // is chosen.
    _passwordSection = new QWidget;
    auto* section = new QVBoxLayout(_passwordSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(14);
    QVBoxLayout* passwordLayout = nullptr;
    section->addWidget(makeCard(&passwordLayout));
    passwordLayout->addWidget(cardHeading(L::get(QStringLiteral("decryption_password"))));
    _password = new PasswordField(L::get(QStringLiteral("hint_password_decryption")));
    // Each keystroke re-evaluates whether the decrypt and edit buttons are enabled.
    connect(_password, &PasswordField::textChanged, this, &SimpleDecryptionScreen::_updateControls);
    // Enter in the password field runs the same checks as the decrypt button.
    connect(_password->edit(), &QLineEdit::returnPressed, this, &SimpleDecryptionScreen::decrypt);
    passwordLayout->addWidget(_password);
    passwordLayout->addWidget(mutedText(L::get(QStringLiteral("hint_same_password"))));
    QVBoxLayout* actions = nullptr;
    section->addWidget(makeCard(&actions));
    _decryptButton = new QPushButton(themedIcon(QStringLiteral("unlock"), QPalette::HighlightedText), L::get(QStringLiteral("button_decrypt_file")));
    _decryptButton->setObjectName(QStringLiteral("decryptButton"));
    _decryptButton->setProperty("variant", "filled");
    connect(_decryptButton, &QPushButton::clicked, this, &SimpleDecryptionScreen::decrypt);
    actions->addWidget(_decryptButton);
    _editButton = new QPushButton(themedIcon(QStringLiteral("edit"), QPalette::ButtonText),
                                  L::get(QStringLiteral("button_decrypt_and_edit_simple")));
    _editButton->setObjectName(QStringLiteral("decryptEditButton"));
    connect(_editButton, &QPushButton::clicked, this, &SimpleDecryptionScreen::decryptForEditing);
    actions->addWidget(_editButton);
    column->addWidget(_passwordSection);

    QVBoxLayout* footer = nullptr;
    column->addWidget(makeCard(&footer));
    footer->addWidget(mutedText(L::get(QStringLiteral("hint_same_password"))));
    column->addStretch(1);

    auto* shell = new AppShell(L::get(QStringLiteral("app_bar_title_simple_decryption")), {},
                               AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // Status and file block start from the handed-over path; for "/tmp/a.simple" the status reads
    // the "file_selected" text followed by ": a.simple".
    _fileBlock->setPath(_selectedPath);
    _setStatus(_selectedPath.isEmpty() ? L::get(QStringLiteral("ready_for_decryption"))
                                       : L::get(QStringLiteral("file_selected")) + QStringLiteral(": ")
                                             + QFileInfo(_selectedPath).fileName());
    _updateControls();
}

SimpleDecryptionScreen::~SimpleDecryptionScreen() = default;

QString SimpleDecryptionScreen::statusText() const { return _status->text(); }

// Callers pass the extension with its leading dot; the comparison ignores case, so ".TXT" matches
// while "txt" without a dot does not.
bool SimpleDecryptionScreen::isEditableExtension(const QString& extension)
{
    static const QStringList editable{
        QStringLiteral(".txt"),  QStringLiteral(".md"),   QStringLiteral(".json"), QStringLiteral(".xml"),
        QStringLiteral(".html"), QStringLiteral(".css"),  QStringLiteral(".js"),   QStringLiteral(".py"),
        QStringLiteral(".java"), QStringLiteral(".cpp"),  QStringLiteral(".c"),    QStringLiteral(".h"),
        QStringLiteral(".log"),  QStringLiteral(".csv"),  QStringLiteral(".yaml"), QStringLiteral(".yml"),
        QStringLiteral(".ini"),  QStringLiteral(".conf"), QStringLiteral(".config"), QStringLiteral(".docx"),
        QStringLiteral(".doc"),  QStringLiteral(".rtf")};
    return editable.contains(extension.toLower());
}

void SimpleDecryptionScreen::pickFile()
{
    if (_busy)
        return;
    // Busy is set while the picker dialog is open, so drops and buttons are ignored meanwhile.
    _setBusy(true);
    _setStatus(L::get(QStringLiteral("status_searching_encrypted_files")));
    try {
        const std::optional<QString> chosen = _picker.pickFile(L::get(QStringLiteral("button_select_encrypted_file")), {}, PickFrom::downloads);
        // Busy must be cleared first because chooseFile ignores calls while busy; a cancelled
        // dialog arrives as an empty path and clears the selection.
        _setBusy(false);
        chooseFile(chosen.value_or(QString()));
    } catch (const std::exception& e) {
        // On a picker error the selection is dropped and shown as empty, with the error in both
        // the status card and a bottom notice.
        _selectedPath.clear();
        _setStatus(L::get(QStringLiteral("file_selection_error")), StatusCard::Kind::error);
        _message(L::get(QStringLiteral("file_selection_error")) + QStringLiteral(": ")
                     + ErrorHandler::getUserFriendlyError(e),
                 true);
        _fileBlock->setPath(_selectedPath);
        _setBusy(false);
    }
}

void SimpleDecryptionScreen::chooseFile(const QString& path)
{
    if (_busy)
        return;
    // Also reached for drops; the status shows only the file name, not its directory.
    _selectedPath = path;
    if (path.isEmpty())
        _setStatus(L::get(QStringLiteral("file_not_selected")));
    else
        _setStatus(L::get(QStringLiteral("file_selected")) + QStringLiteral(": ") + QFileInfo(path).fileName());
    _fileBlock->setPath(_selectedPath);
    _updateControls();
}

// Checks run in a fixed order: a missing file gives an error notice, an empty password a warning
// status, and a running job a silent refusal.
std::optional<QString> SimpleDecryptionScreen::_checkedPassword()
{
    if (_selectedPath.isEmpty()) {
        _message(L::get(QStringLiteral("select_file_first")), true);
        return std::nullopt;
    }
    // Surrounding spaces are dropped, so "  secret " is used as "secret" and a password of only
    // spaces is treated as empty.
    const QString password = _password->text().trimmed();
    if (password.isEmpty()) {
        _setStatus(L::get(QStringLiteral("enter_decryption_password")), StatusCard::Kind::warning);
        return std::nullopt;
    }
    if (_busy)
        return std::nullopt;
    return password;
}

void SimpleDecryptionScreen::decrypt()
{
    const std::optional<QString> checked = _checkedPassword();
    if (!checked)
        return;
    const QString password = *checked;
    // Busy is set before the status so the info text shows the loading mark.
    _setBusy(true);
    _setStatus(L::get(QStringLiteral("status_decryption_in_progress")));
    // Copied now because _resetSelection clears _selectedPath before the callback needs the
    // original container.
    const QString container = _selectedPath;
    // Passing true asks for a view-only container to be read into memory instead of skipped.
    runInBackground<DecryptOutcome>(
        this, decryptJob(_logic, container, password, true), {},
        [this, container](BackgroundOutcome<DecryptOutcome> outcome) {
            // Busy is cleared first so the statuses below keep their own kind instead of turning
            // into the loading mark.
            _setBusy(false);
            if (outcome.error)
                return _fail(userFriendlyError(outcome.error));
            DecryptOutcome& out = *outcome.value;
            if (!out.allowSave) {
                // View only: the plaintext goes to the viewer in memory.
                _message(L::get(QStringLiteral("safe_mode_file_view_only")), false);
                _password->clear();
                // The viewer receives the shared plaintext; the file stays selected, only the
                // password is cleared, and the finish signal carries an empty path with success.
                _navigation.open(Place::Viewer, QVariant::fromValue(out.data));
                emit decryptionFinished(QString(), true);
                return;
            }
            const QString written = out.outputPath;
            _setStatus(L::get(QStringLiteral("file_successfully_decrypted")), StatusCard::Kind::success);
            // Clears the password and the path, so nothing after this point may read the container
            // from _selectedPath.
            _resetSelection();
            _message(L::get(QStringLiteral("file_successfully_decrypted")) + QStringLiteral(": ")
                         + QFileInfo(written).fileName(),
                     false);
            emit decryptionFinished(written, true);
            // For example, "notes.Md" gives suffix "Md", checked as ".Md" and matched as ".md"; a
            // file without a suffix is never offered for editing.
            const QString suffix = QFileInfo(written).suffix();
            if (!suffix.isEmpty() && isEditableExtension(QLatin1Char('.') + suffix) && _editorAvailable())
                _askToEdit(written, container);
        });
}

void SimpleDecryptionScreen::decryptForEditing()
{
    const std::optional<QString> checked = _checkedPassword();
    // The conditions that enable the edit button are checked again here, because this method is
    // public and can be called directly.
    if (!checked || !_editorAvailable() || !_writer || _tempRoot.isEmpty())
        return;
    const QString password = *checked;
    _setBusy(true);
    _setStatus(L::get(QStringLiteral("status_preparation_for_editing")));
    const QString container = _selectedPath;
    runInBackground<DecryptOutcome>(
        this, editJob(_logic, _writer, _tempRoot, container, password), {},
        [this, container](BackgroundOutcome<DecryptOutcome> outcome) {
            _setBusy(false);
            if (outcome.error)
                return _fail(userFriendlyError(outcome.error));
            // A view-only container yields no file on this path, so editing is refused and
            // reported as a failed decryption.
            if (!outcome.value->allowSave) {
                _setStatus(L::get(QStringLiteral("safe_mode_file_view_only")));
                _message(L::get(QStringLiteral("safe_mode_file_view_only")), true);
                emit decryptionFinished(QString(), false);
                return;
            }
            const QString written = outcome.value->outputPath;
            _setStatus(L::get(QStringLiteral("status_file_ready_edit")));
            // The file is marked temporary because it lives in the private temporary folder; the
            // sealer lets the editor write changes back into `container`.
            QVariantMap args{{QStringLiteral("filePath"), written},
                             {QStringLiteral("originalEncryptedPath"), container},
                             {QStringLiteral("isTemporary"), true},
                             {QStringLiteral("sealer"), QVariant::fromValue(outcome.value->sealer)}};
            // The editor's result arrives later, possibly after this screen is gone; the guarded
            // pointer turns that case into a no-op.
            const QPointer<SimpleDecryptionScreen> self(this);
            _navigation.open(Place::TextEditor, args, [self](const QVariant& result) {
                if (self && result.toBool())
                    self->_message(L::get(QStringLiteral("message_file_processed")), false);
            });
            // Reset after navigation; `written` and `container` are already held as copies.
            _resetSelection();
            emit decryptionFinished(written, true);
        });
}

bool SimpleDecryptionScreen::_editorAvailable() const
{
    // Asked of the navigation each time rather than stored, so a change in what it can open takes
    // effect on the next check.
    return _navigation.canOpen(Place::TextEditor);
}

void SimpleDecryptionScreen::enableEditing(std::shared_ptr<SimpleEncryptionLogic> writer, QString tempRoot)
{
    // Applied at once; the edit button becomes usable only with a writer and a non-empty root.
    _writer = std::move(writer);
    _tempRoot = std::move(tempRoot);
    _updateControls();
}

void SimpleDecryptionScreen::_askToEdit(const QString& decryptedPath, const QString& container)
{
    // Parented to the screen and deleted on close, so nothing else must release it.
    auto* box = new QMessageBox(QMessageBox::Question, L::get(QStringLiteral("edit_file_question")),
                                L::get(QStringLiteral("file_decrypted_edit_question")), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("editQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(L::get(QStringLiteral("no_button")), QMessageBox::RejectRole);
    QPushButton* edit = box->addButton(L::get(QStringLiteral("edit_button")), QMessageBox::AcceptRole);
    // Only the Edit button acts; No just closes the box. The editor gets the decrypted output file
    // with isTemporary false and no sealer, so edits stay in that plaintext file.
    connect(edit, &QPushButton::clicked, this, [this, decryptedPath, container] {
        _navigation.open(Place::TextEditor, QVariantMap{{QStringLiteral("filePath"), decryptedPath},
                                                        {QStringLiteral("originalEncryptedPath"), container},
                                                        {QStringLiteral("isTemporary"), false}});
    });
    // open() shows the box window-modal and returns at once; the answer arrives through the click
    // connection.
    box->open();
}

// Every worker error ends here: error status, error notice, then a failed finish signal with an
// empty path.
void SimpleDecryptionScreen::_fail(const QString& text)
{
    _setStatus(text, StatusCard::Kind::error);
    _message(text, true);
    emit decryptionFinished(QString(), false);
}

void SimpleDecryptionScreen::_message(const QString& text, bool error)
{
    showBottomNotice(this, text, error);
}

void SimpleDecryptionScreen::_resetSelection()
{
    _password->clear();
    _selectedPath.clear();
    _fileBlock->setPath({});
    _updateControls();
}

// Each busy change also re-runs _updateControls, so button states follow the flag.
void SimpleDecryptionScreen::_setBusy(bool busy)
{
    _busy = busy;
    _status->setBusy(busy);
    _updateControls();
}

// Only the info kind is swapped, so an error or warning set while busy keeps its own kind.
void SimpleDecryptionScreen::_setStatus(const QString& text, StatusCard::Kind kind)
{
    // Progress while busy keeps the turning mark.
    _status->setStatus(text, _busy && kind == StatusCard::Kind::info ? StatusCard::Kind::loading : kind);
}

void SimpleDecryptionScreen::_updateControls()
{
    // A password of only spaces counts as empty, matching the trimming in _checkedPassword.
    const bool ready = !_busy && !_selectedPath.isEmpty() && !_password->text().trimmed().isEmpty();
    _selectButton->setEnabled(!_busy);
    _passwordSection->setVisible(!_selectedPath.isEmpty());
    _decryptButton->setEnabled(ready);
    // Same conditions decryptForEditing checks before starting.
    _editButton->setEnabled(ready && _editorAvailable() && _writer && !_tempRoot.isEmpty());
}

} // namespace quillora
