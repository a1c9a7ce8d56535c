/*
 * Makes per-task combined container logic that many worker threads can use at once over one set of
 * shared collaborators. Each collaborator is wrapped in a Guarded adapter that forwards every call
 * to the original while holding that adapter's own mutex. Calls to one collaborator therefore
 * queue, while calls to different collaborators can overlap. The factory's Guarded holds these
 * adapters and copies of the time-profile and output-folder readers. On each createLogic it builds
 * a fresh UnlockServices that points at the adapters, and hands it to a new CombinedFileLogic.
 */
#include "features/batch/BatchLogic.h"

#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"

#include <mutex>

namespace quillora {
namespace {

// Like the other adapters below, it keeps a reference to the original, so the original must
// outlive the factory. Its mutex serves only this one collaborator.
class GuardedRandom final : public Random {
public:
    explicit GuardedRandom(Random& inner) : _inner(inner) {}
    void fill(std::uint8_t* out, std::size_t length) override
    {
        std::lock_guard lock(_mutex);
        _inner.fill(out, length);
    }

private:
    Random& _inner;
    std::mutex _mutex;
};

class GuardedClock final : public Clock {
public:
    explicit GuardedClock(const Clock& inner) : _inner(inner) {}
    qint64 nowMicros() const override
    {
        std::lock_guard lock(_mutex);
        return _inner.nowMicros();
    }

private:
    const Clock& _inner;
    // Mutable because nowMicros is const but still has to lock.
    mutable std::mutex _mutex;
};

// The lock covers the whole getTrustedNow call, including any sync that forceSync triggers. A
// second thread waits for that sync to finish rather than starting its own.
class GuardedTrustedTime final : public TrustedTimeSource {
public:
    explicit GuardedTrustedTime(TrustedTimeSource& inner) : _inner(inner) {}
    TrustedTimeResult getTrustedNow(TimeTrustProfile profile, bool forceSync) override
    {
        std::lock_guard lock(_mutex);
        return _inner.getTrustedNow(profile, forceSync);
    }

private:
    TrustedTimeSource& _inner;
    std::mutex _mutex;
};

class GuardedPosition final : public PositionSource {
public:
    explicit GuardedPosition(PositionSource& inner) : _inner(inner) {}
    bool isLocationServiceEnabled() override
    {
        std::lock_guard lock(_mutex);
        return _inner.isLocationServiceEnabled();
    }
    LocationPermission checkPermission() override
    {
        std::lock_guard lock(_mutex);
        return _inner.checkPermission();
    }
    LocationPermission requestPermission() override
    {
        std::lock_guard lock(_mutex);
        return _inner.requestPermission();
    }
    // A slow fix, up to timeLimitMs, holds the lock for its whole duration. Other threads asking
    // for a position wait behind it.
    PositionFix getCurrentPosition(PositionAccuracy accuracy, std::optional<int> timeLimitMs) override
    {
        std::lock_guard lock(_mutex);
        return _inner.getCurrentPosition(accuracy, timeLimitMs);
    }

private:
    PositionSource& _inner;
    std::mutex _mutex;
};

// Wraps whatever guard the services held. By default that is the NoHardwareGuard instance, so it
// can wrap a guard that is never available.
class GuardedHardware final : public HardwareKeyGuard {
public:
    explicit GuardedHardware(HardwareKeyGuard& inner) : _inner(inner) {}
    void initialize() override
    {
        std::lock_guard lock(_mutex);
        _inner.initialize();
    }
    bool isHardwareAvailable() override
    {
        std::lock_guard lock(_mutex);
        return _inner.isHardwareAvailable();
    }
    std::optional<QByteArray> encryptWithHardware(QByteArrayView bytes, const QString& keyName) override
    {
        std::lock_guard lock(_mutex);
        return _inner.encryptWithHardware(bytes, keyName);
    }
    std::optional<QByteArray> decryptWithHardware(QByteArrayView bytes, const QString& keyName) override
    {
        std::lock_guard lock(_mutex);
        return _inner.decryptWithHardware(bytes, keyName);
    }
    QString getSecurityLevel() override
    {
        std::lock_guard lock(_mutex);
        return _inner.getSecurityLevel();
    }

private:
    HardwareKeyGuard& _inner;
    std::mutex _mutex;
};

class GuardedScheduler final : public ReencryptionScheduler {
public:
    explicit GuardedScheduler(ReencryptionScheduler& inner) : _inner(inner) {}
    void scheduleAutoReencrypt(const QString& containerPath, const QString& decryptedPath,
                               const codec::IsoTime& endTime, const ReencryptionParameters& parameters) override
    {
        std::lock_guard lock(_mutex);
        _inner.scheduleAutoReencrypt(containerPath, decryptedPath, endTime, parameters);
    }

private:
    ReencryptionScheduler& _inner;
    std::mutex _mutex;
};

class CombinedFileLogic final : public BatchFileLogic {
public:
    // Both halves are built from the same services copy, so encryption and decryption of one task
    // share the same adapters and readers.
    explicit CombinedFileLogic(const UnlockServices& services) : _encryption(services), _decryption(services) {}
    QString encryptFileCombined(const QString& filePath, const CombinedEncryptionOptions& options) override
    {
        return _encryption.encryptFileCombined(filePath, options);
    }
    DecryptedFileData decryptFileCombined(const QString& path, const CombinedDecryptionRequest& request) override
    {
        return _decryption.decryptFileCombined(path, request);
    }

private:
    CombinedEncryptionLogic _encryption;
    CombinedDecryptionLogic _decryption;
};

} // namespace

// Built once per factory and owned through its unique_ptr. The readers built in services capture
// this, so they stay valid only as long as the factory does.
struct CombinedBatchLogicFactory::Guarded {
    explicit Guarded(const UnlockServices& s)
        : random(s.random), clock(s.clock), trustedTime(s.trustedTime), position(s.position), hardware(*s.hardware),
          timeTrustProfile(s.timeTrustProfile), outputDirectory(s.outputDirectory), argon2(s.argon2)
    {
        // The scheduler adapter exists only when the caller's services had a scheduler. Otherwise
        // scheduler() later returns nullptr.
        if (s.scheduler)
            scheduler.emplace(*s.scheduler);
    }

