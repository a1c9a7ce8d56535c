#pragma once

#include "core/crypto/Primitives.h"

#include <QtGlobal>

#include <memory>
#include <optional>

namespace quillora {

class AppLifecycle;
class BiometricAuth;
class Clock;
class CredentialStore;
class MonotonicClock;
class Random;

// What the lock remembers while the program runs. It outlives the screens
// (a change of language rebuilds them), so the user is not asked again for
// a PIN just for changing the language.
struct AppLockSession {
    bool unlocked = false;
    // Monotonic milliseconds of the last unlock (or of finding no lock).
    std::optional<qint64> lastUnlockMs;
};

// What the gate stands on.
struct AppLockServices {
    CredentialStore& store;
    Random& random;
    // The waiting time after wrong PINs is kept in wall-clock time, so it
    // survives a restart.
    const Clock& clock;
    // The auto-lock counts on this one: setting the wall clock back or
    // forward neither locks nor opens the program.
    const MonotonicClock& monotonic;
    BiometricAuth& biometrics;
    AppLifecycle& lifecycle;
    std::shared_ptr<AppLockSession> session;
    crypto::Argon2Params argon2;
};

// The lock's settings as the gate reads them at its creation.
struct LockSettings {
    enum class Pin { present, missing, unreadable };
    bool enabled = false;
    Pin pin = Pin::missing;
    bool biometricAllowed = false;
    bool biometricAvailable = false;
    int autoLockMinutes = 5;

    // The lock screen is needed (the user must prove who they are).
    bool lockActive() const { return enabled && pin == Pin::present; }
    // On, but the PIN cannot be read: neither open nor checkable.
    bool unreadable() const { return enabled && pin == Pin::unreadable; }
};

// Reads them; blocking, for a worker. A failing read of the switch counts
// as off; a failing read of the PIN, with the switch on, as unreadable.
LockSettings readLockSettings(CredentialStore& store, const Clock& clock, Random& random, BiometricAuth& biometrics);

// Whether coming back to the program locks it again: never with 0 minutes,
// at once without a last unlock, else once the whole minutes since the last
// unlock reach the setting.
bool relockDue(std::optional<qint64> lastUnlockMs, qint64 nowMs, int autoLockMinutes);

} // namespace quillora
