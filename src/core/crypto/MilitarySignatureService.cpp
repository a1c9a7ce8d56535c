#include "core/crypto/MilitarySignatureService.h"

#include "core/codec/IsoTime.h"
#include "core/crypto/AESService.h"
#include "core/crypto/Primitives.h"
#include "core/text/LocalizedError.h"

namespace quillora {

QString militarySecurityLevelName(MilitarySecurityLevel)
{
    return QStringLiteral("topSecret");
}

QString militaryKeyLevelName(MilitaryKeyLevel)
{
    return QStringLiteral("classified");
}

QString MilitarySignatureService::calculateKeyFingerprint(QByteArrayView publicKey)
{
    const QByteArray digest = crypto::sha256(publicKey);
    QStringList groups;
    for (int i = 0; i < 16; i += 2) {
        const unsigned value = (static_cast<unsigned char>(digest[i]) << 8) | static_cast<unsigned char>(digest[i + 1]);
        groups << QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
    }
    return groups.join(u':');
}

QString MilitarySignatureService::contextText(const QString& signerId, qint64 timestampMillis)
{
    return QStringLiteral("MILITARY_CONTENT|") + signerId + QStringLiteral("|topSecret|classified|v1.0|")
           + codec::IsoTime::fromMicros(timestampMillis * 1000, true).toIsoString();
}

MilitaryKeyPair MilitarySignatureService::generateMilitaryKeyPair() const
{
    try {
        MilitaryKeyPair pair;
        pair.privateSeed = _random.bytes(crypto::kEd25519SeedLength);
        pair.publicKey = crypto::ed25519PublicKey(pair.privateSeed);
        pair.signerId = QStringLiteral("MIL_") + crypto::base64(crypto::sha256(_random.bytes(32))).left(20);
        pair.fingerprint = calculateKeyFingerprint(pair.publicKey);
        return pair;
    } catch (...) {
        throw LocalizedError(QStringLiteral("svc_military_sig_keygen_failed"),
                             {{QStringLiteral("error"), currentErrorText()}});
    }
}

MilitarySignature MilitarySignatureService::signMilitaryContent(QByteArrayView content,
                                                                const MilitaryKeyPair& keyPair) const
{
    try {
        MilitarySignature s;
        s.timestampMillis = _clock.nowMillis();
        const QByteArray context = contextText(keyPair.signerId, s.timestampMillis).toUtf8();
        QByteArray message = context + content.toByteArray();
        crypto::WipeOnExit wipeMessage(message);
        s.signature = crypto::ed25519Sign(keyPair.privateSeed, message);
        s.publicKey = keyPair.publicKey;
        s.signerId = keyPair.signerId;
        s.fingerprint = keyPair.fingerprint;
        s.contextHash = crypto::sha256(context);
        return s;
    } catch (...) {
        throw LocalizedError(QStringLiteral("svc_military_sig_create_failed"),
                             {{QStringLiteral("error"), currentErrorText()}});
    }
}

MilitaryVerificationResult MilitarySignatureService::verifyMilitarySignature(
    QByteArrayView content, const MilitarySignature& signature, const QList<QByteArray>& trustedPublicKeys) const
{
    try {
        if (signature.version != QLatin1String("v1.0"))
            return {false};
        const QByteArray* key = nullptr;
        for (const QByteArray& candidate : trustedPublicKeys) {
            if (calculateKeyFingerprint(candidate) == signature.fingerprint) {
                key = &candidate;
                break;
            }
        }
        if (!key)
            return {false};
        const QByteArray context = contextText(signature.signerId, signature.timestampMillis).toUtf8();
        if (!crypto::constantTimeEquals(crypto::sha256(context), signature.contextHash))
            return {false};
        QByteArray message = context + content.toByteArray();
        crypto::WipeOnExit wipeMessage(message);
        if (!crypto::ed25519Verify(*key, message, signature.signature))
            return {false};
        // A signing time in the future passes; only age counts.
        return {_clock.nowMillis() - signature.timestampMillis < kValidityMillis};
    } catch (...) {
        return {false};
    }
}

} // namespace quillora
