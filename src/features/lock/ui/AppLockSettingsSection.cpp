/*
 * Builds the app lock's settings rows and keeps them in step with the stored values. The section
 * holds its own copy of each value (_enabledValue, _hasPin, _biometricValue, _biometricAvailable,
 * _minutes). _load fills the copy from the store in the background. Each user change writes one
 * value in the background and updates the copy only when the write succeeds; _refresh then sets
 * the widgets from the copy, so a refused change shows its old value again. _loading is raised
 * whenever the code itself sets widgets, so the signals this causes are not taken as user changes.
 * Turning the lock on without a PIN opens the PIN dialog first, and turning the fingerprint on
 * first asks for a recognised fingerprint.
 */
#include "features/lock/ui/AppLockSettingsSection.h"

#include "core/settings/SecureSettingsService.h"
#include "core/text/Localization.h"
#include "features/lock/AppLockService.h"
#include "features/lock/BiometricAuth.h"
#include "features/lock/ui/PinDialog.h"
#include "ui/BackgroundTask.h"
#include "ui/BottomNotice.h"
#include "ui/ScreenParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Holds what the background read returns. The initializers are what is shown when the read fails,
// including 5 minutes of auto-lock.
struct Values {
    bool enabled = false;
    bool hasPin = false;
    bool biometric = false;
    bool biometricAvailable = false;
    int minutes = 5;
};

} // namespace

// Each pair is a number of minutes and a localization key. The combo keeps the minutes as item
// data, which _refresh matches with findData.
QList<std::pair<int, const char*>> autoLockChoices()
{
    return {{1, "one_minute"}, {5, "five_minutes"}, {15, "fifteen_minutes"}, {0, "never"}};
}

