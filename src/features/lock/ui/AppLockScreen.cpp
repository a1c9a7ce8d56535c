/*
 * Builds the PIN lock screen and runs its unlock attempts. submit and useBiometrics hand the PIN
 * or a fingerprint request to the injected callbacks, hold the busy flag while an answer is out,
 * and call onUnlocked on success. A wrong PIN may come back with a wait: startWaiting turns it
 * into an end time on the monotonic clock, and a one-second timer calls refreshWait to redraw the
 * countdown in the error card and free the field once the time is past. _refreshControls sets the
 * controls' enabled state from the busy and waiting flags, and each change to those flags ends in
 * a call to it.
 */
#include "features/lock/ui/AppLockScreen.h"

#include "core/platform/MonotonicClock.h"
#include "core/text/Localization.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/ScreenParts.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {
namespace {

// Looks up the localized string for a fixed ASCII key.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

} // namespace

// Clamps a negative time to zero and rounds up to whole seconds, so 1 ms left still reads 0:01.
// For example, 61500 ms gives (61500 + 999) / 1000 = 62 s, shown as 1:02. Minutes are not capped,
// so 3600000 ms shows 60:00.
QString waitText(qint64 ms)
{
    const qint64 seconds = (std::max<qint64>(ms, 0) + 999) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

AppLockScreen::AppLockScreen(CheckPin checkPin, TryBiometric tryBiometric, std::function<void()> onUnlocked,
                             bool biometricsAvailable, const MonotonicClock& clock, qint64 initialWaitMs,
                             QWidget* parent)
    : QWidget(parent), _checkPin(std::move(checkPin)), _tryBiometric(std::move(tryBiometric)),
      _onUnlocked(std::move(onUnlocked)), _clock(clock), _biometricsAvailable(biometricsAvailable)
{
    setObjectName(QStringLiteral("appLockScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(12);
    column->addStretch(1);
    QVBoxLayout* cardLayout = nullptr;
    // makeCard hands back the card's inner layout through the out parameter, and the rows below
    // are added to that layout.
    QFrame* card = makeCard(&cardLayout);
    card->setObjectName(QStringLiteral("lockCard"));
    card->setMaximumWidth(440);
    cardLayout->setSpacing(10);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("lockIcon"));
    icon->setPixmap(appPixmap(QStringLiteral("lock"), 48, palette().color(QPalette::Highlight)));
    icon->setAlignment(Qt::AlignCenter);
    cardLayout->addWidget(icon);
    auto* title = new QLabel(text("app_lock_title"));
    title->setObjectName(QStringLiteral("lockTitle"));
    title->setProperty("textStyle", "headline");
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    cardLayout->addWidget(title);
    auto* subtitle = mutedText(text("app_lock_subtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    cardLayout->addWidget(subtitle);

    auto* label = new QLabel(text("app_lock_pin_label"));
    cardLayout->addWidget(label);
    _pin = new PasswordField(text("app_lock_pin_label"));
    _pin->setObjectName(QStringLiteral("pinField"));
    // Digits, and blanks around them that are trimmed away; never a ninth digit.
    _pin->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^ *[0-9]{0,8} *$")), _pin->edit()));
    // Asks on-screen keyboards for a digit pad, marks the input as sensitive and turns off
    // prediction.
    _pin->edit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    _pin->edit()->setAccessibleName(text("app_lock_pin_label"));
    label->setBuddy(_pin->edit());
    // Enter in the field does the same as the unlock button.
    connect(_pin->edit(), &QLineEdit::returnPressed, this, &AppLockScreen::submit);
    cardLayout->addWidget(_pin);

    _error = new StatusCard;
    _error->setObjectName(QStringLiteral("lockError"));
    // Stays hidden until _showError gets a non-empty message; errorText reads empty while it is
    // hidden.
    _error->hide();
    cardLayout->addWidget(_error);

    _unlock = new QPushButton(themedIcon(QStringLiteral("unlock")), text("app_lock_unlock"));
    _unlock->setObjectName(QStringLiteral("unlockButton"));
    _unlock->setProperty("variant", "primary");
    _unlock->setDefault(true);
    connect(_unlock, &QPushButton::clicked, this, &AppLockScreen::submit);
    cardLayout->addWidget(_unlock);
    // The fingerprint button is created only when biometrics are available; otherwise _biometric
    // stays null and _refreshControls skips it.
    if (_biometricsAvailable) {
        _biometric = new QPushButton(text("app_lock_use_biometrics"));
        _biometric->setObjectName(QStringLiteral("biometricButton"));
        connect(_biometric, &QPushButton::clicked, this, &AppLockScreen::useBiometrics);
        cardLayout->addWidget(_biometric);
    }
    column->addWidget(card);
    column->addStretch(1);

    auto* shell = new AppShell(text("app_lock_title"), {}, AppShell::scrollingColumn(content, 480));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // Ticks only while a wait runs; refreshWait stops it when the wait is over.
    _countdown = new QTimer(this);
    _countdown->setInterval(1000);
    connect(_countdown, &QTimer::timeout, this, &AppLockScreen::refreshWait);
    focusWhenShown(_pin->edit());
    // A wait passed in by the caller starts the countdown at once, so the field is disabled from
    // the first show.
    if (initialWaitMs > 0)
        startWaiting(initialWaitMs);
}

void AppLockScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show asks for a fingerprint by itself. The zero-delay timer lets the show
    // finish first, and the busy check skips the request if a PIN check started in the meantime.
    if (_biometricsAvailable && !_autoBiometricDone) {
        _autoBiometricDone = true;
        QTimer::singleShot(0, this, [this] {
            if (!_busy)
                useBiometrics();
        });
    }
}

QString AppLockScreen::errorText() const
{
    return _error->isHidden() ? QString() : _error->text();
}

void AppLockScreen::_showError(const QString& message)
{
    // An empty message both hides the card and clears its text.
    if (message.isEmpty()) {
        _error->hide();
        _error->setStatus(QString());
        return;
    }
    _error->setStatus(message, StatusCard::Kind::error);
    _error->show();
}

void AppLockScreen::_setBusy(bool busy)
{
    _busy = busy;
    _refreshControls();
}

void AppLockScreen::_refreshControls()
{
    const bool waitingNow = waiting();
    // Unlock needs no check in flight and no wait. The PIN field is disabled only by a wait, so
    // typing stays possible during a check. The fingerprint button ignores waits, so a fingerprint
    // can still unlock during a countdown.
    _unlock->setEnabled(!_busy && !waitingNow);
    _pin->setEnabled(!waitingNow);
    if (_biometric)
        _biometric->setEnabled(!_busy);
}

void AppLockScreen::startWaiting(qint64 ms)
{
    // The end is kept as a point on the monotonic clock rather than counted in ticks, so a late
    // tick does not stretch the wait: each refresh works out again what is left.
    _waitEnd = _clock.elapsedMillis() + ms;
    _countdown->start();
    refreshWait();
}

void AppLockScreen::refreshWait()
{
    if (!_waitEnd)
        return;
    // For example, with _waitEnd at 30000 and the clock at 29500, left is 500 and the text shows
    // 0:01. At 30000 or later the wait ends.
    const qint64 left = *_waitEnd - _clock.elapsedMillis();
    if (left <= 0) {
        // Ending the wait clears the countdown message, re-enables the controls and puts the focus
        // back in the field for the next PIN.
        _waitEnd.reset();
        _countdown->stop();
        _showError(QString());
        _refreshControls();
        _pin->edit()->setFocus();
        return;
    }
    _showError(L::fmt(QStringLiteral("app_lock_wait"), {{QStringLiteral("time"), waitText(left)}}));
    _refreshControls();
}

void AppLockScreen::submit()
{
    // Ignored while a check is in flight or during a wait.
    if (_busy || waiting())
        return;
    // Trimming removes the blanks that the validator lets through.
    const QString pin = _pin->text().trimmed();
    // A non-empty answer is a localization key; it is shown and no check is made.
    const QString problem = pin_rules::problem(pin);
    if (!problem.isEmpty()) {
        _showError(L::get(problem));
        return;
    }
    _showError(QString());
    _setBusy(true);
    // The answers may arrive after the screen is destroyed. The guarded pointer is null by then,
    // and the answer is dropped.
    const QPointer<AppLockScreen> self(this);
    _checkPin(
        pin,
        [self](PinCheck check) {
            if (!self)
                return;
            self->_setBusy(false);
            switch (check.outcome) {
            case PinCheck::Outcome::right:
                self->_onUnlocked();
                return;
            case PinCheck::Outcome::wrong:
                self->_showError(text("app_lock_pin_invalid"));
                // startWaiting calls refreshWait, which replaces the "invalid" message with the
                // countdown.
                if (check.waitMs > 0)
                    self->startWaiting(check.waitMs);
                return;
            case PinCheck::Outcome::waiting:
                // Only the countdown is shown for this outcome, with no wrong-PIN message.
                self->startWaiting(check.waitMs);
                return;
            }
        },
        [self](const QString& failure) {
            if (!self)
                return;
            self->_setBusy(false);
            // The failure text is shown as given.
            self->_showError(failure);
        });
}

void AppLockScreen::useBiometrics()
{
    if (_busy || !_biometricsAvailable)
        return;
    // During a wait the countdown message is kept; otherwise an old error is cleared.
    if (!waiting())
        _showError(QString());
    _setBusy(true);
    const QPointer<AppLockScreen> self(this);
    _tryBiometric([self](bool recognised) {
        if (!self)
            return;
        self->_setBusy(false);
        if (recognised) {
            self->_onUnlocked();
            return;
        }
        // A failed fingerprint does not overwrite a running countdown message.
        if (!self->waiting())
            self->_showError(text("app_lock_biometric_failed"));
    });
}

} // namespace quillora
