#pragma once

#include "core/crypto/AESService.h"
#include "core/crypto/HardwareSecurityService.h"
#include "core/platform/Clock.h"
#include "core/platform/CredentialStore.h"
#include "core/platform/MachineInfo.h"
#include "core/platform/Random.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quillora {

// Named 256-bit keys in the credential store (namespace "keystore"), each
// sealed before it is written, with a metadata entry; entries expire 30 days
// after they were stored. Operations on one key id run one after another.
//
// Entries for key id K: "SECURE_KEY_" + K (base64 of the protected key),
// "SECURE_KEY_salt_" + K (base64 of the 32-byte protection salt) and
// "SECURE_META_" + K (JSON: createdAt, accessCount, lastAccess, algorithm,
// keyLength, platform).
class SecureStorageService {
public:
    static constexpr const char* kNamespace = "keystore";
    static constexpr int kExpiryDays = 30;

    struct Options {
        std::chrono::milliseconds lockLimit{10000};
        std::chrono::milliseconds firstRetryDelay{100};
        int deviceKeyIterations = 100000;
    };

    SecureStorageService(CredentialStore& store, HardwareSecurityService& hardware, const MachineInfo& machine,
                         Random& random, const Clock& clock);
    SecureStorageService(CredentialStore& store, HardwareSecurityService& hardware, const MachineInfo& machine,
                         Random& random, const Clock& clock, Options options);

    // Throws "svc_secure_storage_store_key_failed" or
    // "svc_secure_storage_key_operation_timeout" {keyId}.
    void storeKey(const QString& keyId, QByteArrayView key);
    // Nothing when missing, expired or unreadable; never throws for those.
    std::optional<QByteArray> getKey(const QString& keyId);
    // Throws "svc_secure_storage_delete_key_failed".
    void deleteKey(const QString& keyId);
    // Ready from construction; the self-tests run at the first operation.
    void waitForInitialization() {}

    bool encryptedAtRest() const { return _store.encryptedAtRest(); }
    // SHA-256 of "linux" + the OS version + one device item, computed once.
    QByteArray deviceKey();

private:
    class KeyLock;
    void _initialize();
    bool _selfTest(const QString& name, const QString& value);
    template <typename Op>
    auto _withRetries(Op op) -> decltype(op());
    void _breakStuckLocks();
    QByteArray _protect(QByteArrayView key, const QByteArray& salt);
    std::optional<QByteArray> _unprotect(const QByteArray& stored, const QByteArray& salt);
    QString _deviceItem();

    CredentialStore& _store;
    HardwareSecurityService& _hardware;
    const MachineInfo& _machine;
    Random& _random;
    const Clock& _clock;
    Options _options;

    std::once_flag _initOnce;
    std::mutex _deviceKeyMutex;
    QByteArray _deviceKeyCache;

    struct LockState {
        bool held = false;
        quint64 generation = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::mutex _lockMutex;
    std::condition_variable _lockReleased;
    QHash<QString, LockState> _locks;
};

// The front the AES service's deposits go through.
class HSMService {
public:
    explicit HSMService(SecureStorageService& storage) : _storage(storage) { _pool.setMaxThreadCount(1); }
    ~HSMService() { _pool.waitForDone(); }

    void storeKey(const QString& keyId, QByteArrayView key) { _storage.storeKey(keyId, key); }
    std::optional<QByteArray> getKey(const QString& keyId) { return _storage.getKey(keyId); }

    // The deposit after every derivation: a one-way id of the key, and
    // the key stored under it unless already there. Runs on a worker; every
    // failure is swallowed. Only a store encrypted at rest takes deposits.
    KeyDepositHook depositHook();
    static QString depositKeyId(QByteArrayView key);
    // For tests and shutdown: waits until scheduled deposits are done.
    void waitForDeposits() { _pool.waitForDone(); }

private:
    void _deposit(QByteArray key);

    SecureStorageService& _storage;
    QThreadPool _pool;
};

} // namespace quillora
