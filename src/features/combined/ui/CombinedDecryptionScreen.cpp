/*
 * Builds the screen that opens a ".combined" container: a status card with a progress bar, a file
 * card that also accepts one dropped file, the conditions panel in decryption mode, and a decrypt
 * button. The selected path and the _busy flag decide, through _updateControls, which controls are
 * enabled, and each entry point returns early while busy. decrypt copies the panel's inputs into a
 * request and runs CombinedDecryptionLogic on a worker, with progress forwarded to the bar. On
 * success it shows a dialog whose closing opens the viewer with the decrypted data.
 */
#include "features/combined/ui/CombinedDecryptionScreen.h"

#include "core/platform/FilePicker.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "ui/FileDrops.h"
#include "ui/ScreenParts.h"
#include "ui/StackingRow.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/Navigation.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

} // namespace

CombinedDecryptionScreen::CombinedDecryptionScreen(Navigation& navigation,
                                                   std::shared_ptr<CombinedDecryptionLogic> logic,
                                                   FilePicker& picker, const QString& initialPath, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _picker(picker), _logic(std::move(logic))
{
    setObjectName(QStringLiteral("combinedDecryptionScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);

    // makeCard fills in statusLayout, so the pointer is only usable after that call; the same
    // holds for the other card layouts below.
    QVBoxLayout* statusLayout = nullptr;
    column->addWidget(makeCard(&statusLayout));
    statusLayout->addWidget(cardHeading(text("system_status")));
    _status = new StatusCard;
    _status->setProperty("card", false);
    statusLayout->addWidget(_status);
    _bar = new QProgressBar;
    _bar->setObjectName(QStringLiteral("statusProgress"));
    // A 0..0 range keeps the bar indeterminate until a positive progress fraction gives it a real
    // range.
    _bar->setRange(0, 0);
    _bar->setTextVisible(false);
    _bar->setAccessibleName(text("decrypting"));
    statusLayout->addWidget(_bar);

    QVBoxLayout* fileLayout = nullptr;
    QWidget* fileCard = makeCard(&fileLayout);
    column->addWidget(fileCard);
    // Drops are accepted only while not busy and go through chooseFile, so they get the same
    // extension check as the dialog.
    takeOneFileDrop(fileCard, [this] { return !_busy; }, [this](const QString& file) { chooseFile(file); });
    fileLayout->addWidget(cardHeading(text("select_combined_files")));
    _fileBlock = new FileNameBlock;
    fileLayout->addWidget(_fileBlock);
    auto* fileButtons = new StackingRow;
    _selectButton = fileChooserButton(text("select_file"));
    _selectButton->setObjectName(QStringLiteral("selectFileButton"));
    connect(_selectButton, &QPushButton::clicked, this, &CombinedDecryptionScreen::pickFile);
    _clearButton = new QPushButton(text("clear"));
    _clearButton->setObjectName(QStringLiteral("clearFileButton"));
    _clearButton->setAccessibleName(text("clear") + QStringLiteral(": ") + text("select_combined_files"));
    connect(_clearButton, &QPushButton::clicked, this, &CombinedDecryptionScreen::clearFile);
    fileButtons->addWidget(_selectButton);
    fileButtons->addWidget(_clearButton);
    fileButtons->addStretch(1);
    fileLayout->addWidget(fileButtons);

    QVBoxLayout* conditionsLayout = nullptr;
    column->addWidget(makeCard(&conditionsLayout));
    conditionsLayout->addWidget(cardHeading(text("access_conditions")));
    _conditions = new ConditionsPanel(ConditionsPanel::Kind::decryption, _navigation, _picker);
    connect(_conditions, &ConditionsPanel::alert, this, &CombinedDecryptionScreen::_alert);
    // Enter in the password field starts decryption, subject to the same busy and selection checks
    // as the button.
    connect(_conditions->passwordField()->edit(), &QLineEdit::returnPressed, this, &CombinedDecryptionScreen::decrypt);
    conditionsLayout->addWidget(_conditions);

    QVBoxLayout* actionLayout = nullptr;
    column->addWidget(makeCard(&actionLayout));
    _decryptButton = new QPushButton(themedIcon(QStringLiteral("unlock"), QPalette::HighlightedText), text("decrypt_file"));
    _decryptButton->setObjectName(QStringLiteral("decryptButton"));
    _decryptButton->setProperty("variant", "filled");
    connect(_decryptButton, &QPushButton::clicked, this, &CombinedDecryptionScreen::decrypt);
    actionLayout->addWidget(_decryptButton);

    auto* note = mutedText(text("combined_decryption_subtitle"));
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    column->addStretch(1);

    auto* shell = new AppShell(text("combined_decryption"), {}, AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    _status->setText(text("ready_for_decryption"));
    _fileBlock->setPath({});
    // An initial path is checked once here. A missing file, or one whose extension does not
    // contain "combined", leaves nothing selected, with a status saying why; a blank path keeps
    // the ready status.
    if (!initialPath.trimmed().isEmpty()) {
        const QFileInfo info(initialPath);
        if (!info.exists())
            _setFile({}, text("file_not_selected"));
        else if (looksCombined(initialPath))
            _setFile(initialPath, text("file_selected") + QStringLiteral(": ") + info.fileName());
        else
            _setFile({}, text("invalid_file"));
    }
    _updateControls();
}

CombinedDecryptionScreen::~CombinedDecryptionScreen() = default;

QString CombinedDecryptionScreen::statusText() const
{
    return _status->text();
}

bool CombinedDecryptionScreen::looksCombined(const QString& path)
{
    // Only the text after the last dot counts: "a.COMBINED" and "a.combined2" pass, while
    // "combined.txt" does not.
    return QFileInfo(path).suffix().toLower().contains(QLatin1String("combined"));
}

void CombinedDecryptionScreen::pickFile()
{
    if (_busy)
        return;
    std::optional<QString> chosen;
    try {
        // A picker exception shows an alert and leaves the selection as it was. When the picker
        // returns nothing, chooseFile gets an empty path and clears the selection.
        chosen = _picker.pickFile(text("select_combined_files"), {}, PickFrom::downloads);
    } catch (const std::exception& e) {
        _alert(text("error"), ErrorHandler::getUserFriendlyError(e));
        return;
    }
    chooseFile(chosen.value_or(QString()));
}

void CombinedDecryptionScreen::chooseFile(const QString& path)
{
    if (_busy)
        return;
    if (path.isEmpty()) {
        _setFile({}, text("file_not_selected"));
        return;
    }
    // A rejected extension also clears any earlier selection, so the decrypt button cannot act on
    // a stale path.
    if (!looksCombined(path)) {
        _setFile({}, text("invalid_file"));
        _alert(text("invalid_file"), text("select_combined_files"));
        return;
    }
    _setFile(path, text("file_selected") + QStringLiteral(": ") + QFileInfo(path).fileName());
}

void CombinedDecryptionScreen::clearFile()
{
    // Ignored while busy, like every other change to the selection.
    if (!_busy)
        _setFile({}, text("file_not_selected"));
}

void CombinedDecryptionScreen::_setFile(const QString& path, const QString& status)
{
    _selectedPath = path;
    _fileBlock->setPath(path);
    _status->setStatus(status);
    _updateControls();
}

void CombinedDecryptionScreen::decrypt()
{
    if (_busy)
        return;
    // Only the selection is checked here; whether the offered password, images or position satisfy
    // the envelopes is decided by the logic on the worker.
    if (_selectedPath.isEmpty()) {
        _alert(text("error"), text("select_file_first"));
        return;
    }
    CombinedDecryptionRequest request;
    request.imagePaths = _conditions->images();
    request.mode = _conditions->conditionMode();
    request.password = _conditions->password();
    // Coordinates are set only when the panel has a target; otherwise the request keeps its own
    // defaults.
    if (const std::optional<GeoPoint> position = _conditions->target()) {
        request.latitude = position->latitude;
        request.longitude = position->longitude;
    }
    _setBusy(true);
    _bar->setRange(0, 0);
    _status->setText(text("decrypting"));
    // The worker captures copies of the logic pointer, the path and the request, so edits made on
    // the screen during the run do not reach it. onProgress is set inside the worker because the
    // report only exists there.
    runInBackground<std::shared_ptr<DecryptedFileData>>(
        this,
        [logic = _logic, path = _selectedPath, request](const ProgressReport& report) mutable {
            request.onProgress = report;
            return std::make_shared<DecryptedFileData>(logic->decryptFileCombined(path, request));
        },
        [this](double fraction) {
            // Non-positive fractions keep the bar indeterminate. The first positive one switches
            // it to a 0..1000 range, so 0.4567 shows as 457.
            if (fraction <= 0)
                return;
            _bar->setRange(0, 1000);
            _bar->setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
        },
        [this](BackgroundOutcome<std::shared_ptr<DecryptedFileData>> outcome) {
            // Busy is cleared before either branch, and the inputs are left as they were so
            // another attempt can correct them.
            _setBusy(false);
            if (outcome.error) {
                const QString message = userFriendlyError(outcome.error);
                _status->setStatus(text("decryption_failed") + QStringLiteral(": ") + message, StatusCard::Kind::error);
                _alert(text("error"), message);
                emit failed(message);
                return;
            }
            _status->setStatus(text("decryption_complete"), StatusCard::Kind::success);
            auto* box = new QMessageBox(QMessageBox::Information, text("success"), text("decryption_complete"),
                                        QMessageBox::NoButton, this);
            box->setObjectName(QStringLiteral("successDialog"));
            // The box is a child of the screen and deletes itself on close, taking the captured
            // data with it.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setIconPixmap(appPixmap(QStringLiteral("check"), 40, palette().color(QPalette::Highlight)));
            box->addButton(text("ok"), QMessageBox::AcceptRole);
            // The plaintext stays in memory: the dialog holds it until the viewer takes it.
            connect(box, &QMessageBox::finished, this,
                    [this, data = std::move(*outcome.value)] { _navigation.open(Place::Viewer, QVariant::fromValue(data)); });
            // open returns at once, so decrypted is emitted while the dialog is still up; the
            // viewer opens only on finished.
            box->open();
            emit decrypted();
        });
}

void CombinedDecryptionScreen::_alert(const QString& title, const QString& message)
{
    showAlert(this, title, message);
}

void CombinedDecryptionScreen::_setBusy(bool busy)
{
    // Every busy change goes through here so the status card, the panel and the buttons switch
    // together.
    _busy = busy;
    _status->setBusy(busy);
    _conditions->setBusy(busy);
    _updateControls();
}

void CombinedDecryptionScreen::_updateControls()
{
    _selectButton->setEnabled(!_busy);
    _clearButton->setEnabled(!_busy && !_selectedPath.isEmpty());
    _decryptButton->setEnabled(!_busy && !_selectedPath.isEmpty());
    // The bar is shown only while busy.
    _bar->setVisible(_busy);
}

} // namespace quillora
