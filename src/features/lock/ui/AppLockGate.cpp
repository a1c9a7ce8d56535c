/*
 * Puts a lock in front of the program's main widget: a stacked layout holds a loading page, a
 * retry page, the child and, when needed, a lock screen. Each read of the lock settings runs on a
 * worker and carries a generation, so only the newest read's answer applies. That answer shows the
 * retry page, opens the child or builds a lock screen whose PIN and fingerprint checks also run on
 * workers. A shared session records the unlock and its monotonic time, so rebuilt gates stay open
 * and a late resume locks again.
 */
#include "features/lock/ui/AppLockGate.h"

#include "core/platform/MonotonicClock.h"
#include "core/text/Localization.h"
#include "features/lock/AppLifecycle.h"
#include "features/lock/AppLockService.h"
#include "features/lock/BiometricAuth.h"
#include "features/lock/ui/AppLockScreen.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/ScreenParts.h"

#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

QWidget* centred(QWidget* inner)
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    // As wide as the page allows, up to the card's own limit.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Stretch factors 1:6:1 give the card about three quarters of the width, still bounded by its
    // own maximum.
    row->addWidget(inner, 6);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    return page;
}

} // namespace

AppLockGate::AppLockGate(QWidget* child, AppLockServices services, std::function<void()> onUnlocked, QWidget* parent)
    : QWidget(parent), _services(std::move(services)), _onUnlocked(std::move(onUnlocked)), _child(child)
{
    setObjectName(QStringLiteral("appLockGate"));
    // Without a session from outside the gate makes its own, so the session pointer is never null
    // afterwards.
    if (!_services.session)
        _services.session = std::make_shared<AppLockSession>();
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    auto* loading = new StatusCard;
    loading->setObjectName(QStringLiteral("lockLoading"));
    loading->setStatus(text("loading"), StatusCard::Kind::loading);
    loading->setBusy(true);
    _loadingPage = centred(loading);
    _stack->addWidget(_loadingPage);

    QVBoxLayout* retryLayout = nullptr;
    QFrame* retryCard = makeCard(&retryLayout);
    retryCard->setMaximumWidth(440);
    _retryStatus = new StatusCard;
    _retryStatus->setObjectName(QStringLiteral("lockUnreadable"));
    _retryStatus->setStatus(text("app_lock_store_unreadable"), StatusCard::Kind::error);
    retryLayout->addWidget(_retryStatus);
    auto* retry = new QPushButton(themedIcon(QStringLiteral("sync")), text("retry"));
    retry->setObjectName(QStringLiteral("lockRetry"));
    connect(retry, &QPushButton::clicked, this, &AppLockGate::reload);
    retryLayout->addWidget(retry);
    _retryPage = new AppShell(text("app_lock_title"), {}, centred(retryCard));
    _stack->addWidget(_retryPage);

    // The child is added once and stays in the stack; unlocking only switches to it.
    _stack->addWidget(_child);
    // Resumes are heard for the gate's whole life; onResumed decides whether one matters.
    connect(&_services.lifecycle, &AppLifecycle::resumed, this, &AppLockGate::onResumed);

    if (_services.session->unlocked) {
        // Rebuilt while unlocked (a new language): the user stays in.
        _stack->setCurrentWidget(_child);
        _handlersStarted = true;
        // The handlers run on the next event-loop turn rather than inside the constructor, and
        // only if the gate still exists.
        QTimer::singleShot(0, this, [self = QPointer<AppLockGate>(this)] {
            if (self && self->_onUnlocked)
                self->_onUnlocked();
        });
    } else {
        _stack->setCurrentWidget(_loadingPage);
    }
    // Settings are read even while unlocked, so a later resume knows whether and when to relock.
    reload();
}

AppLockScreen* AppLockGate::lockScreen() const
{
    return _lockScreen;
}

AppLockGate::Showing AppLockGate::showing() const
{
    QWidget* current = _stack->currentWidget();
    if (current == _child)
        return Showing::child;
    if (current == _retryPage)
        return Showing::retry;
    if (_lockScreen && current == _lockScreen)
        return Showing::lockScreen;
    return Showing::loading;
}

void AppLockGate::reload()
{
    // Each call takes a new generation, so answers and timeouts of older reads are ignored.
    const int generation = ++_readGeneration;
    const bool alreadyIn = _services.session->unlocked;
    // Only the retry page gives way to loading; an open child or a lock screen stays.
    if (!alreadyIn && showing() == Showing::retry)
        _stack->setCurrentWidget(_loadingPage);
    runInBackground<LockSettings>(
        this,
        [store = &_services.store, clock = &_services.clock, random = &_services.random,
         bio = &_services.biometrics](const ProgressReport&) {
            return readLockSettings(*store, *clock, *random, *bio);
        },
        {},
        [this, generation](BackgroundOutcome<LockSettings> outcome) {
            // A late answer still counts unless a newer read was started.
            if (generation != _readGeneration)
                return;
            // A read that produced no value applies default settings, where the lock is off, so
            // the child opens.
            _apply(outcome.value.value_or(LockSettings{}));
        });
    QTimer::singleShot(kReadLimitMs, this, [this, generation] {
        // Once any read has set _settings, later reloads never fall back to the retry page on
        // time.
        if (generation == _readGeneration && !_settings && !_services.session->unlocked)
            _showRetry();
    });
}

