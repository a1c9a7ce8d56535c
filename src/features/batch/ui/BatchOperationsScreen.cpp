/*
 * Builds a screen that encrypts or decrypts a list of files in one run, either file by file or, in
 * archive mode, as a single combined archive. Access conditions come from a shared panel: encrypt
 * checks them before building parameters, while decrypt takes them as given. Both paths go through
 * _start, which creates a BatchRunState shared with the worker callbacks, runs the engine in the
 * background, and posts progress back only while the screen still exists. _finish puts the results
 * back in the chosen order, fills the results card, and offers sharing of written containers,
 * opening the share dialog at once for a single encrypted file.
 */
#include "features/batch/ui/BatchOperationsScreen.h"

#include "core/platform/FilePicker.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/Validators.h"
#include "features/batch/ui/BatchParts.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/AttachmentAccessChoice.h"
#include "ui/BackgroundTask.h"
#include "ui/BottomNotice.h"
#include "ui/Navigation.h"
#include "ui/FileDrops.h"
#include "ui/ScreenParts.h"
#include "ui/StackingRow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace quillora {
namespace {

// Looks up a localization key given as a plain literal, converted from Latin-1.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// The icon, themed to the button text colour, is added only when an icon name is given.
QPushButton* button(const QString& label, const char* name, const char* icon = nullptr)
{
    auto* b = icon ? new QPushButton(themedIcon(QString::fromLatin1(icon), QPalette::ButtonText), label)
                   : new QPushButton(label);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

// Per-run state shared by the screen and the worker callbacks. The cancel flag has its own shared
// pointer so it can go into the engine's run control, and done counts finished files.
struct BatchRunState {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> done{0};
};

// Lays out the status, the file list with a drop hint, the archive switch and name, the conditions
// with attachment access, the encrypt and decrypt actions, and a hidden results card; a toolbar
// button leads to batch decryption.
BatchOperationsScreen::BatchOperationsScreen(Navigation& navigation, std::shared_ptr<BatchOperations> engine,
                                             FilePicker& picker, ShareServices share, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _picker(picker), _shareServices(share), _engine(std::move(engine))
{
    setObjectName(QStringLiteral("batchOperationsScreen"));
    // Drops are refused while a run is busy, matching the disabled add button.
    takeFileDrops(
        this, [this](const QStringList&) { return !_busy; }, [this](const QStringList& files) { _addFiles(files); });
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);

    QVBoxLayout* statusLayout = nullptr;
    column->addWidget(makeCard(&statusLayout));
    statusLayout->addWidget(cardHeading(text("system_status")));
    _status = new StatusCard;
    _status->setProperty("card", false);
    statusLayout->addWidget(_status);
    auto* progressRow = new QHBoxLayout;
    _bar = new QProgressBar;
    _bar->setObjectName(QStringLiteral("statusProgress"));
    _bar->setAccessibleName(text("batch_progress_name"));
    _bar->setFormat(QStringLiteral("%v / %m"));
    progressRow->addWidget(_bar, 1);
    _cancelButton = button(text("cancel"), "cancelRun");
    _cancelButton->setAccessibleName(text("batch_cancel_run"));
    _cancelButton->setToolTip(text("batch_cancel_run"));
    connect(_cancelButton, &QPushButton::clicked, this, &BatchOperationsScreen::cancel);
    progressRow->addWidget(_cancelButton);
    statusLayout->addLayout(progressRow);

    QVBoxLayout* filesLayout = nullptr;
    column->addWidget(makeCard(&filesLayout));
    filesLayout->addWidget(cardHeading(text("selected_files")));
    _chips = new FileChips;
    filesLayout->addWidget(_chips);
    auto* fileButtons = new StackingRow;
    _addButton = button(text("add_files"), "addFiles", "folder");
    connect(_addButton, &QPushButton::clicked, this, &BatchOperationsScreen::addFiles);
    _clearButton = button(text("clear"), "clearFiles");
    _clearButton->setAccessibleName(text("clear") + QStringLiteral(": ") + text("selected_files"));
    connect(_clearButton, &QPushButton::clicked, this, &BatchOperationsScreen::clearFiles);
    fileButtons->addWidget(_addButton);
    fileButtons->addWidget(_clearButton);
    fileButtons->addStretch(1);
    filesLayout->addWidget(fileButtons);
    filesLayout->addWidget(mutedText(text("batch_drop_hint")));

    QVBoxLayout* archiveLayout = nullptr;
    column->addWidget(makeCard(&archiveLayout));
    _archiveSwitch = new QCheckBox(text("archive_mode"));
    _archiveSwitch->setObjectName(QStringLiteral("archiveMode"));
    // Toggling goes through setArchiveMode, which also shows or hides the name field and its
    // label.
    connect(_archiveSwitch, &QCheckBox::toggled, this, &BatchOperationsScreen::setArchiveMode);
    archiveLayout->addWidget(_archiveSwitch);
    archiveLayout->addWidget(mutedText(text("archive_desc")));
    _archiveName = new QLineEdit;
    _archiveName->setObjectName(QStringLiteral("archiveName"));
    _archiveName->setPlaceholderText(text("archive_name_example"));
    _archiveName->setAccessibleName(text("archive_name"));
    auto* nameLabel = new QLabel(text("archive_name"));
    nameLabel->setObjectName(QStringLiteral("archiveNameLabel"));
    // The buddy link sends the label's mnemonic focus to the name field.
    nameLabel->setBuddy(_archiveName);
    archiveLayout->addWidget(nameLabel);
    archiveLayout->addWidget(_archiveName);

    QVBoxLayout* conditionsLayout = nullptr;
    column->addWidget(makeCard(&conditionsLayout));
    conditionsLayout->addWidget(cardHeading(text("access_conditions")));
    _conditions = new ConditionsPanel(ConditionsPanel::Kind::encryption, _navigation, _picker);
    // Any change in the panel re-runs _updateControls.
    connect(_conditions, &ConditionsPanel::changed, this, &BatchOperationsScreen::_updateControls);
    connect(_conditions, &ConditionsPanel::alert, this, &BatchOperationsScreen::_alert);
    conditionsLayout->addWidget(_conditions);
    conditionsLayout->addSpacing(6);
    conditionsLayout->addWidget(cardHeading(text("capsule_attachments_access")));
    _accessChoice = new AttachmentAccessChoice;
    // A user's choice goes through setAttachmentAccess, which can refuse it during a run.
    connect(_accessChoice, &AttachmentAccessChoice::accessChosen, this, &BatchOperationsScreen::setAttachmentAccess);
    conditionsLayout->addWidget(_accessChoice);
    conditionsLayout->addWidget(mutedText(text("capsule_attachments_access_hint")));

    QVBoxLayout* actionLayout = nullptr;
    column->addWidget(makeCard(&actionLayout));
    _encryptButton = new QPushButton(themedIcon(QStringLiteral("lock"), QPalette::HighlightedText),
                                     text("batch_encrypt_files"));
    _encryptButton->setObjectName(QStringLiteral("encryptButton"));
    _encryptButton->setProperty("variant", "filled");
    connect(_encryptButton, &QPushButton::clicked, this, &BatchOperationsScreen::encrypt);
    _decryptButton = button(text("batch_decrypt_files"), "decryptButton", "unlock");
    connect(_decryptButton, &QPushButton::clicked, this, &BatchOperationsScreen::decrypt);
    actionLayout->addWidget(_encryptButton);
    actionLayout->addWidget(_decryptButton);
    actionLayout->addWidget(mutedText(text("batch_decrypt_inputs_hint")));

    QVBoxLayout* resultsLayout = nullptr;
    _resultsCard = makeCard(&resultsLayout);
    _resultsCard->setObjectName(QStringLiteral("resultsCard"));
    resultsLayout->addWidget(cardHeading(text("details_header")));
    _resultsView = new BatchResultsView;
    resultsLayout->addWidget(_resultsView);
    column->addWidget(_resultsCard);
    column->addStretch(1);

    auto* toDecryption = new QToolButton;
    toDecryption->setObjectName(QStringLiteral("openBatchDecryption"));
    toDecryption->setIcon(themedIcon(QStringLiteral("unlock"), QPalette::WindowText));
    toDecryption->setToolTip(text("batch_decryption"));
    toDecryption->setAccessibleName(text("batch_decryption"));
    // Whether batch decryption can be opened is checked once here, not on each click; a click
    // during a run is ignored.
    toDecryption->setEnabled(_navigation.canOpen(Place::BatchDecryption));
    connect(toDecryption, &QToolButton::clicked, this, [this] {
        if (!_busy)
            _navigation.open(Place::BatchDecryption);
    });
    auto* shell = new AppShell(text("batch_operations"), {toDecryption}, AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);


    // Pushes the default access into the choice widget and hides the name field. setArchiveMode
    // runs only after the layout is built, because it looks up the label under the field's parent.
    setAttachmentAccess(_access);
    setArchiveMode(false);
    _status->setText(text("ready_for_batch_operations"));
    _resultsCard->hide();
    _updateControls();
}

BatchOperationsScreen::~BatchOperationsScreen()
{
    // Files not started yet are not worth starting for a closed screen.
    if (_run)
        _run->cancel->store(true);
}

NewPasswordField* BatchOperationsScreen::passwordField() const
{
    // Gives direct access to the panel's new-password field.
    return _conditions->newPasswordField();
}

QString BatchOperationsScreen::statusText() const
{
    return _status->text();
}

void BatchOperationsScreen::setFiles(const QStringList& paths)
{
    // Ignored while busy, because _finish and _showProgress read the current list to order and
    // count the results of the running task.
    if (_busy)
        return;
    _files = paths;
    // Duplicates are removed, because results are put back in order by path.
    _files.removeDuplicates();
    _chips->setFiles(_files);
    _updateControls();
}

void BatchOperationsScreen::addFiles()
{
    if (_busy)
        return;
    std::optional<QStringList> chosen;
    try {
        // Any file type can be picked here; no filter is passed.
        chosen = _picker.pickFiles(text("add_files"));
    } catch (const std::exception& e) {
        _alert(text("error"), ErrorHandler::getUserFriendlyError(e));
        return;
    }
    // A closed dialog (no value) and an empty choice both count as nothing selected.
    if (!chosen || chosen->isEmpty()) {
        _status->setText(text("files_not_selected"));
        return;
    }
    _addFiles(*chosen);
}

// Picked and dropped files arrive the same way.
void BatchOperationsScreen::_addFiles(const QStringList& files)
{
    // New paths are appended, and setFiles drops repeats before the count is shown.
    setFiles(_files + files);
    _status->setText(text("files_selected") + QStringLiteral(": ") + QString::number(_files.size()));
}

void BatchOperationsScreen::clearFiles()
{
    if (_busy)
        return;
    setFiles({});
    _status->setText(text("files_not_selected"));
}

void BatchOperationsScreen::setArchiveMode(bool on)
{
    // Ignored during a run; the checkbox is disabled then, so only a direct call can reach this.
    if (_busy)
        return;
    _archiveMode = on;
    // When called from the checkbox's own toggled signal the state already matches, so setChecked
    // emits nothing and no loop starts.
    _archiveSwitch->setChecked(on);
    // The label is found by object name under the field's parent, so both must sit in the same
    // card.
    _archiveName->parentWidget()->findChild<QLabel*>(QStringLiteral("archiveNameLabel"))->setVisible(on);
    _archiveName->setVisible(on);
}

void BatchOperationsScreen::setArchiveName(const QString& name)
{
    // No busy check here: the field is read-only during a run, and the run already copied the
    // trimmed name.
    _archiveName->setText(name);
}

void BatchOperationsScreen::setAttachmentAccess(CapsuleAttachmentAccess access)
{
    // During a run the stored choice wins and the widget is set back to it, undoing a click made
    // while busy.
    if (!_busy)
        _access = access;
    _accessChoice->setAccess(_access);
}

void BatchOperationsScreen::encrypt()
{
    if (_busy)
        return;
    if (_files.isEmpty()) {
        _alert(text("error"), text("select_files_for_encryption"));
        return;
    }
    // A name made only of whitespace counts as missing; the same trimmed value is what _start
    // sends.
    if (_archiveMode && _archiveName->text().trimmed().isEmpty()) {
        _alert(text("error"), text("archive_name_required"));
        return;
    }
    // The checks run in order: confirmation, password rules, then the time window. The first
    // failure alerts and stops.
    if (!_conditions->passwordConfirmed()) {
        _alert(text("error"), text("passwords_do_not_match"));
        return;
    }
    const QString password = _conditions->password().value_or(QString());
    // An empty password is allowed; only a non-empty one must pass the validator.
    if (!password.isEmpty() && !Validators::isValidPassword(password)) {
        _alert(text("error"), text("error_password_requirements"));
        return;
    }
    const std::optional<QDateTime> start = _conditions->start();
    const std::optional<QDateTime> end = _conditions->end();
    // An end time without a start time is refused.
    if (end && !start) {
        _alert(text("error"), text("combined_end_needs_start"));
        return;
    }
    // The end must be strictly later, so a start and end at the same moment are refused.
    if (start && end && *end <= *start) {
        _alert(text("error"), text("svc_feat_combined_end_not_after_start"));
        return;
    }

    BatchParameters params;
    // Optional fields are set only when the panel has a value for them.
    if (!password.isEmpty())
        params.password = password;
    if (start)
        params.scheduledTime = codec::IsoTime::fromDateTime(*start);
    if (end)
        params.endTime = codec::IsoTime::fromDateTime(*end);
    if (!_conditions->images().isEmpty())
        params.imagePaths = _conditions->images();
    if (const std::optional<GeoPoint> target = _conditions->target()) {
        params.targetLatitude = target->latitude;
        params.targetLongitude = target->longitude;
    }
    // When encrypting, the radius is always sent, even without a target point.
    params.radiusMeters = double(_conditions->radius());
    params.decryptionMode = _conditions->conditionMode();
    params.useEnhancedGPS = _conditions->enhancedPositioning();
    // Save permission follows the attachment access choice.
    params.allowSave = _access == CapsuleAttachmentAccess::allowSave;
    // The instruction text is taken in the current language at run time.
    params.recipientInstruction = text("share_recipient_instruction");
    _start(true, params);
}

void BatchOperationsScreen::decrypt()
{
    if (_busy)
        return;
    if (_files.isEmpty()) {
        _alert(text("error"), text("select_files_for_decryption"));
        return;
    }
    // The conditions card holds the inputs: the password needs no
    // confirmation here, and a chosen point stands for the current position.
    BatchParameters params;
    // Passed as the panel's optional value, with no confirmation or validator check.
    params.password = _conditions->password();
    if (!_conditions->images().isEmpty())
        params.imagePaths = _conditions->images();
    if (const std::optional<GeoPoint> target = _conditions->target()) {
        params.targetLatitude = target->latitude;
        params.targetLongitude = target->longitude;
        // Here the radius goes along only with a target point, unlike in encrypt.
        params.radiusMeters = double(_conditions->radius());
    }
    params.decryptionMode = _conditions->conditionMode();
    params.useEnhancedGPS = _conditions->enhancedPositioning();
    _start(false, params);
}

void BatchOperationsScreen::cancel()
{
    // Does nothing when no run is active; the button is disabled after the first press.
    if (!_busy || !_run)
        return;
    _run->cancel->store(true);
    _cancelButton->setEnabled(false);
    _status->setText(text("batch_cancelling"));
}

void BatchOperationsScreen::_start(bool encrypting, const BatchParameters& params)
{
    // Decryption in archive mode applies only to exactly one chosen file, the archive; with
    // several files it falls back to decrypting each one. Encryption in archive mode always packs
    // all files into one. For example, archive on, decrypt and 3 files gives archive == false.
    const bool archive = _archiveMode && (encrypting || _files.size() == 1);
    // The phase text heads every progress line of this run.
    _phase = encrypting ? (archive ? text("creating_archive") : text("encrypting")) : text("decrypting");
    // A new state for each run; callbacks of an older run keep their own, so their counts and
    // cancel never touch this run.
    _run = std::make_shared<BatchRunState>();
    _setBusy(true);
    _results.clear();
    _resultsCard->hide();
    _bar->setRange(0, int(_files.size()));
    _bar->setValue(0);
    // Shows the phase at once, before any worker reports.
    _showProgress({});

    const QPointer<BatchOperationsScreen> self(this);
    // Queues the update onto the application object's thread; the QPointer makes it a no-op once
    // the screen is destroyed.
    const auto post = [self](std::function<void(BatchOperationsScreen&)> update) {
        // Runs on the GUI thread, where the screen may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, update = std::move(update)] {
                if (self)
                    update(*self);
            },
            Qt::QueuedConnection);
    };
    BatchRunControl control;
    control.cancel = _run->cancel;
    // The counter is bumped on the worker side, and the posted update reads it.
    control.onResult = [run = _run, post](const BatchOperationResult&) {
        ++run->done;
        post([](BatchOperationsScreen& s) { s._showProgress({}); });
    };
    const BatchProgressFn onProgress = [post](int current, int total, const QString& label) {
        post([current, total, label](BatchOperationsScreen& s) {
            s._showProgress(label);
            emit s.fileProgress(current, total, label);
        });
    };
    runInBackground<QList<BatchOperationResult>>(
        this,
        [engine = _engine, files = _files, params, archive, encrypting, name = _archiveName->text().trimmed(), control,
         onProgress](const ProgressReport&) -> QList<BatchOperationResult> {
            // The archive paths check for a cancel once, before starting, because the run control
            // is not passed to their engine calls.
            if (archive && control.cancelled())
                return {};
            if (archive && encrypting) {
                // A single progress report of 1 of 1, labelled with the archive name.
                onProgress(1, 1, name);
                BatchOperationResult r = engine->encryptMultipleFilesIntoOne(files, name, params);
                // Counted by hand, because encryptMultipleFilesIntoOne receives no run control.
                control.onResult(r);
                return {r};
            }
            if (archive) {
                onProgress(1, 1, QFileInfo(files.first()).fileName());
                // Only the first path is used, since archive is true here only for a single file.
                // Nothing bumps done, so the bar fills only at _finish.
                return engine->decryptArchiveWithMultipleFiles(files.first(), params);
            }
            if (encrypting)
                return engine->encryptMultipleFilesSafe(files, params, onProgress, control);
            // No sink is given, so decrypted plaintext is not kept on this screen.
            return engine->decryptMultipleFilesSafe(files, params, onProgress, {}, control);
        },
        {},
        [this, encrypting](BackgroundOutcome<QList<BatchOperationResult>> outcome) {
            // A thrown error ends the whole run. _run is reset so that cancel becomes a no-op, and
            // runFailed carries the message.
            if (outcome.error) {
                const QString message = userFriendlyError(outcome.error);
                _setBusy(false);
                _run.reset();
                _status->setText((encrypting ? text("encryption_error") : text("decryption_failed"))
                                 + QStringLiteral(": ") + message);
                _alert(text("error"), message);
                emit runFailed(message);
                return;
            }
            _finish(encrypting, std::move(*outcome.value));
        });
}

