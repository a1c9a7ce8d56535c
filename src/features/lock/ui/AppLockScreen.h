#pragma once

#include "features/lock/AppLockService.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace quillora {

class MonotonicClock;
class PasswordField;
class StatusCard;

// The PIN pad in front of the whole program: a PIN field (digits only, at
// most 8, hidden), the unlock button and, when the reader is there, the
// fingerprint button. After too many wrong PINs the field waits, counting
// down, before it takes another.
class AppLockScreen : public QWidget {
    Q_OBJECT
public:
    // Checks a PIN (trimmed, valid) off the GUI thread and answers through `done`.
    using CheckPin = std::function<void(const QString& pin, std::function<void(PinCheck)> done,
                                        std::function<void(const QString& failure)> failed)>;
    using TryBiometric = std::function<void(std::function<void(bool)> done)>;

    AppLockScreen(CheckPin checkPin, TryBiometric tryBiometric, std::function<void()> onUnlocked,
                  bool biometricsAvailable, const MonotonicClock& clock, qint64 initialWaitMs = 0,
                  QWidget* parent = nullptr);

    // What the buttons do.
    void submit();
    void useBiometrics();
    // Ends the wait once its time has passed (the countdown calls it).
    void refreshWait();
    // No PIN is taken for `ms`; the field shows how long is left.
    void startWaiting(qint64 ms);

    bool busy() const { return _busy; }
    bool waiting() const { return _waitEnd.has_value(); }
    QString errorText() const;
    PasswordField* pinField() const { return _pin; }
    QPushButton* unlockButton() const { return _unlock; }
    QPushButton* biometricButton() const { return _biometric; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _setBusy(bool busy);
    void _showError(const QString& text);
    void _refreshControls();

    CheckPin _checkPin;
    TryBiometric _tryBiometric;
    std::function<void()> _onUnlocked;
    const MonotonicClock& _clock;
    bool _biometricsAvailable;
    bool _busy = false;
    bool _autoBiometricDone = false;
    std::optional<qint64> _waitEnd;

    PasswordField* _pin;
    StatusCard* _error;
    QPushButton* _unlock;
    QPushButton* _biometric = nullptr;
    QTimer* _countdown;
};

// "m:ss" of a waiting time, rounded up to whole seconds.
QString waitText(qint64 ms);

} // namespace quillora
