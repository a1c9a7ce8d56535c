/*
 * A Qt screen where the user picks a ".enc" file and a password and decrypts it through
 * FileEncryptionLogic. The state that matters is _selectedPath and _busy. Every change to them is
 * followed by _updateControls, which recomputes the labels, which buttons are enabled and whether
 * the result card is visible. decrypt runs the logic in the background with copies of the path,
 * the password and the shared logic. Its completion sets the status and the result, clears busy,
 * and emits decryptionFinished with the written path or, on failure, an empty one.
 */
#include "features/legacy/ui/FileDecryptionScreen.h"

#include "core/platform/FilePicker.h"
#include "core/text/Localization.h"
#include "features/legacy/FileEncryptionLogic.h"
#include "features/legacy/ui/LegacyScreenParts.h"
#include "ui/FileDrops.h"
#include "ui/ScreenParts.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BottomNotice.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {

QString lastPathPart(const QString& path)
{
    // Only '/' separates the parts. A path with no slash gives lastIndexOf -1 and so comes back
    // whole, while "/home/x/a.pdf" gives "a.pdf".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

FileDecryptionScreen::FileDecryptionScreen(Navigation&, std::shared_ptr<FileEncryptionLogic> logic,
                                           FilePicker& picker, const QString& path, QWidget* parent)
    : QWidget(parent), _picker(picker), _logic(std::move(logic)), _selectedPath(path.trimmed())
{
    setObjectName(QStringLiteral("fileDecryptionScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);
    _status = new StatusCard;
    column->addWidget(_status);

    QVBoxLayout* fileLayout = nullptr;
    QWidget* fileCard = makeCard(&fileLayout);
    column->addWidget(fileCard);
    // A dropped file is accepted only while no decryption is running.
    takeOneFileDrop(fileCard, [this] { return !_busy; }, [this](const QString& file) { chooseFile(file); });
    _fileTitle = cardHeading({});
    // Plain text, so that a file name containing markup is shown as it stands.
    _fileTitle->setTextFormat(Qt::PlainText);
    fileLayout->addWidget(_fileTitle);
    _fileSubtitle = mutedText({});
    _fileSubtitle->setTextFormat(Qt::PlainText);
    fileLayout->addWidget(_fileSubtitle);
    _fileButton = fileChooserButton(L::get(QStringLiteral("select_enc_file")));
    _fileButton->setObjectName(QStringLiteral("selectFileButton"));
    _fileButton->setAccessibleName(L::get(QStringLiteral("select_enc_file")));
    connect(_fileButton, &QPushButton::clicked, this, &FileDecryptionScreen::pickFile);
    fileLayout->addWidget(_fileButton, 0, Qt::AlignLeft);

    QVBoxLayout* passwordLayout = nullptr;
    column->addWidget(makeCard(&passwordLayout));
    passwordLayout->addWidget(cardHeading(L::get(QStringLiteral("password"))));
    auto* label = mutedText(L::get(QStringLiteral("decryption_password")));
    passwordLayout->addWidget(label);
    _password = labelledPasswordField(L::get(QStringLiteral("decryption_password")),
                                      L::get(QStringLiteral("enter_password")));
    // The buddy lets the label's mnemonic move focus to the password edit.
    label->setBuddy(_password->edit());
    connect(_password, &PasswordField::textChanged, this, &FileDecryptionScreen::_updateControls);
    connect(_password->edit(), &QLineEdit::returnPressed, this, [this] {
        // Enter uses the same conditions as the button, so it cannot start a decryption that the
        // button would refuse.
        if (_decryptButton->isEnabled())
            decrypt();
    });
    passwordLayout->addWidget(_password);

    _decryptButton = new QPushButton(themedIcon(QStringLiteral("unlock"), QPalette::HighlightedText),
                                     L::get(QStringLiteral("decrypt_file")));
    _decryptButton->setObjectName(QStringLiteral("decryptButton"));
    _decryptButton->setProperty("variant", "filled");
    connect(_decryptButton, &QPushButton::clicked, this, &FileDecryptionScreen::decrypt);
    column->addWidget(_decryptButton);

    QVBoxLayout* resultLayout = nullptr;
    _resultCard = makeCard(&resultLayout);
    _resultCard->setObjectName(QStringLiteral("resultCard"));
    resultLayout->addWidget(cardHeading(L::get(QStringLiteral("result"))));
    _result = new QLabel;
    _result->setObjectName(QStringLiteral("resultText"));
    _result->setTextFormat(Qt::PlainText);
    _result->setWordWrap(true);
    // The result is selectable so that the user can copy the written file name.
    _result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    resultLayout->addWidget(_result);
    column->addWidget(_resultCard);
    column->addStretch(1);

    auto* shell =
        new AppShell(L::get(QStringLiteral("file_decryption")), {}, AppShell::scrollingColumn(content, 800));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // A path passed in at construction gets a different opening status than an empty start.
    _status->setStatus(_selectedPath.isEmpty() ? L::get(QStringLiteral("ready_for_decryption"))
                                               : L::get(QStringLiteral("file_selected_starting_decryption")));
    _updateControls();
    // Focus goes to the password when a file is already known and to the file button otherwise.
    focusWhenShown(_selectedPath.isEmpty() ? static_cast<QWidget*>(_fileButton) : _password->edit());
}

FileDecryptionScreen::~FileDecryptionScreen() = default;

QString FileDecryptionScreen::statusText() const
{
    return _status->text();
}

QString FileDecryptionScreen::resultText() const
{
    return _result->text();
}

void FileDecryptionScreen::pickFile()
{
    if (_busy)
        return;
    std::optional<QString> chosen;
    try {
        chosen = _picker.pickFile(L::get(QStringLiteral("select_enc_file")),
                                  {L::get(QStringLiteral("only_enc_files")) + QStringLiteral(" (*.enc)")}, PickFrom::downloads);
    } catch (const std::exception& e) {
        // A picker failure is shown in the status card rather than thrown out of the slot.
        _status->setStatus(ErrorHandler::getUserFriendlyError(e), StatusCard::Kind::error);
        return;
    }
    // A cancelled pick or an empty path leaves the current choice as it is.
    if (chosen && !chosen->isEmpty())
        chooseFile(*chosen);
}

void FileDecryptionScreen::chooseFile(const QString& path)
{
    // Ignored while busy, so the shown file cannot change during a running decryption.
    if (_busy || path.isEmpty())
        return;
    _selectedPath = path;
    _status->setStatus(L::get(QStringLiteral("file_decryption_status_ready")));
    _updateControls();
    _password->edit()->setFocus();
}

void FileDecryptionScreen::decrypt()
{
    if (_busy)
        return;
    if (_selectedPath.isEmpty())
        return showBottomNotice(this, L::get(QStringLiteral("select_encrypted_file_first")), true);
    // The password exactly as typed: these files were made without trimming.
    const QString password = _password->text();
    if (password.isEmpty())
        return showBottomNotice(this, L::get(QStringLiteral("enter_decryption_password")), true);
    // Busy is set before the task starts, so a second click or Enter in the meantime returns at
    // once.
    _setBusy(true);
    _status->setStatus(L::get(QStringLiteral("decrypting_file")), StatusCard::Kind::loading);
    // Clearing the result before _updateControls hides the result card from the last run.
    _result->clear();
    _updateControls();
    runInBackground<QString>(
        this,
        [logic = _logic, container = _selectedPath, password](const ProgressReport& report) {
            return logic->decryptFile(container, password, report);
        },
        {},
        [this](BackgroundOutcome<QString> outcome) {
            _setBusy(false);
            if (outcome.error) {
                const QString text =
                    L::get(QStringLiteral("decryption_error")) + QStringLiteral(": ") + userFriendlyError(outcome.error);
                _status->setStatus(text, StatusCard::Kind::error);
                showBottomNotice(this, text, true);
                // On failure an empty path is emitted together with false.
                emit decryptionFinished({}, false);
                return;
            }
            const QString written = *outcome.value;
            _status->setStatus(L::get(QStringLiteral("decryption_completed_successfully")),
                               StatusCard::Kind::success);
            // Only the file name is shown, not the folder it was written to.
            _result->setText(L::fmt(QStringLiteral("file_decryption_result_ready"),
                                    {{QStringLiteral("file"), lastPathPart(written)}}));
            _updateControls();
            showBottomNotice(this, L::get(QStringLiteral("file_successfully_decrypted")));
            emit decryptionFinished(written, true);
        });
}

void FileDecryptionScreen::_setBusy(bool busy)
{
    _busy = busy;
    _updateControls();
}

void FileDecryptionScreen::_updateControls()
{
    const bool chosen = !_selectedPath.isEmpty();
    _fileTitle->setText(chosen ? L::get(QStringLiteral("file_decryption_selected_encrypted_file"))
                               : L::get(QStringLiteral("select_enc_file")));
    _fileSubtitle->setText(chosen ? lastPathPart(_selectedPath) : L::get(QStringLiteral("only_enc_files")));
    _fileButton->setEnabled(!_busy);
    // Decrypting needs a chosen file, a non-empty password and no running task.
    _decryptButton->setEnabled(!_busy && chosen && !_password->text().isEmpty());
    _decryptButton->setText(_busy ? L::get(QStringLiteral("decrypting")) : L::get(QStringLiteral("decrypt_file")));
    _decryptButton->setAccessibleName(_decryptButton->text());
    // The card is shown only once there is result text, so it stays hidden after a failed
    // decryption.
    _resultCard->setVisible(!_result->text().isEmpty());
}

} // namespace quillora
