#pragma once

#include "core/crypto/HardwareSecurityService.h"
#include "core/crypto/Primitives.h"
#include "core/trust/GeoTrust.h"
#include "core/trust/TimeTrust.h"
#include "core/unlock/ReencryptionScheduler.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace quillora {

class Clock;
class PositionSource;
class Random;

// The machine-bound copy of the content key, as the combined container sees
// it. The program's one is HardwareSecurityService; tests supply their own.
class HardwareKeyGuard {
public:
    virtual ~HardwareKeyGuard() = default;
    virtual void initialize() = 0;
    virtual bool isHardwareAvailable() = 0;
    virtual std::optional<QByteArray> encryptWithHardware(QByteArrayView bytes, const QString& keyName) = 0;
    virtual std::optional<QByteArray> decryptWithHardware(QByteArrayView bytes, const QString& keyName) = 0;
    virtual QString getSecurityLevel() = 0;
};

class HardwareSecurityGuard final : public HardwareKeyGuard {
public:
    explicit HardwareSecurityGuard(HardwareSecurityService& service) : _service(service) {}
    void initialize() override { _service.initialize(); }
    bool isHardwareAvailable() override { return _service.isHardwareAvailable(); }
    std::optional<QByteArray> encryptWithHardware(QByteArrayView bytes, const QString& keyName) override
    {
        return _service.encryptWithHardware(bytes, keyName);
    }
    std::optional<QByteArray> decryptWithHardware(QByteArrayView bytes, const QString& keyName) override
    {
        return _service.decryptWithHardware(bytes, keyName);
    }
    QString getSecurityLevel() override { return _service.getSecurityLevel(); }

private:
    HardwareSecurityService& _service;
};

// Where no machine-bound key can exist (capsules, inspection, tools): never available.
class NoHardwareGuard final : public HardwareKeyGuard {
public:
    void initialize() override {}
    bool isHardwareAvailable() override { return false; }
    std::optional<QByteArray> encryptWithHardware(QByteArrayView, const QString&) override { return {}; }
    std::optional<QByteArray> decryptWithHardware(QByteArrayView, const QString&) override { return {}; }
    QString getSecurityLevel() override { return {}; }
    static NoHardwareGuard& instance()
    {
        static NoHardwareGuard none;
        return none;
    }
};

using UnlockProgressFn = std::function<void(double)>;

// Everything the combined container and the capsule take from outside, so
// tests can fix the random bytes, the clock, the position and the trusted
// time. The settings are read at each use; a reader that fails counts as
// the strict profile.
struct UnlockServices {
    UnlockServices(Random& random_, const Clock& clock_, TrustedTimeSource& trustedTime_, PositionSource& position_)
        : random(random_), clock(clock_), trustedTime(trustedTime_), position(position_)
    {
    }

    Random& random;
    const Clock& clock;
    TrustedTimeSource& trustedTime;
    PositionSource& position;
    // The machine-bound key of military-grade containers; none by default.
    HardwareKeyGuard* hardware = &NoHardwareGuard::instance();
    // The time trust profile a writer records.
    std::function<TimeTrustProfile()> timeTrustProfile;
    // The limits a measured position must meet where a format checks them (capsules).
    std::function<GeoTrustThresholds()> geoThresholds;
    // Where finished containers go; resolved (and created) at each write.
    std::function<QString()> outputDirectory;
    ReencryptionScheduler* scheduler = nullptr;  // nothing: no scheduling
    crypto::Argon2Params argon2{};               // the format's; cheaper ones only in tests

    TimeTrustProfile readTimeTrustProfile() const;
    GeoTrustThresholds readGeoThresholds() const;
};

} // namespace quillora
