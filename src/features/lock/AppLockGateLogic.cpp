/*
 * Reads the app lock's settings from the credential store one part at a time, each failing read
 * falling back to its own default, and decides when a return to the program locks it again.
 */
#include "features/lock/AppLockGateLogic.h"

#include "core/settings/SecureSettingsService.h"
#include "features/lock/AppLockService.h"
#include "features/lock/BiometricAuth.h"

namespace quillora {

LockSettings readLockSettings(CredentialStore& store, const Clock& clock, Random& random, BiometricAuth& biometrics)
{
    LockSettings out;
    AppLockService lock(store, random, clock);
    try {
        out.enabled = lock.isEnabled();
    } catch (const std::exception&) {
        // A failing read of the switch leaves every field at its default, so the lock counts as
        // off.
        return out;
    }
    if (!out.enabled)
        return out;
    try {
        out.pin = lock.hasPin() ? LockSettings::Pin::present : LockSettings::Pin::missing;
    } catch (const std::exception&) {
        out.pin = LockSettings::Pin::unreadable;
    }
    try {
        SecureSettingsService settings(store);
        settings.initialize();
        out.biometricAllowed = settings.isBiometricAuthEnabled();
        out.autoLockMinutes = settings.autoLockMinutes();
    } catch (const std::exception&) {
        // Both settings fall back together, to no biometrics and five minutes, when the secure
        // settings cannot be read.
        out.biometricAllowed = false;
        out.autoLockMinutes = 5;
    }
    if (out.autoLockMinutes < 0)
        out.autoLockMinutes = 5;
    // The reader is only asked when the lock screen will appear and biometrics are allowed.
    if (out.lockActive() && out.biometricAllowed) {
        try {
            out.biometricAvailable = biometrics.isAvailable();
        } catch (const std::exception&) {
            out.biometricAvailable = false;
        }
    }
    return out;
}

bool relockDue(std::optional<qint64> lastUnlockMs, qint64 nowMs, int autoLockMinutes)
{
    if (autoLockMinutes <= 0)
        return false;
    if (!lastUnlockMs)
        return true;
    // Integer division drops the partial minute: with 5 set, 299,999 ms gives 4 and stays open,
    // 300,000 ms gives 5 and locks.
    const qint64 wholeMinutes = (nowMs - *lastUnlockMs) / 60'000;
    return wholeMinutes >= autoLockMinutes;
}

} // namespace quillora
