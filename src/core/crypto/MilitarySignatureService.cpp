/*
 * Signs content with Ed25519 over a context text followed by the content, and verifies such
 * signatures. The context binds the signer id, fixed level names, "v1.0" and the signing time as
 * ISO text, and the signature stores the context's SHA-256. Verification needs a trusted key whose
 * fingerprint matches, a rebuilt context with the same hash, a valid signature and an age under
 * kValidityMillis. The span overloads sign content at the end of a caller buffer by writing the
 * context into the bytes just before it.
 */
#include "core/crypto/MilitarySignatureService.h"

#include "core/codec/IsoTime.h"
#include "core/codec/TimeRange.h"
#include "core/crypto/AESService.h"
#include "core/crypto/Primitives.h"
#include "core/text/LocalizedError.h"

#include <cstring>

namespace quillora {

// Both names are constant whatever level is passed, matching the fixed words in contextText.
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
    // The first 16 digest bytes, two at a time, as 8 upper-case 4-digit hex groups joined by ':';
    // bytes 0x0A 0xBC give the group "0ABC".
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
    // Any change to this text changes every context hash and signed message, so signatures already
    // stored would stop verifying.
    return QStringLiteral("MILITARY_CONTENT|") + signerId + QStringLiteral("|topSecret|classified|v1.0|")
           + codec::IsoTime::fromMicros(timestampMillis * 1000, true).toIsoString();
}

MilitaryKeyPair MilitarySignatureService::generateMilitaryKeyPair() const
{
    try {
        MilitaryKeyPair pair;
        pair.privateSeed = _random.bytes(crypto::kEd25519SeedLength);
        pair.publicKey = crypto::ed25519PublicKey(pair.privateSeed);
        // The signer id is drawn independently of the key: "MIL_" plus the first 20 base64
        // characters of a hash of 32 fresh random bytes.
        pair.signerId = QStringLiteral("MIL_") + crypto::base64(crypto::sha256(_random.bytes(32))).left(20);
        pair.fingerprint = calculateKeyFingerprint(pair.publicKey);
        return pair;
    } catch (...) {
        throw LocalizedError::wrapping(ErrorCategory::Internal, QStringLiteral("svc_military_sig_keygen_failed"));
    }
}

QByteArrayView MilitarySignatureService::_message(const QByteArray& context, QByteArrayView content,
                                                  std::span<char> room, QByteArray& scratch)
{
    // When the room before the content can hold the context, the context is copied to its end so
    // that context and content are adjacent and one view covers both without copying the content;
    // this overwrites those caller bytes. Otherwise both go into scratch, which the caller wipes.
    if (room.size() >= std::size_t(context.size())) {
        char* at = room.data() + room.size() - context.size();
        std::memcpy(at, context.constData(), std::size_t(context.size()));
        return QByteArrayView(at, context.size() + content.size());
    }
    scratch.reserve(context.size() + content.size());
    scratch.append(context).append(content);
    return scratch;
}

MilitarySignature MilitarySignatureService::_sign(QByteArrayView content, std::span<char> room,
                                                  const MilitaryKeyPair& keyPair) const
{
    try {
        MilitarySignature s;
        // The time is read once and used both in the context text and as the stored timestamp.
        s.timestampMillis = _clock.nowMillis();
        const QByteArray context = contextText(keyPair.signerId, s.timestampMillis).toUtf8();
        QByteArray scratch;
        crypto::WipeOnExit wipeScratch(scratch);
        s.signature = crypto::ed25519Sign(keyPair.privateSeed, _message(context, content, room, scratch));
        s.publicKey = keyPair.publicKey;
        s.signerId = keyPair.signerId;
        s.fingerprint = keyPair.fingerprint;
        s.contextHash = crypto::sha256(context);
        return s;
    } catch (...) {
        throw LocalizedError::wrapping(ErrorCategory::Internal, QStringLiteral("svc_military_sig_create_failed"));
    }
}

MilitaryVerificationResult MilitarySignatureService::_verify(QByteArrayView content, std::span<char> room,
                                                             const MilitarySignature& signature,
                                                             const QList<QByteArray>& trustedPublicKeys) const
{
    try {
        if (signature.version != QLatin1String("v1.0"))
            return {false};
        // The time comes from the file: out of range it would overflow the
        // context text's arithmetic and the age below.
        if (!codec::millisInRange(signature.timestampMillis))
            return {false};
        const QByteArray* key = nullptr;
        for (const QByteArray& candidate : trustedPublicKeys) {
            // The first trusted key whose fingerprint matches is used; with no match the result is
            // false.
            if (calculateKeyFingerprint(candidate) == signature.fingerprint) {
                key = &candidate;
                break;
            }
        }
        if (!key)
            return {false};
        const QByteArray context = contextText(signature.signerId, signature.timestampMillis).toUtf8();
        // Rebuilding the context from the stored signer id and time and comparing its hash rejects
        // a signature whose recorded fields were altered.
        if (!crypto::constantTimeEquals(crypto::sha256(context), signature.contextHash))
            return {false};
        QByteArray scratch;
        crypto::WipeOnExit wipeScratch(scratch);
        if (!crypto::ed25519Verify(*key, _message(context, content, room, scratch), signature.signature))
            return {false};
        // A signing time in the future passes; only age counts.
        return {_clock.nowMillis() - signature.timestampMillis < kValidityMillis};
    } catch (...) {
        // Any exception from the checks or the crypto calls counts as a failed verification.
        return {false};
    }
}

MilitarySignature MilitarySignatureService::signMilitaryContent(QByteArrayView content,
                                                                const MilitaryKeyPair& keyPair) const
{
    return _sign(content, {}, keyPair);
}

MilitarySignature MilitarySignatureService::signMilitaryContent(std::span<char> buffer, qsizetype contentAt,
                                                                const MilitaryKeyPair& keyPair) const
{
    // A start outside the buffer becomes a wrapped creation failure; throwing inside the try gives
    // the wrapper its cause.
    if (contentAt < 0 || std::size_t(contentAt) > buffer.size()) {
        try {
            throw LocalizedError::internal(QStringLiteral("svc_crypto_operation_failed"),
                                           {{QStringLiteral("operation"), QStringLiteral("ed25519")}});
        } catch (...) {
            throw LocalizedError::wrapping(QStringLiteral("svc_military_sig_create_failed"));
        }
    }
    // The bytes before contentAt serve as room for the context and may be overwritten.
    return _sign(QByteArrayView(buffer.data() + contentAt, qsizetype(buffer.size()) - contentAt),
                 buffer.first(std::size_t(contentAt)), keyPair);
}

MilitaryVerificationResult MilitarySignatureService::verifyMilitarySignature(
    QByteArrayView content, const MilitarySignature& signature, const QList<QByteArray>& trustedPublicKeys) const
{
    return _verify(content, {}, signature, trustedPublicKeys);
}

MilitaryVerificationResult MilitarySignatureService::verifyMilitarySignature(
    std::span<char> buffer, qsizetype contentAt, const MilitarySignature& signature,
    const QList<QByteArray>& trustedPublicKeys) const
{
    if (contentAt < 0 || std::size_t(contentAt) > buffer.size())
        return {false};
    return _verify(QByteArrayView(buffer.data() + contentAt, qsizetype(buffer.size()) - contentAt),
                   buffer.first(std::size_t(contentAt)), signature, trustedPublicKeys);
}

} // namespace quillora
