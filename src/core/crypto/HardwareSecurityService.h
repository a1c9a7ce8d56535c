#pragma once

#include "core/crypto/Primitives.h"
#include "core/platform/MachineInfo.h"
#include "core/platform/Random.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

namespace quillora {

class Clock;

// How the protection key is stretched. The defaults are the format's; others
// are for tests only.
struct MachineKeyParams {
    crypto::Argon2Params argon2{.iterations = 4, .memoryKiB = 65536, .lanes = 4, .outputLength = 32, .threads = 0};
    int pbkdf2Iterations = 500000;
};

// Binds a short secret (a key) to this machine: a key derived from the
// machine fingerprint seals it with ChaCha20-Poly1305 and then AES-256-GCM.
// Blob: salt (64) | inner nonce (12) | outer nonce (12) | AES ciphertext
// (k + 16) | AES MAC (16), 120 + k bytes. This system has no TPM and no
// DPAPI, so there is no hardware key and the two software layers are all there is.
class MachineKeySealer {
public:
    MachineKeySealer(const MachineInfo& machine, Random& random, const Clock& clock, MachineKeyParams params = {});

    bool hasHardwareKey() const { return false; }
    // The key name is the format's and does not enter the blob.
    std::optional<QByteArray> seal(QByteArrayView bytes, const QString& keyName) const;
    std::optional<QByteArray> open(QByteArrayView blob, const QString& keyName) const;

    // "CPU:..|MB:..|VOL:..|MAC:.." from the items available, else the fallback.
    QString machineFingerprint() const;
    // Argon2id over the fingerprint with salt[0..16], then PBKDF2-HMAC-SHA-512
    // over that with salt[16..48]; salt[48..64] is unused.
    QByteArray protectionKey(QByteArrayView salt64) const;

private:
    const MachineInfo& _machine;
    Random& _random;
    const Clock& _clock;
    MachineKeyParams _params;
};

// The front the rest of the program uses. Never throws.
class HardwareSecurityService {
public:
    explicit HardwareSecurityService(MachineKeySealer& sealer) : _sealer(sealer) {}

    void initialize();
    bool isHardwareAvailable();
    std::optional<QByteArray> encryptWithHardware(QByteArrayView bytes, const QString& keyName);
    std::optional<QByteArray> decryptWithHardware(QByteArrayView bytes, const QString& keyName);
    QString getSecurityLevel();
    QString getShortDescription();

private:
    MachineKeySealer& _sealer;
    std::once_flag _once;
    bool _available = false;
};

} // namespace quillora