void AppLockGate::_apply(const LockSettings& settings)
{
    _settings = settings;
    // Already in: the settings are kept for resume checks and no page changes.
    if (_services.session->unlocked) {
        emit settled();
        return;
    }
    if (settings.unreadable()) {
        _showRetry();
    } else if (!settings.lockActive()) {
        _unlock();
    } else {
        // The waiting time is read with the PIN when the screen first checks it.
        _showLock(0);
    }
    emit settled();
}

void AppLockGate::_showRetry()
{
    _stack->setCurrentWidget(_retryPage);
}

void AppLockGate::_showLock(qint64 waitMs)
{
    if (_lockScreen) {
        // The old screen is removed and freed with deleteLater, so one still running its own
        // callback is not deleted under it.
        _stack->removeWidget(_lockScreen);
        _lockScreen->deleteLater();
    }
    // Every callback holds this guarded pointer and checks it, so one arriving after the gate is
    // gone does nothing.
    const QPointer<AppLockGate> self(this);
    auto check = [self](const QString& pin, std::function<void(PinCheck)> done,
                        std::function<void(const QString&)> failed) {
        if (!self)
            return;
        runInBackground<PinCheck>(
            self,
            [store = &self->_services.store, random = &self->_services.random, clock = &self->_services.clock,
             params = self->_services.argon2, pin](const ProgressReport&) {
                // A fresh service per check, with the gate's Argon2 cost; the count and deadline
                // it honours live in the store.
                return AppLockService(*store, *random, *clock, params).checkPin(pin);
            },
            {},
            [done, failed](BackgroundOutcome<PinCheck> outcome) {
                // A thrown store error arrives without a value and reaches failed as a readable
                // message.
                if (outcome.value)
                    done(*outcome.value);
                else
                    failed(userFriendlyError(outcome.error));
            });
    };
    auto biometric = [self](std::function<void(bool)> done) {
        if (!self)
            return;
        // Without settings or an available reader the answer is an immediate false, with no
        // worker.
        if (!self->_settings || !self->_settings->biometricAvailable) {
            done(false);
            return;
        }
        runInBackground<bool>(
            self,
            [bio = &self->_services.biometrics, reason = text("app_lock_biometric_prompt")](const ProgressReport&) {
                // Availability is asked again on the worker just before asking for a finger.
                return bio->isAvailable() && bio->authenticate(reason);
            },
            {}, [done](BackgroundOutcome<bool> outcome) { done(outcome.value.value_or(false)); });
    };
    _lockScreen = new AppLockScreen(std::move(check), std::move(biometric), [self] {
        if (self)
            self->_unlock();
    }, _settings && _settings->biometricAvailable, _services.monotonic, waitMs);
    _stack->addWidget(_lockScreen);
    _stack->setCurrentWidget(_lockScreen);
    // A wait left over from earlier wrong PINs (also before a restart) shows at once.
    runInBackground<qint64>(
        _lockScreen,
        [store = &_services.store, random = &_services.random, clock = &_services.clock](const ProgressReport&) {
            // Only the count and deadline are read, so the default PIN cost is never used here.
            return AppLockService(*store, *random, *clock).remainingWaitMs();
        },
        {},
        [screen = _lockScreen](BackgroundOutcome<qint64> outcome) {
            // Only a positive wait starts the countdown; 0 or a failed read leave the screen ready
            // for a PIN.
            if (screen && outcome.value.value_or(0) > 0)
                screen->startWaiting(*outcome.value);
        });
}

void AppLockGate::_unlock()
{
    // The session is set first, so a gate rebuilt later starts open and relockDue measures from
    // this moment.
    _services.session->unlocked = true;
    _services.session->lastUnlockMs = _services.monotonic.elapsedMillis();
    _stack->setCurrentWidget(_child);
    // The lock screen is dropped once open; a relock builds a new one.
    if (_lockScreen) {
        _stack->removeWidget(_lockScreen);
        _lockScreen->deleteLater();
    }
    emit unlocked();
    // The onUnlocked handlers run once per gate, not again after a relock.
    if (!_handlersStarted) {
        _handlersStarted = true;
        if (_onUnlocked)
            _onUnlocked();
    }
}

void AppLockGate::onResumed()
{
    // Nothing to do unless a PIN lock is active and the user is in.
    if (!_settings || !_settings->lockActive() || !_services.session->unlocked)
        return;
    // Example: 5 minutes set, unlocked at 1,000,000 ms; a resume at 1,250,000 is 4 whole minutes
    // and stays open, one at 1,300,000 is 5 and locks.
    if (!relockDue(_services.session->lastUnlockMs, _services.monotonic.elapsedMillis(), _settings->autoLockMinutes))
        return;
    // Marked locked before the screen shows, so a gate rebuilt now opens on the loading page, not
    // the child.
    _services.session->unlocked = false;
    _showLock(0);
    emit relocked();
}

} // namespace quillora
