#pragma once

#include "core/platform/Clock.h"
#include "core/platform/Random.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <span>

namespace quillora {

enum class MilitarySecurityLevel { topSecret };
enum class MilitaryKeyLevel { classified };

QString militarySecurityLevelName(MilitarySecurityLevel level);
QString militaryKeyLevelName(MilitaryKeyLevel level);

// A fresh Ed25519 pair for one container. The private seed never leaves memory.
struct MilitaryKeyPair {
    QByteArray privateSeed;  // 32 bytes
    QByteArray publicKey;    // 32 bytes
    QString signerId;        // "MIL_" + 20 base64 characters
    QString fingerprint;     // "1A2B:3C4D:..." (39 characters)
    MilitaryKeyLevel keyLevel = MilitaryKeyLevel::classified;
};

struct MilitarySignature {
    QByteArray signature;  // 64 bytes
    QByteArray publicKey;
    QString signerId;
    QString fingerprint;
    MilitarySecurityLevel securityLevel = MilitarySecurityLevel::topSecret;
    MilitaryKeyLevel keyLevel = MilitaryKeyLevel::classified;
    QString algorithm = QStringLiteral("Ed25519");
    QString version = QStringLiteral("v1.0");
    qint64 timestampMillis = 0;  // signing time, UTC milliseconds since the epoch
    QByteArray contextHash;      // SHA-256 of the context text
};

struct MilitaryVerificationResult {
    bool isValid = false;
};

// Ed25519 over "MILITARY_CONTENT|id|topSecret|classified|v1.0|time" followed by
// the content; a signature is valid for 30 days after signing.
class MilitarySignatureService {
public:
    static constexpr qint64 kValidityMillis = 30LL * 86400 * 1000;

    MilitarySignatureService(Random& random, const Clock& clock) : _random(random), _clock(clock) {}

    // Throws "svc_military_sig_keygen_failed" with {error}.
    MilitaryKeyPair generateMilitaryKeyPair() const;
    // Throws "svc_military_sig_create_failed" with {error}.
    MilitarySignature signMilitaryContent(QByteArrayView content, const MilitaryKeyPair& keyPair) const;
    // Never throws.
    MilitaryVerificationResult verifyMilitarySignature(QByteArrayView content, const MilitarySignature& signature,
                                                       const QList<QByteArray>& trustedPublicKeys) const;

    // The same for content that has free room in front of it: the content is
    // buffer[contentAt, end), and the bytes before it may be overwritten.
    // Pure Ed25519 reads its message twice and OpenSSL takes it only in one
    // piece, so the context text cannot be fed separately; it is laid into the
    // room right before the content instead of copying both into a new
    // message. With less room than the context text they are copied after
    // all. The signed bytes, and so the signature, are the same either way.
    MilitarySignature signMilitaryContent(std::span<char> buffer, qsizetype contentAt,
                                          const MilitaryKeyPair& keyPair) const;
    MilitaryVerificationResult verifyMilitarySignature(std::span<char> buffer, qsizetype contentAt,
                                                       const MilitarySignature& signature,
                                                       const QList<QByteArray>& trustedPublicKeys) const;
    // Room that always holds the context text of a key pair made here.
    static constexpr qsizetype kContextRoom = 128;

    static QString calculateKeyFingerprint(QByteArrayView publicKey);
    static QString contextText(const QString& signerId, qint64 timestampMillis);

private:
    // context | content as one view: laid into `room` (the bytes right before
    // the content) when it fits, else copied into `scratch`.
    static QByteArrayView _message(const QByteArray& context, QByteArrayView content, std::span<char> room,
                                   QByteArray& scratch);
    MilitarySignature _sign(QByteArrayView content, std::span<char> room, const MilitaryKeyPair& keyPair) const;
    MilitaryVerificationResult _verify(QByteArrayView content, std::span<char> room, const MilitarySignature& signature,
                                       const QList<QByteArray>& trustedPublicKeys) const;

    Random& _random;
    const Clock& _clock;
};

} // namespace quillora
