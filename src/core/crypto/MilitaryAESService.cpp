#include "core/crypto/MilitaryAESService.h"

#include "core/text/LocalizedError.h"

namespace quillora {
namespace {

constexpr qsizetype kBoxOverhead = crypto::kNonceLength + crypto::kMacLength;

// nonce | ciphertext | tag, the order both layers of the cascade use.
QByteArray seal(crypto::Aead aead, QByteArrayView key, const QByteArray& nonce, QByteArrayView plain)
{
    crypto::Sealed s = crypto::aeadEncrypt(aead, key, nonce, plain);
    QByteArray out;
    out.reserve(nonce.size() + s.ciphertext.size() + s.mac.size());
    out.append(nonce).append(s.ciphertext).append(s.mac);
    crypto::wipe(s.ciphertext);
    return out;
}

QByteArray open(crypto::Aead aead, QByteArrayView key, QByteArrayView box)
{
    return crypto::aeadDecrypt(aead, key, box.first(crypto::kNonceLength),
                               box.sliced(crypto::kNonceLength, box.size() - kBoxOverhead),
                               box.last(crypto::kMacLength));
}

} // namespace

QByteArray MilitaryAESService::_chachaKey(QByteArrayView contentKey)
{
    return crypto::base64(contentKey).left(32).toLatin1();
}

QByteArray MilitaryAESService::encryptCascade(QByteArrayView data, QByteArrayView contentKey) const
{
    try {
        if (contentKey.size() != crypto::kKeyLength)
            throw LocalizedError(QStringLiteral("svc_crypto_invalid_key_length"),
                                 {{QStringLiteral("expected"), QString::number(crypto::kKeyLength)},
                                  {QStringLiteral("actual"), QString::number(contentKey.size())}});
        QByteArray inner = seal(crypto::Aead::Aes256Gcm, contentKey, _generateUniqueNonce(), data);
        crypto::WipeOnExit wipeInner(inner);
        return seal(crypto::Aead::ChaCha20Poly1305, _chachaKey(contentKey), _generateUniqueNonce(), inner);
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_military_aes_encryption_failed"));
    }
}

QByteArray MilitaryAESService::decryptCascade(QByteArrayView data, QByteArrayView contentKey) const
{
    try {
        const QByteArray chachaKey = _chachaKey(contentKey);
        if (data.size() < kBoxOverhead)
            throw LocalizedError(QStringLiteral("svc_military_aes_corrupted_military_payload"));
        QByteArray inner = open(crypto::Aead::ChaCha20Poly1305, chachaKey, data);
        crypto::WipeOnExit wipeInner(inner);
        if (inner.size() < kBoxOverhead)
            throw LocalizedError(QStringLiteral("svc_military_aes_corrupted_aes_payload"));
        return open(crypto::Aead::Aes256Gcm, contentKey, inner);
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_military_aes_decryption_failed"));
    }
}

} // namespace quillora