AppLockSettingsSection::AppLockSettingsSection(AppLockSettingsServices services, QWidget* parent)
    : QWidget(parent), _services(std::move(services))
{
    setObjectName(QStringLiteral("appLockRows"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    _enabled = new QCheckBox(text("app_lock"));
    _enabled->setObjectName(QStringLiteral("appLockSwitch"));
    _enabled->setAccessibleDescription(text("app_lock_desc"));
    column->addWidget(_enabled);
    column->addWidget(mutedText(text("app_lock_desc")));
    // _loading filters out toggles that come from _refresh or _load rather than from the user.
    connect(_enabled, &QCheckBox::toggled, this, [this](bool on) {
        if (!_loading)
            setLockEnabled(on);
    });

    auto* pinRow = new QHBoxLayout;
    _pinState = mutedText(QString());
    _pinState->setObjectName(QStringLiteral("pinState"));
    _pinButton = new QPushButton(text("app_lock_pin"));
    _pinButton->setObjectName(QStringLiteral("pinButton"));
    // Opens the dialog with no follow-up beyond the notice and refresh that openPinDialog does
    // itself.
    connect(_pinButton, &QPushButton::clicked, this, [this] { openPinDialog(); });
    pinRow->addWidget(_pinButton);
    pinRow->addWidget(_pinState, 1);
    column->addLayout(pinRow);

    _biometricRow = new QWidget;
    auto* bio = new QVBoxLayout(_biometricRow);
    bio->setContentsMargins(0, 0, 0, 0);
    _biometric = new QCheckBox(text("biometric_auth"));
    _biometric->setObjectName(QStringLiteral("biometricSwitch"));
    _biometric->setAccessibleDescription(text("use_fingerprint"));
    bio->addWidget(_biometric);
    bio->addWidget(mutedText(text("use_fingerprint")));
    connect(_biometric, &QCheckBox::toggled, this, [this](bool on) {
        if (!_loading)
            _setBiometric(on);
    });
    // Stays hidden until the load reports that biometrics are available.
    _biometricRow->hide();
    column->addWidget(_biometricRow);

    auto* autoLabel = new QLabel(text("auto_lock"));
    _autoLock = new QComboBox;
    _autoLock->setObjectName(QStringLiteral("autoLockChoice"));
    _autoLock->setAccessibleName(text("auto_lock"));
    for (const auto& [minutes, key] : autoLockChoices())
        _autoLock->addItem(text(key), minutes);
    autoLabel->setBuddy(_autoLock);
    column->addWidget(autoLabel);
    column->addWidget(_autoLock);
    connect(_autoLock, &QComboBox::currentIndexChanged, this, [this] {
        if (_loading)
            return;
        const int minutes = _autoLock->currentData().toInt();
        // Writes only the auto-lock minutes, through a SecureSettingsService that is initialized
        // before use.
        runInBackground<bool>(
            this,
            [store = &_services.store, minutes](const ProgressReport&) {
                SecureSettingsService settings(*store);
                settings.initialize();
                settings.setAutoLockMinutes(minutes);
                return true;
            },
            {},
            [this, minutes](BackgroundOutcome<bool> outcome) {
                // On a refusal, _refresh puts the combo back to the last stored _minutes with
                // _loading raised, so this handler does not write again.
                if (outcome.error) {
                    _notice(userFriendlyError(outcome.error), true);
                    _refresh();
                } else {
                    // On success the copy takes the new minutes, and the notice names the chosen
                    // entry.
                    _minutes = minutes;
                    _notice(text("auto_lock_set") + QStringLiteral(": ") + _autoLock->currentText());
                }
                emit changed();
            });
    });
    // _refresh first shows the defaults (lock off, PIN not set, 5 minutes) while _loading is still
    // true from its initializer; _load then starts the read.
    _refresh();
    _load();
}

PinDialog* AppLockSettingsSection::pinDialog() const
{
    // Finds the dialog among this section's children, where openPinDialog places it. It deletes
    // itself on close, so afterwards this returns null.
    return findChild<PinDialog*>();
}

void AppLockSettingsSection::_notice(const QString& message, bool error)
{
    showBottomNotice(window(), message, error);
}

void AppLockSettingsSection::_load()
{
    _loading = true;
    runInBackground<Values>(
        this,
        [s = _services](const ProgressReport&) {
            Values v;
            AppLockService lock(s.store, s.random, s.clock, s.argon2);
            v.enabled = lock.isEnabled();
            v.hasPin = lock.hasPin();
            // A failure in the secure settings keeps the defaults for the fingerprint setting and
            // the minutes, but keeps the lock values already read.
            try {
                SecureSettingsService settings(s.store);
                settings.initialize();
                v.biometric = settings.isBiometricAuthEnabled();
                v.minutes = settings.autoLockMinutes();
            } catch (const std::exception&) {
                // The defaults stand.
            }
            try {
                // An availability check that throws counts as not available.
                v.biometricAvailable = s.biometrics.isAvailable();
            } catch (const std::exception&) {
                v.biometricAvailable = false;
            }
            return v;
        },
        {},
        [this](BackgroundOutcome<Values> outcome) {
            // Without a value every field falls back to the Values defaults: lock off, no PIN, no
            // fingerprint, 5 minutes.
            const Values v = outcome.value.value_or(Values{});
            _enabledValue = v.enabled;
            _hasPin = v.hasPin;
            _biometricValue = v.biometric;
            _biometricAvailable = v.biometricAvailable;
            _minutes = v.minutes;
            // _refresh runs before _loading drops, so setting the widgets from the new values does
            // not start writes.
            _refresh();
            _loading = false;
            emit loaded();
        });
}

void AppLockSettingsSection::_refresh()
{
    // Saves and restores _loading rather than clearing it, so a refresh during the initial load
    // leaves the section still loading.
    const bool was = _loading;
    _loading = true;
    _enabled->setChecked(_enabledValue);
    _pinState->setText(text(_hasPin ? "app_lock_pin_set" : "app_lock_pin_not_set"));
    _pinButton->setAccessibleDescription(_pinState->text());
    _biometricRow->setVisible(_biometricAvailable);
    // A stored fingerprint setting shows as on only while biometrics are available, and the switch
    // is usable only while the lock is on.
    _biometric->setChecked(_biometricValue && _biometricAvailable);
    _biometric->setEnabled(_enabledValue);
    // A stored value with no matching choice, for example 10, falls back to the 5-minute entry,
    // which always exists.
    int index = _autoLock->findData(_minutes);
    if (index < 0)
        index = _autoLock->findData(5);
    _autoLock->setCurrentIndex(index);
    _loading = was;
}

void AppLockSettingsSection::openPinDialog(std::function<void(bool)> then)
{
    // The dialog runs this callback on a worker, and each call builds its own AppLockService from
    // the captured services.
    auto* dialog = new PinDialog(
        [s = _services](const QString& pin) { AppLockService(s.store, s.random, s.clock, s.argon2).setPin(pin); }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only an accepted dialog marks the PIN as set. `then` gets the result either way, a cancel
    // included.
    connect(dialog, &QDialog::finished, this, [this, then](int result) {
        const bool saved = result == QDialog::Accepted;
        if (saved) {
            _hasPin = true;
            _refresh();
            _notice(text("app_lock_pin_saved"));
        }
        if (then)
            then(saved);
    });
    dialog->open();
}

void AppLockSettingsSection::setLockEnabled(bool on)
{
    // On failure the copy keeps its old value and _refresh flips the switch back. changed is
    // emitted either way.
    const auto write = [this](bool value) {
        runInBackground<bool>(
            this,
            [s = _services, value](const ProgressReport&) {
                AppLockService(s.store, s.random, s.clock, s.argon2).setEnabled(value);
                return true;
            },
            {},
            [this, value](BackgroundOutcome<bool> outcome) {
                if (outcome.error)
                    _notice(userFriendlyError(outcome.error), true);
                else
                    _enabledValue = value;
                _refresh();
                emit changed();
            });
    };
    if (!on) {
        write(false);
        return;
    }
    if (_hasPin) {
        write(true);
        return;
    }
    // No PIN yet: the lock switches on only once one is stored.
    _loading = true;
    // Unchecks the switch with _loading raised, so the toggle handler does not call back in. The
    // switch shows on only after write(true) succeeds and _refresh reads the new _enabledValue.
    _enabled->setChecked(false);
    _loading = false;
    openPinDialog([this, write](bool saved) {
        if (saved) {
            write(true);
        } else {
            // When the dialog is cancelled, _refresh shows the unchanged stored value.
            _refresh();
            emit changed();
        }
    });
}

void AppLockSettingsSection::_setBiometric(bool on)
{
    // Writes the fingerprint setting and, on success, shows the given notice, in error style when
    // `error` is set. On failure the copy is unchanged.
    const auto store = [this](bool value, const char* message, bool error) {
        runInBackground<bool>(
            this,
            [s = &_services.store, value](const ProgressReport&) {
                SecureSettingsService settings(*s);
                settings.initialize();
                settings.setBiometricAuth(value);
                return true;
            },
            {},
            [this, value, message, error](BackgroundOutcome<bool> outcome) {
                if (outcome.error) {
                    _notice(userFriendlyError(outcome.error), true);
                } else {
                    _biometricValue = value;
                    _notice(text(message), error);
                }
                _refresh();
                emit changed();
            });
    };
    if (!on) {
        store(false, "biometric_disabled", false);
        return;
    }
    // The switch is disabled while the fingerprint is being checked, so it cannot be toggled
    // again. The store helper's _refresh re-enables it from _enabledValue.
    _biometric->setEnabled(false);
    runInBackground<std::pair<bool, bool>>(
        this,
        [bio = &_services.biometrics, reason = text("biometric_prompt")](const ProgressReport&) {
            // The pair is (available, recognised). A fingerprint is asked for only when biometrics
            // are available.
            if (!bio->isAvailable())
                return std::pair{false, false};
            return std::pair{true, bio->authenticate(reason)};
        },
        {},
        [store](BackgroundOutcome<std::pair<bool, bool>> outcome) {
            // A check that failed outright counts as not available. The setting is stored on only
            // when both values are true; every other case stores off with an error notice.
            const auto [available, recognised] = outcome.value.value_or(std::pair{false, false});
            if (!available)
                store(false, "biometric_not_available", true);
            else if (!recognised)
                store(false, "biometric_failed", true);
            else
                store(true, "biometric_enabled", false);
        });
}

} // namespace quillora
