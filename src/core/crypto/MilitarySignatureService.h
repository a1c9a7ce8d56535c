#pragma once

#include "core/platform/Clock.h"
#include "core/platform/Random.h"

#include <QByteArray>
#include <QList>
#include <QString>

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

    static QString calculateKeyFingerprint(QByteArrayView publicKey);
    static QString contextText(const QString& signerId, qint64 timestampMillis);

private:
    Random& _random;
    const Clock& _clock;
};

} // namespace quillora
