/*
 * Builds the two-layer cascade: AES-256-GCM under the content key, then ChaCha20-Poly1305 over the
 * whole AES box under a key taken from the content key's base64 text. _sealCascade writes both
 * layers into one buffer, so the copying and in-place encryptors differ only in where the
 * plaintext starts. Decryption peels the outer layer in place, then the inner one, and the copying
 * form opens a copy and trims it.
 */
#include "core/crypto/MilitaryAESService.h"

#include "core/text/LocalizedError.h"

namespace quillora {
namespace {

constexpr qsizetype kBoxOverhead = crypto::kNonceLength + crypto::kMacLength;

// Opens nonce | ciphertext | MAC where it lies; returns the plaintext's place.
std::span<char> openInPlace(crypto::Aead aead, QByteArrayView key, std::span<char> box)
{
    // Callers check box.size() >= kBoxOverhead first; the plaintext lands where the ciphertext
    // was, 12 bytes into the box.
    const qsizetype n = qsizetype(box.size()) - kBoxOverhead;
    char* body = box.data() + crypto::kNonceLength;
    crypto::aeadDecryptInto(aead, key, QByteArrayView(box.data(), crypto::kNonceLength), QByteArrayView(body, n),
                            QByteArrayView(body + n, crypto::kMacLength), {}, body);
    return {body, std::size_t(n)};
}

void checkKeyLength(QByteArrayView contentKey)
{
    // A wrong length is reported as an internal error with the expected and actual sizes.
    if (contentKey.size() != crypto::kKeyLength)
        throw LocalizedError::internal(QStringLiteral("svc_crypto_invalid_key_length"),
                                       {{QStringLiteral("expected"), QString::number(crypto::kKeyLength)},
                                        {QStringLiteral("actual"), QString::number(contentKey.size())}});
}

} // namespace

QByteArray MilitaryAESService::chachaKey(QByteArrayView contentKey)
{
    return crypto::base64(contentKey).left(32).toLatin1();
}

void MilitaryAESService::_sealCascade(QByteArrayView data, QByteArrayView contentKey, char* out) const
{
    checkKeyLength(contentKey);
    // One buffer: outer nonce | [inner nonce | AES ciphertext | AES MAC], the
    // bracket then encrypted in place by ChaCha20-Poly1305, | outer tag. The
    // inner nonce is drawn first.
    const qsizetype n = data.size();
    // For n = 10: outer nonce [0,12), inner nonce [12,24), AES ciphertext [24,34), AES MAC
    // [34,50), outer tag [50,66), and 66 = 10 + kCascadeHead + kCascadeTail.
    char* outerNonce = out;
    char* inner = outerNonce + crypto::kNonceLength;
    char* innerCipher = inner + crypto::kNonceLength;
    char* innerMac = innerCipher + n;
    char* outerTag = innerMac + crypto::kMacLength;
    random().fill(reinterpret_cast<std::uint8_t*>(inner), crypto::kNonceLength);
    crypto::aeadEncryptInto(crypto::Aead::Aes256Gcm, contentKey, QByteArrayView(inner, crypto::kNonceLength), data, {},
                            innerCipher, innerMac);
    random().fill(reinterpret_cast<std::uint8_t*>(outerNonce), crypto::kNonceLength);
    // The ChaCha pass encrypts the whole inner box [12, 12 + n + 28) over itself and writes its
    // tag after it.
    const QByteArrayView innerBox(inner, n + kBoxOverhead);
    crypto::aeadEncryptInto(crypto::Aead::ChaCha20Poly1305, chachaKey(contentKey),
                            QByteArrayView(outerNonce, crypto::kNonceLength), innerBox, {}, inner, outerTag);
}

QByteArray MilitaryAESService::encryptCascade(QByteArrayView data, QByteArrayView contentKey) const
{
    try {
        QByteArray out(data.size() + kCascadeHead + kCascadeTail, Qt::Uninitialized);
        _sealCascade(data, contentKey, out.data());
        return out;
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_military_aes_encryption_failed"));
    }
}

void MilitaryAESService::encryptCascadeInPlace(std::span<char> out, QByteArrayView contentKey) const
{
    try {
        // A buffer without room for both nonces and both tags is refused; the plaintext length is
        // whatever remains between them.
        if (out.size() < std::size_t(kCascadeHead + kCascadeTail))
            throw LocalizedError::internal(QStringLiteral("svc_military_aes_corrupted_military_payload"));
        const qsizetype n = qsizetype(out.size()) - kCascadeHead - kCascadeTail;
        _sealCascade(QByteArrayView(out.data() + kCascadeHead, n), contentKey, out.data());
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_military_aes_encryption_failed"));
    }
}

std::span<char> MilitaryAESService::decryptCascadeInPlace(std::span<char> data, QByteArrayView contentKey) const
{
    try {
        const QByteArray outerKey = chachaKey(contentKey);
        if (data.size() < std::size_t(kBoxOverhead))
            throw LocalizedError::damaged(QStringLiteral("svc_military_aes_corrupted_military_payload"));
        // The inner box is still ciphertext; nothing in it needs wiping.
        const std::span<char> inner = openInPlace(crypto::Aead::ChaCha20Poly1305, outerKey, data);
        // The decrypted outer layer must still hold an AES nonce and MAC, else it is reported as
        // damage.
        if (inner.size() < std::size_t(kBoxOverhead))
            throw LocalizedError::damaged(QStringLiteral("svc_military_aes_corrupted_aes_payload"));
        return openInPlace(crypto::Aead::Aes256Gcm, contentKey, inner);
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_military_aes_decryption_failed"));
    }
}

QByteArray MilitaryAESService::decryptCascade(QByteArrayView data, QByteArrayView contentKey) const
{
    // A working copy opened in place, then trimmed to the plaintext: the
    // caller's bytes stay as they are and only one new buffer is made.
    QByteArray work = data.toByteArray();
    const std::span<char> plain = decryptCascadeInPlace({work.data(), std::size_t(work.size())}, contentKey);
    // at is 24 for a well-formed cascade; truncating first and then removing the head leaves only
    // the plaintext in work.
    const qsizetype at = plain.data() - work.data();
    work.truncate(at + qsizetype(plain.size()));
    work.remove(0, at);
    return work;
}

} // namespace quillora
