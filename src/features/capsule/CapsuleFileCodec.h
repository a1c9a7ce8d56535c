#pragma once

#include "core/codec/CompactJson.h"
#include "core/crypto/AESService.h"
#include "core/trust/GeoTrust.h"
#include "core/trust/TimeTrust.h"
#include "features/capsule/CapsuleTypes.h"

#include <functional>
#include <memory>

namespace quillora {

class Clock;
class PositionSource;
class Random;

// What the capsule codec takes from outside, so tests can fix the random
// bytes, the clock, the trusted time and the position.
struct CapsuleCodecServices {
    CapsuleCodecServices(Random& random_, const Clock& clock_, TrustedTimeSource& trustedTime_,
                         PositionSource& position_)
        : random(random_), clock(clock_), trustedTime(trustedTime_), position(position_)
    {
    }
    Random& random;
    const Clock& clock;
    TrustedTimeSource& trustedTime;
    PositionSource& position;
    // Read at each use; strict when unset or when reading fails.
    std::function<TimeTrustProfile()> timeTrustProfile;
    std::function<GeoTrustThresholds()> geoThresholds;
    crypto::Argon2Params argon2{};  // the format's; cheaper ones only in tests
};

namespace capsule {
inline constexpr char kMagic[] = "QZCAPS1";
inline constexpr char kPayloadMagic[] = "QZCPLD1";
inline constexpr int kMaxImages = 5;
inline constexpr qsizetype kMaxNameBytes = 0xFFFF;
inline constexpr qint64 kMaxAttachmentBytes = 0xFFFFFFFFLL;
inline constexpr int kMaxAttachmentCount = 0xFFFF;

// The key of the visual condition: the first five images' fingerprints
// ("visual_v1") or raw bytes (any other mode), then the salt, through
// SHA-512, first 32 bytes. Unreadable image files raise "svc_io_read_failed".
QByteArray visualConditionKey(const QString& mode, const QStringList& imagePaths, QByteArrayView salt);

// The capsule id: 12 characters of [a-z0-9] drawn uniformly, "_", the
// milliseconds since 1970.
QString makeCapsuleId(Random& random, qint64 nowMillis);
} // namespace capsule

// Turns the parts of a capsule into the bytes of a ".qzcaps" file and back.
// Only the password and the images are secrets: the time and place keys are
// rebuilt from values in the header, so those conditions are enforced by
// this reader, not by the cryptography.
// Works on whole byte arrays in memory; writes nothing to disk.
class CapsuleFileCodec {
public:
    explicit CapsuleFileCodec(CapsuleCodecServices services);
    ~CapsuleFileCodec();

    QByteArray buildEncryptedFileBytes(const QList<CapsuleAttachment>& attachments, const QString& id,
                                       const QString& title, const codec::IsoTime& createdAt,
                                       const QString& message, const CapsuleProtection& protection,
                                       const QString& recipientInstruction, bool showUnlockTimer,
                                       const CapsuleVisualIdentity& visualIdentity) const;

    // Takes the bytes by value so the caller can hand over its copy: the
    // file is released as soon as the body is decrypted.
    CapsuleOpenResult openEncryptedFileBytes(QByteArray bytes, const CapsuleOpenInputs& inputs) const;

    // Nothing when the bytes do not begin with a capsule header line; the
    // first line with its line feed is enough.
    static std::optional<CapsulePublicHeader> readPublicHeader(QByteArrayView bytes);

private:
    CapsuleOpenResult _open(QByteArray& bytes, const CapsuleOpenInputs& inputs) const;
    // Each gives the content key of its envelope or raises the condition's refusal.
    QByteArray _openPassword(const codec::Json& envelope, const CapsuleOpenInputs& inputs) const;
    QByteArray _openTime(const codec::Json& envelope) const;
    QByteArray _openImage(const codec::Json& envelope, const CapsuleOpenInputs& inputs) const;
    QByteArray _openGeo(const codec::Json& envelope, const CapsuleOpenInputs& inputs) const;
    CapsuleOpenResult _decryptBody(QByteArray& bytes, qsizetype bodyOffset, const QByteArray& contentKey,
                                   int mask, int op) const;

    CapsuleCodecServices _services;
    std::unique_ptr<AESService> _aes;
};

} // namespace quillora
