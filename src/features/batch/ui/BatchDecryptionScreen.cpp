/*
 * Builds a screen that decrypts a list of combined containers with one set of access conditions,
 * runs the work through the batch engine in the background, and then lists each outcome. Plaintext
 * the engine hands back goes through a sink into a shared Store, which keeps it in memory up to a
 * byte budget. Opening a result either pulls it from the Store or decrypts that one container
 * again with the parameters of the last run. Worker callbacks touch only shared atomics and the
 * Store, and they post screen updates back through the application object after checking that the
 * screen still exists. decrypt must have run before openResult has anything to open.
 */
#include "features/batch/ui/BatchDecryptionScreen.h"

#include "core/crypto/Primitives.h"
#include "core/platform/FilePicker.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/batch/ui/BatchParts.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "ui/FileDrops.h"
#include "ui/ScreenParts.h"
#include "ui/StackingRow.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BottomNotice.h"
#include "ui/Navigation.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <mutex>

namespace quillora {
namespace {

// Looks up a localization key given as a plain literal, so a Latin-1 conversion is enough.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// The icon, themed to the button text colour, is added only when an icon name is given; the object
// name is set in both cases.
QPushButton* button(const QString& label, const char* name, const char* icon = nullptr)
{
    auto* b = icon ? new QPushButton(themedIcon(QString::fromLatin1(icon), QPalette::ButtonText), label)
                   : new QPushButton(label);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Plaintext that is wiped when its last holder lets go.
std::shared_ptr<DecryptedFileData> wipingCopy(DecryptedFileData&& data)
{
    // The custom deleter overwrites the plaintext bytes before freeing them, so whichever
    // shared_ptr copy is released last, the Store's or one handed to navigation, triggers the
    // wipe.
    return std::shared_ptr<DecryptedFileData>(new DecryptedFileData(std::move(data)), [](DecryptedFileData* d) {
        crypto::wipe(d->data);
        delete d;
    });
}

} // namespace

// The plaintext of the last run, by container path, within the budget.
struct BatchDecryptionScreen::Store {
    // The budget is fixed for the life of a Store; a new run makes a new Store rather than
    // resetting this one.
    explicit Store(qint64 budget) : budget(budget) {}
    // Guards used and kept, because offer runs on worker threads while take and count run on the
    // screen's thread.
    std::mutex mutex;
    qint64 budget;
    // Sum of the sizes of the kept entries; nothing here removes entries, so it only grows within
    // one Store.
    qint64 used = 0;
    QHash<QString, std::shared_ptr<DecryptedFileData>> kept;

