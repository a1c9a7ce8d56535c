/*
 * Runs the time-locked decryption form. It shows a network time, the unlock time read from a
 * ".timeenc" file and a countdown between them, and it decrypts only once that countdown reaches
 * zero. A repeating timer moves the stored network time forward. _recompute turns _networkTime and
 * _unlockTime into _remainingMs, and _update then redraws every label and button. Choosing a file
 * goes through chooseFile to _readUnlockTime, whose background result is dropped once _generation
 * has moved on. decrypt asks for the network time again in its worker before it calls the logic.
 */
#include "features/legacy/ui/TimeDecryptionScreen.h"

#include "core/platform/FilePicker.h"
#include "core/text/Localization.h"
#include "core/trust/TimeService.h"
#include "features/legacy/TimeDecryptionLogic.h"
#include "features/legacy/ui/FileDecryptionScreen.h"
#include "features/legacy/ui/LegacyScreenParts.h"
#include "ui/FileDrops.h"
#include "ui/ScreenParts.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {
// The Navigation reference is not kept. A handed path that is not empty is read at once, and the
// _update that follows shows the file while its unlock time is still loading.
TimeDecryptionScreen::TimeDecryptionScreen(Navigation&, std::shared_ptr<TimeDecryptionLogic> logic,
                                           TimeService& time, FilePicker& picker, const QString& path,
                                           QWidget* parent)
    : QWidget(parent), _logic(std::move(logic)), _time(time), _picker(picker)
{
    setObjectName(QStringLiteral("timeDecryptionScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);
    _status = new StatusCard;
    column->addWidget(_status);

    QVBoxLayout* timeLayout = nullptr;
    column->addWidget(makeCard(&timeLayout));
    auto* times = new QFormLayout;
    // A narrow window puts the value under its label.
    times->setRowWrapPolicy(QFormLayout::WrapLongRows);
    _networkTimeLabel = new QLabel;
    _networkTimeLabel->setObjectName(QStringLiteral("networkTime"));
    _unlockTimeLabel = new QLabel;
    _unlockTimeLabel->setObjectName(QStringLiteral("unlockTime"));
    times->addRow(L::get(QStringLiteral("current_time_ntp")), _networkTimeLabel);
    times->addRow(L::get(QStringLiteral("unlock_time")), _unlockTimeLabel);
    timeLayout->addLayout(times);

    QVBoxLayout* countdownLayout = nullptr;
    _countdownCard = makeCard(&countdownLayout);
    _countdownCard->setObjectName(QStringLiteral("countdownCard"));
    _countdownTitle = cardHeading({});
    countdownLayout->addWidget(_countdownTitle);
    _countdownText = new QLabel;
    _countdownText->setObjectName(QStringLiteral("countdownText"));
    _countdownText->setProperty("textStyle", "titleLarge");
    _countdownText->setWordWrap(true);
    countdownLayout->addWidget(_countdownText);
    column->addWidget(_countdownCard);

    QVBoxLayout* fileLayout = nullptr;
    QWidget* fileCard = makeCard(&fileLayout);
    column->addWidget(fileCard);
    // Drops are accepted only while no decryption runs, and they go through chooseFile just like
    // picked files.
    takeOneFileDrop(fileCard, [this] { return !_busy; }, [this](const QString& file) { chooseFile(file); });
    _fileTitle = cardHeading(L::get(QStringLiteral("select_file_for_decryption")));
    fileLayout->addWidget(_fileTitle);
    _fileSubtitle = mutedText({});
    // Plain text stops a file name from being read as markup.
    _fileSubtitle->setTextFormat(Qt::PlainText);
    fileLayout->addWidget(_fileSubtitle);
    _fileButton = fileChooserButton(L::get(QStringLiteral("select_timeenc_file")));
    _fileButton->setObjectName(QStringLiteral("selectFileButton"));
    _fileButton->setAccessibleName(L::get(QStringLiteral("select_timeenc_file")));
    connect(_fileButton, &QPushButton::clicked, this, &TimeDecryptionScreen::pickFile);
    fileLayout->addWidget(_fileButton, 0, Qt::AlignLeft);

    QVBoxLayout* passwordLayout = nullptr;
    column->addWidget(makeCard(&passwordLayout));
    auto* label = cardHeading(L::get(QStringLiteral("password_for_decryption")));
    passwordLayout->addWidget(label);
    _password = labelledPasswordField(L::get(QStringLiteral("password_for_decryption")), L::get(QStringLiteral("enter_password")));
    label->setBuddy(_password->edit());
    // Whether the decrypt button is enabled depends on the password, so every keystroke redraws.
    connect(_password, &PasswordField::textChanged, this, &TimeDecryptionScreen::_update);
    // Enter ignores the button's disabled state, so this handler applies the same canDecryptNow
    // test itself.
    connect(_password->edit(), &QLineEdit::returnPressed, this, [this] {
        if (canDecryptNow())
            decrypt();
    });
    passwordLayout->addWidget(_password);

    _decryptButton = new QPushButton(themedIcon(QStringLiteral("unlock"), QPalette::HighlightedText), {});
    _decryptButton->setObjectName(QStringLiteral("decryptButton"));
    _decryptButton->setProperty("variant", "filled");
    connect(_decryptButton, &QPushButton::clicked, this, &TimeDecryptionScreen::decrypt);
    column->addWidget(_decryptButton);
    column->addStretch(1);

    auto* shell = new AppShell(L::get(QStringLiteral("time_decryption")), {}, AppShell::scrollingColumn(content, 800));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    _status->setStatus(L::get(QStringLiteral("file_not_selected")));
    // The timer is a child, so it ends with the screen.
    _timer = new QTimer(this);
    // kTickMs is also the amount tick adds to the stored network time.
    _timer->setInterval(kTickMs);
    connect(_timer, &QTimer::timeout, this, &TimeDecryptionScreen::tick);
    _timer->start();
    // Asked once here; after this the network time changes only through tick and decrypt's worker.
    _askNetworkTime();
    const QString handed = path.trimmed();
    if (!handed.isEmpty()) {
        _selectedPath = handed;
        _status->setStatus(L::get(QStringLiteral("analyzing_file")), StatusCard::Kind::loading);
        _readUnlockTime(handed);
    }
    _update();
    focusWhenShown(_fileButton);
}

TimeDecryptionScreen::~TimeDecryptionScreen() = default;

QString TimeDecryptionScreen::statusText() const
{
    return _status->text();
}

// Converts to local time and prints milliseconds, in a fixed format that does not depend on the
// locale.
QString TimeDecryptionScreen::timeText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Rounds up to whole seconds, so 1 ms left shows 1 second and 1500 ms shows 2. Only the three
// largest units appear: 90061000 ms is 90061 s, which is 1 day, 1 hour, 1 minute and 1 second, and
// it prints as days, hours and minutes. Under a minute only seconds remain. No value gives an
// empty string, and zero or less gives the ready text.
QString TimeDecryptionScreen::remainingText(std::optional<qint64> remainingMs)
{
    if (!remainingMs)
        return {};
    if (*remainingMs <= 0)
        return L::get(QStringLiteral("file_ready_for_decryption"));
    const qint64 total = (*remainingMs + 999) / 1000;
    const qint64 days = total / 86400;
    const qint64 hours = total / 3600 % 24;
    const qint64 minutes = total / 60 % 60;
    const qint64 seconds = total % 60;
    const auto part = [](qint64 n, const QString& unit) { return QString::number(n) + QLatin1Char(' ') + unit; };
    const QString d = part(days, L::get(QStringLiteral("days")));
    const QString h = part(hours, L::get(QStringLiteral("hours")));
    const QString m = part(minutes, L::get(QStringLiteral("minutes")));
    const QString s = part(seconds, L::get(QStringLiteral("seconds")));
    QStringList parts;
    if (days > 0)
        parts = {d, h, m};
    else if (hours >= 1)
        parts = {h, m, s};
    else if (minutes >= 1)
        parts = {m, s};
    else
        parts = {s};
    return L::get(QStringLiteral("until_unlock")) + QStringLiteral(": ") + parts.join(QLatin1Char(' '));
}

// _remainingMs exists only once both times are known, so this also waits for the network time as
// well as the file's unlock time.
bool TimeDecryptionScreen::canDecryptNow() const
{
    return !_busy && _remainingMs && *_remainingMs <= 0 && !_selectedPath.isEmpty() && !_password->text().isEmpty();
}

// Only a pointer to the TimeService is captured for the worker.
void TimeDecryptionScreen::_askNetworkTime()
{
    runInBackground<QDateTime>(
        this, [time = &_time](const ProgressReport&) { return time->getNetworkTime(); }, {},
        [this](BackgroundOutcome<QDateTime> outcome) {
            // The service falls back to the local clock and never fails.
            if (!outcome.value)
                return;
            // The received time replaces the stored one, and the countdown restarts from it.
            _networkTime = *outcome.value;
            _recompute();
            emit networkTimeChanged();
        });
}

// When both times are known, the stored network time moves forward by one interval locally,
// without a new request; otherwise the screen only redraws.
void TimeDecryptionScreen::tick()
{
    if (_networkTime && _unlockTime) {
        _networkTime = _networkTime->addMSecs(kTickMs);
        _recompute();
    } else {
        _update();
    }
}

// The remaining time is clamped at zero, e.g. an unlock time 5 s in the past gives 0. If either
// time is missing, _remainingMs keeps its value; chooseFile and _clearFile reset it.
void TimeDecryptionScreen::_recompute()
{
    if (_networkTime && _unlockTime)
        _remainingMs = std::max<qint64>(0, _networkTime->msecsTo(*_unlockTime));
    _update();
}

// If the picker throws, any current file is cleared. A cancelled dialog reaches chooseFile with an
// empty path, which clears the file too.
void TimeDecryptionScreen::pickFile()
{
    if (_busy)
        return;
    std::optional<QString> chosen;
    try {
        chosen = _picker.pickFile(L::get(QStringLiteral("select_timeenc_file")), {L::get(QStringLiteral("select_timeenc_file")) + QStringLiteral(" (*.timeenc)")}, PickFrom::downloads);
    } catch (const std::exception& e) {
        _clearFile();
        _status->setStatus(L::get(QStringLiteral("file_analysis_error")) + QStringLiteral(": ") + ErrorHandler::getUserFriendlyError(e),
                           StatusCard::Kind::error);
        return;
    }
    chooseFile(chosen.value_or(QString()));
}

// The old unlock time and countdown are dropped before the new file is read, so the previous
// file's countdown never shows while this read runs.
void TimeDecryptionScreen::chooseFile(const QString& path)
{
    if (_busy)
        return;
    if (path.isEmpty()) {
        _clearFile();
        _status->setStatus(L::get(QStringLiteral("file_not_selected")));
        return;
    }
    _selectedPath = path;
    _unlockTime.reset();
    _remainingMs.reset();
    _status->setStatus(L::get(QStringLiteral("analyzing_file")), StatusCard::Kind::loading);
    _readUnlockTime(path);
    _update();
}

void TimeDecryptionScreen::_readUnlockTime(const QString& path)
{
    // Each read takes a new generation number. If file A is read as generation 1 and file B then
    // starts generation 2, A's late result sees 1 != 2 and is thrown away. _clearFile also raises
    // the counter, so a read still pending when the file is cleared is dropped.
    const int generation = ++_generation;
    runInBackground<qint64>(
        this, [logic = _logic, path](const ProgressReport&) { return logic->readUnlockTime(path); }, {},
        [this, path, generation](BackgroundOutcome<qint64> outcome) {
            if (generation != _generation)
                return;
            if (outcome.error) {
                _clearFile();
                _status->setStatus(L::get(QStringLiteral("file_analysis_error")) + QStringLiteral(": ") + userFriendlyError(outcome.error),
                                   StatusCard::Kind::error);
                emit unlockTimeRead(false);
                return;
            }
            // The logic returns milliseconds since the epoch, and they are read as UTC.
            _unlockTime = QDateTime::fromMSecsSinceEpoch(*outcome.value, Qt::UTC);
            _status->setStatus(L::get(QStringLiteral("file_selected")) + QStringLiteral(": ") + lastPathPart(path));
            _recompute();
            // Focus moves to the password, the next input needed.
            _password->edit()->setFocus();
            emit unlockTimeRead(true);
        });
}

// Empties the file, its unlock time and the countdown, but keeps the network time.
void TimeDecryptionScreen::_clearFile()
{
    ++_generation;
    _selectedPath.clear();
    _unlockTime.reset();
    _remainingMs.reset();
    _update();
}

// Each failed check returns with an error status and leaves _busy false. Whether the unlock time
// has been reached is not checked here; the worker checks it.
void TimeDecryptionScreen::decrypt()
{
    if (_busy)
        return;
    if (_selectedPath.isEmpty())
        return _status->setStatus(L::get(QStringLiteral("select_file_first")), StatusCard::Kind::error);
    const QString password = _password->text();
    if (password.isEmpty())
        return _status->setStatus(L::get(QStringLiteral("enter_decryption_password")), StatusCard::Kind::error);
    if (!_unlockTime)
        return _status->setStatus(L::get(QStringLiteral("unlock_time_not_defined")), StatusCard::Kind::error);
    _busy = true;
    _status->setStatus(L::get(QStringLiteral("decrypting_file")), StatusCard::Kind::loading);
    _update();
    struct Outcome {
        QDateTime networkTime;
        QString written;
    };
    // The reader checks the trusted clock itself; the network time here
    // gives the screen's own answer first and resets the countdown.
    runInBackground<Outcome>(
        this,
        [logic = _logic, time = &_time, container = _selectedPath, password,
         unlock = *_unlockTime](const ProgressReport& report) {
            // The worker fetches the network time first. If that time is still before the unlock
            // time, it returns an empty written path and never calls decryptFile.
            Outcome out;
            out.networkTime = time->getNetworkTime();
            if (out.networkTime < unlock)
                return out;
            out.written = logic->decryptFile(container, password, report);
            return out;
        },
        {},
        [this](BackgroundOutcome<Outcome> outcome) {
            // On error the stored network time is kept. Otherwise the worker's time replaces it,
            // and the countdown is recomputed before the result is judged.
            _busy = false;
            if (outcome.error) {
                _status->setStatus(L::get(QStringLiteral("decryption_error")) + QStringLiteral(": ") + userFriendlyError(outcome.error),
                                   StatusCard::Kind::error);
                _update();
                emit decryptionFinished({}, false);
                return;
            }
            _networkTime = outcome.value->networkTime;
            _recompute();
            // An empty path means the worker's clock was still before the unlock time.
            if (outcome.value->written.isEmpty()) {
                _status->setStatus(L::get(QStringLiteral("decryption_forbidden_wait")), StatusCard::Kind::error);
                emit decryptionFinished({}, false);
                return;
            }
            _status->setStatus(L::get(QStringLiteral("file_decrypted_successfully")) + QStringLiteral(":\n") + outcome.value->written,
                               StatusCard::Kind::success);
            emit decryptionFinished(outcome.value->written, true);
        });
}

// Redraws everything from state. The countdown card stays hidden until an unlock time is known.
// The button shows the waiting text only while a known unlock time has not been reached, and
// canDecryptNow alone decides whether it is enabled.
void TimeDecryptionScreen::_update()
{
    _networkTimeLabel->setText(_networkTime ? timeText(*_networkTime) : L::get(QStringLiteral("synchronizing")));
    _unlockTimeLabel->setText(_unlockTime ? timeText(*_unlockTime) : QStringLiteral("—"));
    _countdownCard->setVisible(_unlockTime.has_value());
    const bool ready = _remainingMs && *_remainingMs <= 0;
    _countdownTitle->setText(ready ? L::get(QStringLiteral("file_unlocked")) : L::get(QStringLiteral("countdown")));
    _countdownText->setText(remainingText(_remainingMs));
    _fileSubtitle->setText(_selectedPath.isEmpty() ? L::get(QStringLiteral("select_timeenc_file"))
                                                   : L::get(QStringLiteral("file")) + QStringLiteral(": ") + lastPathPart(_selectedPath));
    _fileButton->setEnabled(!_busy);
    const bool possible = canDecryptNow();
    _decryptButton->setEnabled(possible);
    _decryptButton->setText(ready || !_unlockTime ? L::get(QStringLiteral("decrypt_file")) : L::get(QStringLiteral("waiting_for_unlock")));
    _decryptButton->setAccessibleName(_decryptButton->text());
}

} // namespace quillora
