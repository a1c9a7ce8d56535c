#pragma once

#include "core/crypto/Primitives.h"

#include <QString>

#include <optional>

namespace quillora {

class Clock;
class CredentialStore;
class Random;

// What a typed PIN must be: 4 to 8 decimal digits once the blanks around it
// are gone.
namespace pin_rules {
inline constexpr int kMinLength = 4;
inline constexpr int kMaxLength = 8;
// The translation key of what is wrong with `pin` (trimmed first), or an
// empty text when it is a PIN: "app_lock_pin_required", "app_lock_pin_length".
QString problem(const QString& pin);
} // namespace pin_rules

// Wrong PINs in a row cost time: the first five are free, then unlocking
// waits 30 s, doubling with each further miss up to 15 minutes.
namespace pin_throttle {
inline constexpr int kFreeAttempts = 5;
inline constexpr qint64 kFirstWaitMs = 30'000;
inline constexpr qint64 kMaxWaitMs = 15 * 60'000;
// How long unlocking waits after `failures` wrong PINs in a row.
qint64 waitAfter(int failures);
} // namespace pin_throttle

struct PinCheck {
    enum class Outcome {
        right,
        wrong,
        // Too many wrong PINs: not checked at all.
        waiting
    };
    Outcome outcome = Outcome::wrong;
    // After a wrong PIN or while waiting: how long until the next try.
    qint64 waitMs = 0;
};

// The PIN of the app lock in the credential store (namespace "applock").
// The PIN is kept as a self-describing Argon2id record; a record in the
// older form (hex SHA-256 of salt + ":" + PIN) still verifies and is
// replaced at the next right PIN. Blocking and thread-safe as far as the
// store is: screens call it off the GUI thread. Store failures throw.
class AppLockService {
public:
    static constexpr const char* kNamespace = "applock";
    static constexpr const char* kEnabledKey = "app_lock_enabled";
    static constexpr const char* kSaltKey = "app_lock_pin_salt";
    static constexpr const char* kHashKey = "app_lock_pin_hash";
    static constexpr const char* kFailuresKey = "app_lock_failed_attempts";
    // Wall-clock milliseconds since 1970 before which no PIN is checked.
    static constexpr const char* kWaitUntilKey = "app_lock_wait_until";

    // 64 MiB, 3 passes, 4 lanes: what every password of the program costs.
    static crypto::Argon2Params pinParams();

    AppLockService(CredentialStore& store, Random& random, const Clock& clock,
                   crypto::Argon2Params params = pinParams());

    // "app_lock_enabled" is exactly "true".
    bool isEnabled();
    void setEnabled(bool enabled);
    // A non-empty PIN record exists; nullopt never (a failing store throws).
    bool hasPin();
    // Stores a new salt, then the PIN's record; the PIN must pass pin_rules.
    void setPin(const QString& pin);
    // The PIN against the stored record; no waiting and no counting.
    bool verifyPin(const QString& pin);
    // What the lock screen asks: honours and updates the count of wrong PINs.
    PinCheck checkPin(const QString& pin);
    // How long until a PIN may be tried again (0: now).
    qint64 remainingWaitMs();
    int failedAttempts();

    // The record forms, for the store and its tests.
    static QString saltText(QByteArrayView salt);
    static QString argon2Record(const QString& pin, QByteArrayView salt, const crypto::Argon2Params& params);
    static QString legacyRecord(const QString& pin, const QString& saltText);
    static bool isLegacyRecord(const QString& record);
    // Whether `pin` matches `record` (either form); `saltText` is only used
    // by the older form.
    static bool matches(const QString& pin, const QString& record, const QString& saltText);

private:
    void _writeRecord(const QString& pin);
    std::optional<QString> _read(const char* key);

    CredentialStore& _store;
    Random& _random;
    const Clock& _clock;
    crypto::Argon2Params _params;
};

} // namespace quillora