void BatchOperationsScreen::_showProgress(const QString& label)
{
    // Posted updates that arrive after _finish are dropped here.
    if (!_busy || !_run)
        return;
    const int done = _run->done.load();
    // Clamped so that a count above the file total never goes past the bar's maximum.
    _bar->setValue(std::min(done, _bar->maximum()));
    // After a cancel only the bar moves, so the cancelling text stays.
    if (_run->cancel->load())
        return;
    QString line = _phase;
    // The count line appears once a file is named or finished. Before the first report only the
    // phase shows; after one of four files it adds the counts 1 and 4.
    if (!label.isEmpty() || done > 0)
        line += QLatin1Char('\n')
                + L::fmt(QStringLiteral("batch_progress"), {{QStringLiteral("done"), QString::number(done)},
                                                            {QStringLiteral("total"), QString::number(_files.size())}});
    if (!label.isEmpty())
        line += QLatin1Char('\n') + L::fmt(QStringLiteral("batch_current_file"), {{QStringLiteral("file"), label}});
    _status->setText(line);
}

void BatchOperationsScreen::_finish(bool encrypting, QList<BatchOperationResult> results)
{
    // Read before _run is reset, which would lose the flag.
    const bool cancelled = _run && _run->cancel->load();
    _run.reset();
    _setBusy(false);
    // Shown in the order the files were chosen, not the order they ended in.
    QHash<QString, int> order;
    for (int i = 0; i < _files.size(); ++i)
        order.insert(_files[i], i);
    // Restores the chosen order: a, b, c that finished as c, a, b is shown as a, b, c. Unknown
    // paths get -1 and come first, and ties keep their finishing order.
    std::stable_sort(results.begin(), results.end(), [&order](const auto& a, const auto& b) {
        return order.value(a.sourcePath, -1) < order.value(b.sourcePath, -1);
    });
    _results = results;
    int succeeded = 0;
    for (const BatchOperationResult& r : results)
        succeeded += r.success ? 1 : 0;
    const QString counts = BatchResultsView::countLine(results);
    // For a single written container the status names its path instead of the counts.
    if (encrypting && succeeded == 1 && results.size() == 1 && results.first().outputPath)
        _status->setText(text("encryption_completed_successfully") + QLatin1Char('\n') + text("capsule_saved_to")
                         + QStringLiteral(": ") + *results.first().outputPath);
    else
        _status->setText(cancelled ? counts + QLatin1Char('\n') + text("batch_cancelled_status") : counts);
    _bar->setValue(_bar->maximum());
    // Each row can open the share dialog for its output path.
    _resultsView->setResults(_results, [this](const QString& path) { _share(path); });
    _resultsCard->show();
    showBottomNotice(this, counts, succeeded < results.size());
    // The same single-container case opens the share dialog at once, after the notice.
    if (encrypting && succeeded == 1 && results.size() == 1 && results.first().outputPath)
        _share(*results.first().outputPath);
    // Emitted last, so listeners see the final status and results.
    emit runFinished();
}

