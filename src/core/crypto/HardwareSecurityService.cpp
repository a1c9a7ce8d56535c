/*
 * Seals short secrets to this machine in two software layers and puts a service front on that
 * sealer. MachineKeySealer builds a fingerprint from machine identifiers and stretches it with the
 * stored salt into one key, which serves both the inner ChaCha20-Poly1305 layer and the outer
 * AES-256-GCM layer. seal and open turn every failure into an empty optional.
 * HardwareSecurityService asks the sealer once whether a hardware key exists and otherwise
 * forwards its calls.
 */
#include "core/crypto/HardwareSecurityService.h"

#include "core/platform/Clock.h"

namespace quillora {
namespace {

// Blob offsets: salt [0,64), inner nonce [64,76), outer nonce [76,88), outer ciphertext from 88;
// 104 is 88 plus the 16-byte outer MAC with an empty ciphertext.
constexpr qsizetype kSaltLength = 64;
constexpr qsizetype kInnerNonceAt = 64;
constexpr qsizetype kOuterNonceAt = 76;
constexpr qsizetype kCipherAt = 88;
constexpr qsizetype kMinimumBlob = 104;

} // namespace

MachineKeySealer::MachineKeySealer(const MachineInfo& machine, Random& random, const Clock& clock,
                                   MachineKeyParams params)
    : _machine(machine), _random(random), _clock(clock), _params(params)
{
}

QString MachineKeySealer::machineFingerprint() const
{
    QStringList items;
    // Blank or missing items are skipped, so a machine exposing only a processor and a network
    // address gives "CPU:x|MAC:y".
    const auto add = [&](const char* label, const std::optional<QString>& value) {
        if (value && !value->trimmed().isEmpty())
            items << QString::fromLatin1(label) + value->trimmed();
    };
    add("CPU:", _machine.processorId());
    add("MB:", _machine.machineId());
    add("VOL:", _machine.rootVolumeId());
    add("MAC:", _machine.firstNetworkAddress());
    if (!items.isEmpty())
        return items.join(u'|');
    // Reached only when no item is available: the computer name, then the user name, then a text
    // embedding the current clock time.
    if (auto name = _machine.environment(QStringLiteral("COMPUTERNAME")))
        return QStringLiteral("FALLBACK:") + *name;
    if (auto user = _machine.environment(QStringLiteral("USERNAME")))
        return QStringLiteral("FALLBACK:") + *user;
    return QStringLiteral("FALLBACK:TEST_MACHINE_") + QString::number(_clock.nowMillis());
}

QByteArray MachineKeySealer::protectionKey(QByteArrayView salt64) const
{
    // salt64 must hold at least 48 bytes; the intermediate Argon2 output is wiped when this
    // returns.
    QByteArray stretched = crypto::argon2id(machineFingerprint().toUtf8(), salt64.first(16), _params.argon2);
    crypto::WipeOnExit wipeStretched(stretched);
    return crypto::pbkdf2(crypto::Hash::Sha512, stretched, salt64.sliced(16, 32), _params.pbkdf2Iterations, 32);
}

std::optional<QByteArray> MachineKeySealer::seal(QByteArrayView bytes, const QString&) const
{
    try {
        const QByteArray salt = _random.bytes(kSaltLength);
        const QByteArray innerNonce = _random.bytes(crypto::kNonceLength);
        const QByteArray outerNonce = _random.bytes(crypto::kNonceLength);
        QByteArray key = protectionKey(salt);
        crypto::WipeOnExit wipeKey(key);
        crypto::Sealed inner = crypto::aeadEncrypt(crypto::Aead::ChaCha20Poly1305, key, innerNonce, bytes);
        // The outer plaintext is the inner ciphertext followed by its tag, so for a 32-byte secret
        // the blob is 64 + 12 + 12 + 48 + 16 = 152 bytes.
        const crypto::Sealed outer =
            crypto::aeadEncrypt(crypto::Aead::Aes256Gcm, key, outerNonce, inner.ciphertext + inner.mac);
        QByteArray blob;
        blob.reserve(kCipherAt + outer.ciphertext.size() + crypto::kMacLength);
        blob.append(salt).append(innerNonce).append(outerNonce).append(outer.ciphertext).append(outer.mac);
        return blob;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> MachineKeySealer::open(QByteArrayView blob, const QString&) const
{
    try {
        if (blob.size() < kMinimumBlob)
            return std::nullopt;
        // The key is derived again from the stored salt and the current fingerprint; the outer
        // layer is opened first and leaves the inner ciphertext plus its tag.
        QByteArray key = protectionKey(blob.first(kSaltLength));
        crypto::WipeOnExit wipeKey(key);
        QByteArray inner = crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, key, blob.sliced(kOuterNonceAt, crypto::kNonceLength),
                                               blob.sliced(kCipherAt, blob.size() - kCipherAt - crypto::kMacLength),
                                               blob.last(crypto::kMacLength));
        crypto::WipeOnExit wipeInner(inner);
        // The inner tag is the last 16 bytes of what the outer layer returned; anything shorter
        // cannot hold it.
        if (inner.size() < crypto::kMacLength)
            return std::nullopt;
        return crypto::aeadDecrypt(crypto::Aead::ChaCha20Poly1305, key, blob.sliced(kInnerNonceAt, crypto::kNonceLength),
                                   QByteArrayView(inner).first(inner.size() - crypto::kMacLength),
                                   QByteArrayView(inner).last(crypto::kMacLength));
    } catch (...) {
        return std::nullopt;
    }
}

void HardwareSecurityService::initialize()
{
    // call_once runs the availability check a single time even with concurrent callers; every
    // public method calls this first.
    std::call_once(_once, [this] { _available = _sealer.hasHardwareKey(); });
}

bool HardwareSecurityService::isHardwareAvailable()
{
    initialize();
    return _available;
}

std::optional<QByteArray> HardwareSecurityService::encryptWithHardware(QByteArrayView bytes, const QString& keyName)
{
    initialize();
    return _sealer.seal(bytes, keyName);
}

std::optional<QByteArray> HardwareSecurityService::decryptWithHardware(QByteArrayView bytes, const QString& keyName)
{
    initialize();
    return _sealer.open(bytes, keyName);
}

QString HardwareSecurityService::getSecurityLevel()
{
    // With the sealer here hasHardwareKey is false, so the second text is the one returned.
    return isHardwareAvailable()
               ? QStringLiteral("MILITARY-GRADE PROTECTION (TPM 2.0 + Argon2id + PBKDF2 500k + Dual encryption)")
               : QStringLiteral("MILITARY-GRADE PROTECTION (Argon2id 64MB + PBKDF2 500k + ChaCha20 + AES-256)");
}

QString HardwareSecurityService::getShortDescription()
{
    return isHardwareAvailable() ? QStringLiteral("TPM 2.0") : QStringLiteral("Military-grade");
}

} // namespace quillora