    // Keeps `data` when it fits; called from worker threads.
    void offer(const QString& path, DecryptedFileData& data)
    {
        const std::lock_guard lock(mutex);
        const qint64 size = data.data.size();
        // First come, first kept. With a 256 MiB budget and 200 MiB already used, a 100 MiB file
        // is refused (300 > 256), but a later 50 MiB one still fits (250). Which files are kept
        // therefore depends on the order in which workers finish. A refused file's data is left
        // untouched in the caller's object.
        if (used + size > budget)
            return;
        used += size;
        // The size was read before this move, because afterwards data is a moved-from object.
        kept.insert(path, wipingCopy(std::move(data)));
    }
    std::shared_ptr<DecryptedFileData> take(const QString& path)
    {
        const std::lock_guard lock(mutex);
        // Returns a shared copy and leaves the entry in place, so the same result can be opened
        // again; a path that was not kept yields an empty pointer.
        return kept.value(path);
    }
    int count()
    {
        const std::lock_guard lock(mutex);
        return int(kept.size());
    }
};

// Builds the cards top to bottom: status with progress and cancel, file chips with select and
// clear, access conditions, the decrypt action, and a results card that stays hidden until a run
// ends.
BatchDecryptionScreen::BatchDecryptionScreen(Navigation& navigation, std::shared_ptr<BatchOperations> engine,
                                             FilePicker& picker, qint64 memoryBudget, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _picker(picker), _engine(std::move(engine)), _budget(memoryBudget),
      _store(std::make_shared<Store>(memoryBudget))
{
    setObjectName(QStringLiteral("batchDecryptionScreen"));
    // Drops are refused while a run is busy, matching the disabled select button.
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
    // %v / %m shows files done over files total, for example 3 / 10.
    _bar->setFormat(QStringLiteral("%v / %m"));
    progressRow->addWidget(_bar, 1);
    _cancelButton = button(text("cancel"), "cancelRun");
    _cancelButton->setAccessibleName(text("batch_cancel_run"));
    _cancelButton->setToolTip(text("batch_cancel_run"));
    connect(_cancelButton, &QPushButton::clicked, this, &BatchDecryptionScreen::cancel);
    progressRow->addWidget(_cancelButton);
    statusLayout->addLayout(progressRow);

    QVBoxLayout* filesLayout = nullptr;
    column->addWidget(makeCard(&filesLayout));
    filesLayout->addWidget(cardHeading(text("selected_files")));
    _chips = new FileChips;
    filesLayout->addWidget(_chips);
    auto* fileButtons = new StackingRow;
    _selectButton = button(text("batch_select_containers"), "selectFiles", "folder");
    connect(_selectButton, &QPushButton::clicked, this, &BatchDecryptionScreen::pickFiles);
    _clearButton = button(text("clear"), "clearFiles");
    _clearButton->setAccessibleName(text("clear") + QStringLiteral(": ") + text("selected_files"));
    connect(_clearButton, &QPushButton::clicked, this, &BatchDecryptionScreen::clearFiles);
    fileButtons->addWidget(_selectButton);
    fileButtons->addWidget(_clearButton);
    fileButtons->addStretch(1);
    filesLayout->addWidget(fileButtons);

    QVBoxLayout* conditionsLayout = nullptr;
    column->addWidget(makeCard(&conditionsLayout));
    conditionsLayout->addWidget(cardHeading(text("access_conditions")));
    _conditions = new ConditionsPanel(ConditionsPanel::Kind::decryption, _navigation, _picker);
    connect(_conditions, &ConditionsPanel::alert, this, &BatchDecryptionScreen::_alert);
    // Pressing Enter in the password field starts a run, just as the decrypt button does.
    connect(_conditions->passwordField()->edit(), &QLineEdit::returnPressed, this, &BatchDecryptionScreen::decrypt);
    conditionsLayout->addWidget(_conditions);

    QVBoxLayout* actionLayout = nullptr;
    column->addWidget(makeCard(&actionLayout));
    _decryptButton = new QPushButton(themedIcon(QStringLiteral("unlock"), QPalette::HighlightedText),
                                     text("batch_decrypt_files"));
    _decryptButton->setObjectName(QStringLiteral("decryptButton"));
    _decryptButton->setProperty("variant", "filled");
    connect(_decryptButton, &QPushButton::clicked, this, &BatchDecryptionScreen::decrypt);
    actionLayout->addWidget(_decryptButton);
    actionLayout->addWidget(mutedText(text("batch_memory_hint")));

    QVBoxLayout* resultsLayout = nullptr;
    _resultsCard = makeCard(&resultsLayout);
    _resultsCard->setObjectName(QStringLiteral("resultsCard"));
    resultsLayout->addWidget(cardHeading(text("details_header")));
    _resultsView = new BatchResultsView;
    resultsLayout->addWidget(_resultsView);
    column->addWidget(_resultsCard);
    column->addStretch(1);

    auto* shell = new AppShell(text("batch_decryption"), {}, AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);


    _status->setText(text("ready_for_decryption"));
    _resultsCard->hide();
    // Sets the states for the empty list: decrypt and clear disabled, progress bar and cancel
    // hidden.
    _updateControls();
}

BatchDecryptionScreen::~BatchDecryptionScreen()
{
    // Workers hold their own shared copies of the engine, Store and flag, so a run can outlive the
    // screen. This raises the flag that the run's control reads, and post drops any update for the
    // vanished screen.
    if (_cancel)
        _cancel->store(true);
}

QString BatchDecryptionScreen::statusText() const
{
    return _status->text();
}

int BatchDecryptionScreen::keptCount() const
{
    return _store->count();
}

void BatchDecryptionScreen::setFiles(const QStringList& paths)
{
    // Ignored while busy, because _finish and _showProgress read the current list to order and
    // count the results of the running task.
    if (_busy)
        return;
    _files = paths;
    // Duplicate paths are removed and the first is kept. The Store and the result order are keyed
    // by path, so two entries for one path would collide.
    _files.removeDuplicates();
    _chips->setFiles(_files);
    _updateControls();
}

void BatchDecryptionScreen::pickFiles()
{
    if (_busy)
        return;
    std::optional<QStringList> chosen;
    try {
        // Only .combined containers are offered here.
        chosen = _picker.pickFiles(text("batch_select_containers"),
                                   {text("combined_file_filter") + QStringLiteral(" (*.combined)")});
    } catch (const std::exception& e) {
        // A picker failure is shown as an alert and leaves the list as it was.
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
void BatchDecryptionScreen::_addFiles(const QStringList& files)
{
    // New paths are appended and setFiles then drops repeats, so the count shown is after
    // deduplication: two chosen files plus the same two again stays 2.
    setFiles(_files + files);
    _status->setText(text("files_selected") + QStringLiteral(": ") + QString::number(_files.size()));
}

void BatchDecryptionScreen::clearFiles()
{
    if (_busy)
        return;
    setFiles({});
    _status->setText(text("files_not_selected"));
}

BatchParameters BatchDecryptionScreen::_parameters() const
{
    BatchParameters params;
    // The password passes through as the panel's optional value. Images are set only when some are
    // chosen, and coordinates only when a point is chosen.
    params.password = _conditions->password();
    if (!_conditions->images().isEmpty())
        params.imagePaths = _conditions->images();
    if (const std::optional<GeoPoint> position = _conditions->target()) {
        params.targetLatitude = position->latitude;
        params.targetLongitude = position->longitude;
    }
    params.decryptionMode = _conditions->conditionMode();
    return params;
}

void BatchDecryptionScreen::decrypt()
{
    if (_busy)
        return;
    if (_files.isEmpty()) {
        _alert(text("error"), text("select_file_first"));
        return;
    }
    // Kept so that openResult can decrypt a result again with this run's inputs even after the
    // panel has changed.
    _lastParameters = _parameters();
    // The previous run's plaintext goes before the next is made.
    _store = std::make_shared<Store>(_budget);
    // A fresh cancel flag and counter for each run, so callbacks from an earlier run that still
    // hold the old ones cannot move this run's bar.
    _cancel = std::make_shared<std::atomic<bool>>(false);
    _done = std::make_shared<std::atomic<int>>(0);
    _results.clear();
    _resultsCard->hide();
    _setBusy(true);
    // One bar step per file, for example a range of 0..5 for five containers.
    _bar->setRange(0, int(_files.size()));
    _bar->setValue(0);
    _status->setText(text("processing"));

    const QPointer<BatchDecryptionScreen> self(this);
    // Queues the update onto the application object's thread; the QPointer turns it into a no-op
    // once the screen is destroyed.
    const auto post = [self](std::function<void(BatchDecryptionScreen&)> update) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, update = std::move(update)] {
                if (self)
                    update(*self);
            },
            Qt::QueuedConnection);
    };
    BatchRunControl control;
    control.cancel = _cancel;
    // Counts each finished file on the worker side before posting, so the bar reads the atomic
    // instead of depending on the order of posted calls.
    control.onResult = [done = _done, post](const BatchOperationResult&) {
        ++*done;
        post([](BatchDecryptionScreen& s) { s._showProgress({}); });
    };
    // Engine progress also goes out again as fileProgress on the GUI side.
    const BatchProgressFn onProgress = [post](int current, int total, const QString& label) {
        post([current, total, label](BatchDecryptionScreen& s) {
            s._showProgress(label);
            emit s.fileProgress(current, total, label);
        });
    };
    // The name is taken before offer, because offer may move the data away. Data the Store refuses
    // stays in the caller's object.
    const DecryptedFileSink sink = [store = _store](const QString& path, DecryptedFileData& data) {
        QString shown = data.fileName + data.fileExtension;
        store->offer(path, data);
        return shown;
    };
    runInBackground<QList<BatchOperationResult>>(
        this,
        [engine = _engine, files = _files, params = _lastParameters, onProgress, sink,
         control](const ProgressReport&) { return engine->decryptMultipleFilesSafe(files, params, onProgress, sink, control); },
        {},
        [this](BackgroundOutcome<QList<BatchOperationResult>> outcome) {
            // A thrown error ends the whole run: busy is cleared and no results card is shown.
            if (outcome.error) {
                const QString message = userFriendlyError(outcome.error);
                _setBusy(false);
                _status->setText(text("decryption_failed") + QStringLiteral(": ") + message);
                _alert(text("error"), message);
                return;
            }
            _finish(std::move(*outcome.value));
        });
}

void BatchDecryptionScreen::cancel()
{
    // Does nothing when no run is active. The button stays disabled until the next busy change
    // re-runs _updateControls.
    if (!_busy || !_cancel)
        return;
    _cancel->store(true);
    _cancelButton->setEnabled(false);
    _status->setText(text("batch_cancelling"));
}

void BatchDecryptionScreen::_showProgress(const QString& label)
{
    // Posted updates can arrive after _finish; the busy check drops them.
    if (!_busy || !_done)
        return;
    const int done = _done->load();
    // Clamped so that a count above the file total never goes past the bar's maximum.
    _bar->setValue(std::min(done, _bar->maximum()));
    // Once the run is cancelled only the bar moves, so the cancelling text stays in place.
    if (_cancel && _cancel->load())
        return;
    QString line = text("decrypting") + QLatin1Char('\n')
                   + L::fmt(QStringLiteral("batch_progress"), {{QStringLiteral("done"), QString::number(done)},
                                                               {QStringLiteral("total"), QString::number(_files.size())}});
    if (!label.isEmpty())
        line += QLatin1Char('\n') + L::fmt(QStringLiteral("batch_current_file"), {{QStringLiteral("file"), label}});
    _status->setText(line);
}

void BatchDecryptionScreen::_finish(QList<BatchOperationResult> results)
{
    // Read before busy is cleared. The flag object stays until the next run replaces it.
    const bool cancelled = _cancel && _cancel->load();
    _setBusy(false);
    QHash<QString, int> order;
    for (int i = 0; i < _files.size(); ++i)
        order.insert(_files[i], i);
    // Restores the chosen order: files a, b, c that finished as c, a, b are shown as a, b, c.
    // Paths not in the list get -1 and come first, and the stable sort keeps ties in finishing
    // order.
    std::stable_sort(results.begin(), results.end(), [&order](const auto& a, const auto& b) {
        return order.value(a.sourcePath, -1) < order.value(b.sourcePath, -1);
    });
    _results = results;
    int succeeded = 0;
    for (const BatchOperationResult& r : results)
        succeeded += r.success ? 1 : 0;
    const QString counts = BatchResultsView::countLine(results);
    // Shows complete only when every result succeeded and there was at least one. An empty list
    // falls through to the cancelled or counts branch.
    _status->setText(succeeded == results.size() && !results.isEmpty()
                         ? text("decryption_complete") + QLatin1Char('\n') + counts
                         : (cancelled ? counts + QLatin1Char('\n') + text("batch_cancelled_status") : counts));
    // Filled to the end even after a cancel, since the run is over.
    _bar->setValue(_bar->maximum());
    // Decrypted results live in memory only: they can be opened, never shared.
    _resultsView->setResults(_results, {}, [this](int index) { openResult(index); });
    _resultsCard->show();
    showBottomNotice(this, counts, succeeded < results.size());
    emit runFinished();
    // A single successful container opens straight away.
    if (results.size() == 1 && succeeded == 1)
        openResult(0);
}

void BatchDecryptionScreen::openResult(int index)
{
    // Refuses while busy, which includes while another result is being decrypted again, and for
    // failed or out-of-range rows.
    if (_busy || index < 0 || index >= _results.size() || !_results[index].success)
        return;
    const QString path = _results[index].sourcePath;
    // A kept result needs no decryption: the same plaintext object goes to navigation.
    if (std::shared_ptr<DecryptedFileData> data = _store->take(path)) {
        emit resultOpened(index);
        _navigation.open(Place::Viewer, QVariant::fromValue(data));
        return;
    }
    // Beyond the budget: decrypt this one again, now that it is wanted.
    _setBusy(true);
    // A range of 0..0 turns the bar into a busy indicator, because one file has no steps to count.
    _bar->setRange(0, 0);
    _status->setText(text("decrypting") + QLatin1Char('\n')
                     + L::fmt(QStringLiteral("batch_current_file"), {{QStringLiteral("file"), QFileInfo(path).fileName()}}));
    runInBackground<std::shared_ptr<DecryptedFileData>>(
        this,
        [engine = _engine, path, params = _lastParameters](const ProgressReport&) {
            std::shared_ptr<DecryptedFileData> opened;
            const QList<BatchOperationResult> r = engine->decryptMultipleFilesSafe(
                {path}, params, {}, [&opened](const QString&, DecryptedFileData& data) {
                    opened = wipingCopy(std::move(data));
                    return opened->fileName;
                });
            // No plaintext means the file failed. Its error text, or an empty string when there
            // was no result, goes into the localized refusal.
            if (!opened)
                throw LocalizedError::refused(QStringLiteral("batch_open_failed"),
                                              {{QStringLiteral("error"), r.isEmpty() ? QString() : r.first().error.value_or(QString())}});
            return opened;
        },
        {},
        [this, index](BackgroundOutcome<std::shared_ptr<DecryptedFileData>> outcome) {
            _setBusy(false);
            // Restores a counting range; the max with 1 keeps the bar out of the 0..0 busy state
            // when the list is empty.
            _bar->setRange(0, std::max<int>(1, int(_files.size())));
            if (outcome.error) {
                const QString message = userFriendlyError(outcome.error);
                _status->setText(message);
                _alert(text("error"), message);
                emit openFailed(message);
                return;
            }
            // The status returns to the counts line of the last run.
            _status->setText(BatchResultsView::countLine(_results));
            emit resultOpened(index);
            _navigation.open(Place::Viewer, QVariant::fromValue(*outcome.value));
        });
}

void BatchDecryptionScreen::_alert(const QString& title, const QString& message)
{
    showAlert(this, title, message);
}

void BatchDecryptionScreen::_setBusy(bool busy)
{
    // _busy is set first because _updateControls reads it.
    _busy = busy;
    _status->setBusy(busy);
    _conditions->setBusy(busy);
    _updateControls();
}

void BatchDecryptionScreen::_updateControls()
{
    _selectButton->setEnabled(!_busy);
    // Clear and decrypt need at least one file; cancel is shown and enabled only during a run.
    _clearButton->setEnabled(!_busy && !_files.isEmpty());
    _decryptButton->setEnabled(!_busy && !_files.isEmpty());
    _bar->setVisible(_busy);
    _cancelButton->setVisible(_busy);
    _cancelButton->setEnabled(_busy);
}

} // namespace quillora
