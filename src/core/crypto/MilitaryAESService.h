#pragma once

#include "core/crypto/AESService.h"

namespace quillora {

// The strongest payload mode: AES-256-GCM, then ChaCha20-Poly1305 over the
// whole AES result. Output: outer nonce (12) | outer ciphertext (n + 28) |
// outer tag (16), where the inner box is nonce | ciphertext | MAC.
class MilitaryAESService : public AESService {
public:
    using AESService::AESService;

    // Throws "svc_military_aes_encryption_failed" with the cause.
    QByteArray encryptCascade(QByteArrayView data, QByteArrayView contentKey) const;
    // Throws "svc_military_aes_decryption_failed" with the cause.
    QByteArray decryptCascade(QByteArrayView data, QByteArrayView contentKey) const;

    // The cascade built and opened where it lies, for payloads too large to
    // hold twice. Encryption: `out` is kCascadeHead bytes of room (the two
    // nonces), the plaintext, then kCascadeTail bytes of room (the two tags);
    // afterwards it holds the cascade output. Decryption returns where the
    // plaintext now lies inside `data`; on failure no plaintext is left there.
    static constexpr qsizetype kCascadeHead = 2 * crypto::kNonceLength;
    static constexpr qsizetype kCascadeTail = 2 * crypto::kMacLength;
    void encryptCascadeInPlace(std::span<char> out, QByteArrayView contentKey) const;
    std::span<char> decryptCascadeInPlace(std::span<char> data, QByteArrayView contentKey) const;

    // The first 32 characters of the content key's base64 text, as ASCII
    // bytes. Weaker than the key itself (192 bits), but files depend on it.
    static QByteArray chachaKey(QByteArrayView contentKey);

private:
    // Seals `data` into out[24, 24 + n) with the layout around it; `data`
    // may already lie there.
    void _sealCascade(QByteArrayView data, QByteArrayView contentKey, char* out) const;
};

} // namespace quillora
