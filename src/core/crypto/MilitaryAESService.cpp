#include "core/crypto/MilitaryAESService.h"

#include "core/text/LocalizedError.h"

namespace quillora {
namespace {

constexpr qsizetype kBoxOverhead = crypto::kNonceLength + crypto::kMacLength;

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
        // Built in place in one buffer: outer nonce | [inner nonce | AES
        // ciphertext | AES MAC], the bracket then encrypted in place by
        // ChaCha20-Poly1305, | outer tag.
        const qsizetype n = data.size();
        QByteArray out(n + 2 * kBoxOverhead, Qt::Uninitialized);
        char* outerNonce = out.data();
        char* inner = outerNonce + crypto::kNonceLength;
        char* innerCipher = inner + crypto::kNonceLength;
        char* innerMac = innerCipher + n;
        char* outerTag = innerMac + crypto::kMacLength;
        random().fill(reinterpret_cast<std::uint8_t*>(inner), crypto::kNonceLength);
        crypto::aeadEncryptInto(crypto::Aead::Aes256Gcm, contentKey, QByteArrayView(inner, crypto::kNonceLength), data,
                                {}, innerCipher, innerMac);
        random().fill(reinterpret_cast<std::uint8_t*>(outerNonce), crypto::kNonceLength);
        const QByteArrayView innerBox(inner, n + kBoxOverhead);
        crypto::aeadEncryptInto(crypto::Aead::ChaCha20Poly1305, _chachaKey(contentKey),
                                QByteArrayView(outerNonce, crypto::kNonceLength), innerBox, {}, inner, outerTag);
        return out;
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
        // The inner box is still ciphertext; nothing in it needs wiping.
        const QByteArray inner = open(crypto::Aead::ChaCha20Poly1305, chachaKey, data);
        if (inner.size() < kBoxOverhead)
            throw LocalizedError(QStringLiteral("svc_military_aes_corrupted_aes_payload"));
        return open(crypto::Aead::Aes256Gcm, contentKey, inner);
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_military_aes_decryption_failed"));
    }
}

} // namespace quillora