void BatchOperationsScreen::_share(const QString& path)
{
    // Parented to the screen and deleted on close, so repeated shares do not pile up dialogs.
    auto* dialog = new CapsuleShareDialog(_shareServices, path, QFileInfo(path).fileName(), true, {}, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    connect(dialog, &CapsuleShareDialog::actionChosen, this, [this](ShareDialogAction action) {
        // Only goHome leaves for the start place; other actions keep this screen.
        if (action == ShareDialogAction::goHome)
            _navigation.backToStart();
    });
    // open() shows the modal dialog without blocking this call.
    dialog->open();
}

void BatchOperationsScreen::_alert(const QString& title, const QString& message)
{
    showAlert(this, title, message);
}

void BatchOperationsScreen::_setBusy(bool busy)
{
    // _busy is set first because _updateControls reads it.
    _busy = busy;
    _status->setBusy(busy);
    _conditions->setBusy(busy);
    _updateControls();
}

void BatchOperationsScreen::_updateControls()
{
    _addButton->setEnabled(!_busy);
    _clearButton->setEnabled(!_busy && !_files.isEmpty());
    _archiveSwitch->setEnabled(!_busy);
    // The name stays visible but read-only, so it can still be read while the run uses the copy
    // taken at start.
    _archiveName->setReadOnly(_busy);
    _accessChoice->setEnabled(!_busy);
    _encryptButton->setEnabled(!_busy && !_files.isEmpty());
    _decryptButton->setEnabled(!_busy && !_files.isEmpty());
    // The bar and cancel button are visible only while a run is busy.
    _bar->setVisible(_busy);
    _cancelButton->setVisible(_busy);
    _cancelButton->setEnabled(_busy);
}

} // namespace quillora