    UnlockServices services(ReencryptionScheduler* own)
    {
        // A new UnlockServices on each call; only its references and pointers are shared between
        // tasks, and they all point into this Guarded.
        UnlockServices s(random, clock, trustedTime, position);
        s.hardware = &hardware;
        // The settings and the folders are read at each operation; one at a time.
        s.timeTrustProfile = [this] {
            std::lock_guard lock(settingsMutex);
            // An unset profile reader counts as strict. The reader runs under settingsMutex, so
            // reads from different tasks never overlap.
            return timeTrustProfile ? timeTrustProfile() : TimeTrustProfile::strict;
        };
        s.outputDirectory = [this] {
            std::lock_guard lock(settingsMutex);
            // Shares settingsMutex with the profile reader, so an output-folder read and a profile
            // read never run at the same time.
            return outputDirectory();
        };
        // A per-call scheduler wins over the program's. For example, the archive run passes its
        // DeferredScheduler here, so the request waits for the rename.
        s.scheduler = own ? own : (scheduler ? &*scheduler : nullptr);
        // Each task gets the same Argon2 parameters copied from the original services.
        s.argon2 = argon2;
        return s;
    }

    GuardedRandom random;
    GuardedClock clock;
    GuardedTrustedTime trustedTime;
    GuardedPosition position;
    GuardedHardware hardware;
    std::optional<GuardedScheduler> scheduler;
    // One mutex for both setting readers.
    std::mutex settingsMutex;
    std::function<TimeTrustProfile()> timeTrustProfile;
    std::function<QString()> outputDirectory;
    crypto::Argon2Params argon2;
};

CombinedBatchLogicFactory::CombinedBatchLogicFactory(const UnlockServices& services)
    : _guarded(std::make_unique<Guarded>(services))
{
}

CombinedBatchLogicFactory::~CombinedBatchLogicFactory() = default;

std::unique_ptr<BatchFileLogic> CombinedBatchLogicFactory::createLogic(ReencryptionScheduler* scheduler)
{
    // Each call returns an independent logic, matching the contract that every task owns its
    // instance.
    return std::make_unique<CombinedFileLogic>(_guarded->services(scheduler));
}

ReencryptionScheduler* CombinedBatchLogicFactory::scheduler()
{
    // Returns the guarded adapter rather than the original, so requests forwarded later are
    // serialised with those made by tasks.
    return _guarded->scheduler ? &*_guarded->scheduler : nullptr;
}

} // namespace quillora
