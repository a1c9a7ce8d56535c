#pragma once

#include "core/crypto/Primitives.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace quillora {

class BiometricAuth;
class Clock;
class CredentialStore;
class PinDialog;
class Random;

struct AppLockSettingsServices {
    CredentialStore& store;
    Random& random;
    const Clock& clock;
    BiometricAuth& biometrics;
    crypto::Argon2Params argon2;
};

// The app lock's rows of the settings screen: the switch (turning it on
// without a PIN asks for one first), the PIN, the fingerprint switch (only
// when a reader with an enrolled finger is there, usable only while the
// lock is on) and the auto-lock time. Each writes at once.
class AppLockSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit AppLockSettingsSection(AppLockSettingsServices services, QWidget* parent = nullptr);

    QCheckBox* lockSwitch() const { return _enabled; }
    QPushButton* pinButton() const { return _pinButton; }
    QCheckBox* biometricSwitch() const { return _biometric; }
    QComboBox* autoLockChoice() const { return _autoLock; }
    bool pinSet() const { return _hasPin; }
    // The open PIN dialog, if any.
    PinDialog* pinDialog() const;

    // As the user would: the switch, the PIN row.
    void setLockEnabled(bool on);
    void openPinDialog(std::function<void(bool saved)> then = {});

signals:
    // The values were read from the store.
    void loaded();
    // A change was written (or refused and rolled back).
    void changed();

private:
    void _load();
    void _refresh();
    void _setBiometric(bool on);
    void _notice(const QString& text, bool error = false);

    AppLockSettingsServices _services;
    bool _loading = true;
    bool _enabledValue = false;
    bool _hasPin = false;
    bool _biometricValue = false;
    bool _biometricAvailable = false;
    int _minutes = 5;

    QCheckBox* _enabled;
    QPushButton* _pinButton;
    QLabel* _pinState;
    QWidget* _biometricRow;
    QCheckBox* _biometric;
    QComboBox* _autoLock;
};

// The auto-lock choices the settings offer, in their order, and the key of
// each one's name: 1, 5, 15 minutes and 0 for never.
QList<std::pair<int, const char*>> autoLockChoices();

} // namespace quillora
