/*
 * Keeps named keys in the credential store. Each key is sealed by the hardware service when that
 * service gives a result; otherwise it is sealed with AES-256-GCM under a key that PBKDF2
 * stretches from a machine-derived device key and a per-key salt. Every public operation takes a
 * per-key KeyLock, runs the one-time store self-tests, and sends each store call through
 * _withRetries, which tries up to three times and breaks overrun locks between tries. getKey also
 * drops entries older than kExpiryDays and counts accesses in the metadata. HSMService queues
 * copies of derived keys on a one-thread pool and stores each one under a SHA-256 id unless that
 * id already holds a key.
 */
#include "core/crypto/SecureStorageService.h"

#include "core/codec/CompactJson.h"
#include "core/codec/IsoTime.h"
#include "core/text/LocalizedError.h"

#include <thread>

namespace quillora {
namespace {

const QString kKeyPrefix = QStringLiteral("SECURE_KEY_");
const QString kSaltPrefix = QStringLiteral("SECURE_KEY_salt_");
const QString kMetaPrefix = QStringLiteral("SECURE_META_");
const QString kHardwareKeyName = QStringLiteral("storage_master_key");
const QString kPlatform = QStringLiteral("linux");
const QString kNs = QString::fromLatin1(SecureStorageService::kNamespace);

// The text a duration of whole seconds has in the original program:
// "1:00:00.000000", "-5:30:00.000000".
QString durationText(int seconds)
{
    const QString sign = seconds < 0 ? QStringLiteral("-") : QString();
    const int s = std::abs(seconds);
    return sign + QStringLiteral("%1:%2:%3.000000")
                      .arg(s / 3600)
                      .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
                      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// Holds the per-key lock for one operation; gives it back when the operation ends.
class SecureStorageService::KeyLock {
public:
    // Waits on _lockReleased under _lockMutex until the key's state is free, then marks it held,
    // records the time and takes a new generation number. With the default lockLimit of 10000 ms,
    // a waiter still blocked after 10 s throws the timeout. If the holder has by then also held
    // the lock for more than 10 s, the lock is freed as well, so the next caller can take it.
    KeyLock(SecureStorageService& owner, const QString& keyId) : _owner(owner), _keyId(keyId)
    {
        using clock = std::chrono::steady_clock;
        std::unique_lock lk(owner._lockMutex);
        const auto deadline = clock::now() + owner._options.lockLimit;
        for (;;) {
            LockState& st = owner._locks[keyId];
            const auto now = clock::now();
            if (!st.held) {
                st.held = true;
                st.since = now;
                _generation = ++st.generation;
                return;
            }
            if (now >= deadline) {
                // Broken only when its holder has overrun the limit; this
                // operation gives up either way.
                if (now - st.since > owner._options.lockLimit) {
                    st.held = false;
                    owner._lockReleased.notify_all();
                }
                throw LocalizedError::io(QStringLiteral("svc_secure_storage_key_operation_timeout"),
                                         {{QStringLiteral("keyId"), keyId}});
            }
            // Wakes on any release or at the deadline. The loop then reads the state again,
            // because another waiter may have taken the lock first.
            owner._lockReleased.wait_until(lk, deadline);
        }
    }

    ~KeyLock()
    {
        std::lock_guard lk(_owner._lockMutex);
        LockState& st = _owner._locks[_keyId];
        // Frees the lock only if this hold still owns it. Once the lock was broken and taken
        // again, the generation differs, and the newer hold is left alone.
        if (st.held && st.generation == _generation) {
            st.held = false;
            _owner._lockReleased.notify_all();
        }
    }

    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;

private:
    SecureStorageService& _owner;
    QString _keyId;
    quint64 _generation = 0;
};

SecureStorageService::SecureStorageService(CredentialStore& store, HardwareSecurityService& hardware,
                                           const MachineInfo& machine, Random& random, const Clock& clock)
    : SecureStorageService(store, hardware, machine, random, clock, Options{})
{
}

SecureStorageService::SecureStorageService(CredentialStore& store, HardwareSecurityService& hardware,
                                           const MachineInfo& machine, Random& random, const Clock& clock,
                                           Options options)
    : _store(store), _hardware(hardware), _machine(machine), _random(random), _clock(clock), _options(options)
{
}

// Frees every lock, across all key ids, that has been held longer than lockLimit, then wakes the
// waiters. A broken holder later finds the state free or carrying a new generation, so its
// destructor releases nothing.
void SecureStorageService::_breakStuckLocks()
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lk(_lockMutex);
    bool broke = false;
    for (LockState& st : _locks) {
        if (st.held && now - st.since > _options.lockLimit) {
            st.held = false;
            broke = true;
        }
    }
    if (broke)
        _lockReleased.notify_all();
}

// Runs the store call at most three times. After the first failure it waits firstRetryDelay (100
// ms by default) and after the second 200 ms, breaking overrun locks before each wait. The third
// failure's exception propagates unchanged.
template <typename Op>
auto SecureStorageService::_withRetries(Op op) -> decltype(op())
{
    for (int attempt = 1;; ++attempt) {
        try {
            return op();
        } catch (...) {
            if (attempt == 3)
                throw;
            _breakStuckLocks();
            std::this_thread::sleep_for(_options.firstRetryDelay * attempt);
        }
    }
}

// Writes one probe entry, reads it back and removes it. The result is true only when the value
// read equals the value written; any exception counts as false.
bool SecureStorageService::_selfTest(const QString& name, const QString& value)
{
    try {
        _store.write(kNs, name, value);
        const bool same = _store.read(kNs, name) == value;
        _store.remove(kNs, name);
        return same;
    } catch (...) {
        return false;
    }
}

void SecureStorageService::_initialize()
{
    // Runs once per service, at the first operation of any kind. The lambda does not throw,
    // because _selfTest swallows its own exceptions and the cleanup below catches its own.
    std::call_once(_initOnce, [this] {
        bool ok = _selfTest(QStringLiteral("HSM_QUICK_HEALTH_TEST"), QStringLiteral("quick_test"));
        for (int i = 0; i < 5; ++i)
            ok = _selfTest(QStringLiteral("HSM_DEEP_TEST_%1").arg(i), QStringLiteral("deep_test_value_%1").arg(i)) && ok;
        ok = _selfTest(QStringLiteral("HSM_DEEP_BIG_TEST"), QString(1000, u'x')) && ok;
        // Its outcome does not count.
        _selfTest(QStringLiteral("HSM_WINDOWS_CRED_TEST"), QStringLiteral("windows_test"));
        // When any counted test failed, every entry in the namespace whose name starts with "HSM_"
        // is removed. This includes probes whose own removal may have failed.
        if (!ok) {
            try {
                for (const QString& key : _store.keys(kNs))
                    if (key.startsWith(QLatin1String("HSM_")))
                        _store.remove(kNs, key);
            } catch (...) {
                // The store is used as it is.
            }
        }
    });
}

// Picks the first usable identity. First comes the product UUID, if it is longer than 10
// characters once trimmed and differs, in any case, from the value compared below. Next comes a
// non-blank machine id. Last comes the first 32 base64 characters of the SHA-256 of platform, OS
// version, host name, processor count, UTC-offset text and whichever of the four environment
// variables exist, all joined with ':'.
QString SecureStorageService::_deviceItem()
{
    try {
        if (const auto uuid = _machine.productUuid();
            uuid && uuid->trimmed().size() > 10
            && uuid->trimmed().compare(QLatin1String("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), Qt::CaseInsensitive) != 0)
            return QStringLiteral("WIN_UUID:") + uuid->trimmed();
        if (const auto id = _machine.machineId(); id && !id->trimmed().isEmpty())
            return QStringLiteral("WIN_GUID:") + id->trimmed();
        QStringList parts{kPlatform, _machine.osVersion(), _machine.hostName(),
                          QString::number(_machine.processorCount()), durationText(_machine.utcOffsetSeconds())};
        for (const char* name : {"USERPROFILE", "HOME", "APPDATA", "LOCALAPPDATA"})
            if (const auto value = _machine.environment(QString::fromLatin1(name)))
                parts << *value;
        return QStringLiteral("FALLBACK:") + crypto::base64(crypto::sha256(parts.join(u':').toUtf8())).left(32);
    } catch (...) {
        // Keys sealed under this cannot be opened in a later run.
        std::uint32_t r = 0;
        // The random 32-bit value is reduced modulo 1000000, so at most six digits appear.
        _random.fill(reinterpret_cast<std::uint8_t*>(&r), sizeof r);
        return QStringLiteral("EMERGENCY:%1:%2").arg(_clock.nowMillis()).arg(r % 1000000);
    }
}

// The first result is kept for the service's lifetime. Even an EMERGENCY item, which differs on
// every call, therefore stays fixed for all keys this instance seals and opens.
QByteArray SecureStorageService::deviceKey()
{
    std::lock_guard lk(_deviceKeyMutex);
    if (_deviceKeyCache.isEmpty())
        _deviceKeyCache = crypto::sha256((kPlatform + _machine.osVersion() + _deviceItem()).toUtf8());
    return _deviceKeyCache;
}

// When the hardware service returns a value, it is stored as it is and the salt is not used for
// sealing. Otherwise the device key is stretched with PBKDF2-SHA-256 over the per-key salt (100000
// iterations by default) into a 32-byte sealing key.
QByteArray SecureStorageService::_protect(QByteArrayView key, const QByteArray& salt)
{
    if (auto bound = _hardware.encryptWithHardware(key, kHardwareKeyName))
        return *bound;
    QByteArray sealingKey =
        crypto::pbkdf2(crypto::Hash::Sha256, deviceKey(), salt, _options.deviceKeyIterations, crypto::kKeyLength);
    crypto::WipeOnExit wipeKey(sealingKey);
    const QByteArray nonce = _random.bytes(crypto::kNonceLength);
    const crypto::Sealed s = crypto::aeadEncrypt(crypto::Aead::Aes256Gcm, sealingKey, nonce, key);
    // The layout is nonce | mac | ciphertext, so a 32-byte key gives 12 + 16 + 32 = 60 bytes.
    return nonce + s.mac + s.ciphertext;
}

// Hardware decryption is tried first on the stored bytes. The software layout is read only when
// hardware gives nothing. Fewer than 28 bytes cannot hold a nonce and a MAC, so they are reported
// as damaged. A different device key or altered bytes make aeadDecrypt throw, which getKey turns
// into no value.
std::optional<QByteArray> SecureStorageService::_unprotect(const QByteArray& stored, const QByteArray& salt)
{
    if (auto key = _hardware.decryptWithHardware(stored, kHardwareKeyName))
        return key;
    if (stored.size() < crypto::kNonceLength + crypto::kMacLength)
        throw LocalizedError::damaged(QStringLiteral("svc_secure_storage_corrupted_key_data"));
    QByteArray sealingKey =
        crypto::pbkdf2(crypto::Hash::Sha256, deviceKey(), salt, _options.deviceKeyIterations, crypto::kKeyLength);
    crypto::WipeOnExit wipeKey(sealingKey);
    const QByteArrayView flat(stored);
    // Bytes 0 to 11 are the nonce, 12 to 27 the MAC, and 28 onward the ciphertext.
    return crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, sealingKey, flat.first(12), flat.sliced(28),
                               flat.sliced(12, 16));
}

// The lock is taken outside the try, so a timeout reaches the caller as
// svc_secure_storage_key_operation_timeout. Every later failure, including the empty-id check,
// becomes svc_secure_storage_store_key_failed.
void SecureStorageService::storeKey(const QString& keyId, QByteArrayView key)
{
    KeyLock lock(*this, keyId);
    try {
        _initialize();
        if (keyId.isEmpty())
            throw LocalizedError::usage(QStringLiteral("svc_secure_storage_key_id_empty"));
        // Each store draws a fresh 32-byte salt and nonce, so storing the same key twice gives
        // different entries.
        const QByteArray salt = _random.bytes(32);
        const QByteArray sealed = _protect(key, salt);
        const QString now = _clock.isoNowLocal().toIsoString();
        codec::Json meta = codec::Json::object();
        meta["createdAt"] = codec::toUtf8(now);
        meta["accessCount"] = 0;
        meta["lastAccess"] = codec::toUtf8(now);
        meta["algorithm"] = "AES-256-GCM";
        meta["keyLength"] = key.size();
        meta["platform"] = codec::toUtf8(kPlatform);
        _withRetries([&] { _store.write(kNs, kKeyPrefix + keyId, crypto::base64(sealed)); });
        _withRetries([&] { _store.write(kNs, kSaltPrefix + keyId, crypto::base64(salt)); });
        _withRetries([&] { _store.write(kNs, kMetaPrefix + keyId, QString::fromStdString(codec::dumpCompact(meta))); });
    } catch (...) {
        throw LocalizedError::wrapping(QStringLiteral("svc_secure_storage_store_key_failed"));
    }
}

// Here the lock is taken inside the try. A timeout, unparsable metadata or a failed decryption all
// yield no value rather than an error.
std::optional<QByteArray> SecureStorageService::getKey(const QString& keyId)
{
    try {
        KeyLock lock(*this, keyId);
        _initialize();
        const std::optional<QString> stored = _withRetries([&] { return _store.read(kNs, kKeyPrefix + keyId); });
        if (!stored)
            return std::nullopt;
        const std::optional<QString> metaText = _withRetries([&] { return _store.read(kNs, kMetaPrefix + keyId); });
        if (metaText) {
            codec::Json meta = codec::parseJsonObject(metaText->toStdString());
            const auto created = codec::optString(meta, "createdAt");
            const auto createdAt = created ? codec::IsoTime::parse(*created) : std::nullopt;
            // Expiry is createdAt plus 30 × 86400 × 1000000 = 2592000000000 microseconds. When the
            // metadata is missing or createdAt cannot be parsed, expiresAt is 0 and the check
            // below never fires.
            const qint64 expiresAt =
                createdAt ? createdAt->microsSinceEpoch() + qint64(kExpiryDays) * 86400 * 1'000'000 : 0;
            if (createdAt && expiresAt < _clock.nowMicros()) {
                // An expired key loses all three of its entries before no value is returned.
                for (const QString& prefix : {kKeyPrefix, kSaltPrefix, kMetaPrefix})
                    _withRetries([&] { _store.remove(kNs, prefix + keyId); });
                return std::nullopt;
            }
            // The access count and time are written without retries. A failed write here does not
            // stop the key from being returned.
            try {
                meta["accessCount"] = codec::optInt(meta, "accessCount").value_or(0) + 1;
                meta["lastAccess"] = codec::toUtf8(_clock.isoNowLocal().toIsoString());
                _store.write(kNs, kMetaPrefix + keyId, QString::fromStdString(codec::dumpCompact(meta)));
            } catch (...) {
                // Bookkeeping only.
            }
        }
        // Stored text that is not strict base64 yields no value.
        const auto sealed = crypto::fromBase64(*stored);
        if (!sealed)
            return std::nullopt;
        const std::optional<QString> saltText = _withRetries([&] { return _store.read(kNs, kSaltPrefix + keyId); });
        if (!saltText)
            return sealed;  // written unsealed by an older version
        const auto salt = crypto::fromBase64(*saltText);
        if (!salt)
            return std::nullopt;
        return _unprotect(*sealed, *salt);
    } catch (...) {
        return std::nullopt;
    }
}

// Removes the key, salt and metadata entries in that order, each with its own retries. A lock
// timeout is not wrapped, because the lock is taken outside the try.
void SecureStorageService::deleteKey(const QString& keyId)
{
    KeyLock lock(*this, keyId);
    try {
        _initialize();
        for (const QString& prefix : {kKeyPrefix, kSaltPrefix, kMetaPrefix})
            _withRetries([&] { _store.remove(kNs, prefix + keyId); });
    } catch (...) {
        throw LocalizedError::wrapping(QStringLiteral("svc_secure_storage_delete_key_failed"));
    }
}

QString HSMService::depositKeyId(QByteArrayView key)
{
    // The id is "derived_" followed by the 64 lowercase hex digits of the key's SHA-256, so equal
    // keys share one entry.
    return QStringLiteral("derived_") + QString::fromLatin1(crypto::sha256(key).toHex());
}

KeyDepositHook HSMService::depositHook()
{
    // Whether the store is encrypted at rest is checked on each call of the hook, not when the
    // hook is made.
    return [this](const QByteArray& key) {
        // The file fallback is readable by anyone who can read the user's
        // files; derived keys are never deposited there.
        if (!_storage.encryptedAtRest())
            return;
        // Copies the bytes into a new array owned only by the worker, so the worker can wipe its
        // copy without touching the caller's buffer.
        QByteArray copy(key.constData(), key.size());
        // The pool runs one task at a time, so deposits never compete with one another for a key
        // lock. The destructor waits for queued deposits to finish.
        _pool.start([this, copy]() mutable { _deposit(std::move(copy)); });
    };
}

void HSMService::_deposit(QByteArray key)
{
    // The worker's copy is wiped on every path. If getKey finds the id, the key it returns is
    // wiped and nothing is written, though getKey still counts that as an access. An expired entry
    // is removed by getKey and then stored again with a new createdAt.
    crypto::WipeOnExit wipeKey(key);
    try {
        const QString id = depositKeyId(key);
        std::optional<QByteArray> existing = _storage.getKey(id);
        if (existing) {
            crypto::wipe(*existing);
            return;
        }
        _storage.storeKey(id, key);
    } catch (...) {
        // A deposit never reports anything.
    }
}

} // namespace quillora
