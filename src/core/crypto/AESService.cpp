/*
 * Implements the SecretBox flat form and AESService's key derivation and AES-256-GCM sealing, in
 * copying and in-place variants. Each public operation runs inside a try block whose catch calls
 * _rethrowWrapped, so callers see one localized key per operation carrying the cause's category.
 * The in-place forms share _sealFlat, which writes nonce, MAC and ciphertext into one buffer. A
 * successful derivation hands the key to the deposit hook once the key is computed.
 */
#include "core/crypto/AESService.h"

#include "core/text/LocalizedError.h"


namespace quillora {
namespace {

// Anything under nonce plus MAC is refused as damage; exactly that length is an empty ciphertext
// and passes.
void requireFlatBox(qsizetype size)
{
    if (size < crypto::kNonceLength + crypto::kMacLength)
        throw LocalizedError::damaged(QStringLiteral("svc_aes_secret_box_too_short"),
                                      {{QStringLiteral("length"), QString::number(size)}});
}

} // namespace

QByteArray SecretBox::toFlat() const
{
    QByteArray out;
    out.reserve(nonce.size() + mac.size() + cipherText.size());
    out.append(nonce).append(mac).append(cipherText);
    return out;
}

SecretBox SecretBox::fromFlat(QByteArrayView flat)
{
    constexpr qsizetype head = crypto::kNonceLength + crypto::kMacLength;
    requireFlatBox(flat.size());
    // Fields go in declaration order (nonce, cipherText, mac), so the second argument is the tail
    // from byte 28 and the third is the 16 bytes after the nonce.
    return SecretBox{flat.first(crypto::kNonceLength).toByteArray(),
                     flat.sliced(head).toByteArray(),
                     flat.sliced(crypto::kNonceLength, crypto::kMacLength).toByteArray()};
}

AESService::AESService(Random& random, KeyDepositHook deposit)
    : _random(random), _depositHook(std::move(deposit))
{
}

AESService::AESService(Random& random, const crypto::Argon2Params& params, KeyDepositHook deposit)
    : _random(random), _hasher(params), _depositHook(std::move(deposit))
{
}

void AESService::_rethrowWrapped(const QString& key)
{
    // Rethrows the exception in flight, so this is only valid inside a catch block; a
    // LocalizedError keeps its category, anything else becomes Internal.
    try {
        throw;
    } catch (const LocalizedError& e) {
        throw LocalizedError::wrapping(e.category(), key);
    } catch (...) {
        throw LocalizedError::wrapping(ErrorCategory::Internal, key);
    }
}

QByteArray AESService::deriveKeyFromPassword(const QString& password, const std::optional<QByteArray>& salt) const
{
    QByteArray key;
    try {
        if (password.isEmpty())
            throw LocalizedError::refused(QStringLiteral("svc_pbkdf2_password_must_not_be_empty"));
        const QByteArray usedSalt = salt ? *salt : generateSecureSalt();
        key = _hasher.hashPassword(password, usedSalt);
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_aes_error_deriving_key"));
    }
    // Runs only after a derivation succeeded, since a failure leaves through the rethrow above.
    _deposit(key);
    return key;
}

void AESService::_deposit(const QByteArray& key) const
{
    if (!_depositHook)
        return;
    try {
        _depositHook(key);
    } catch (...) {
        // A deposit is a best-effort extra; the caller already has its key.
    }
}

SecretBox AESService::encrypt(QByteArrayView data, QByteArrayView key) const
{
    try {
        if (data.isEmpty())
            throw LocalizedError::usage(QStringLiteral("svc_aes_encryption_input_data_empty"));
        SecretBox box;
        // A new random nonce on each call, so sealing the same data twice gives different boxes.
        box.nonce = generateUniqueNonce();
        crypto::Sealed sealed = crypto::aeadEncrypt(crypto::Aead::Aes256Gcm, key, box.nonce, data);
        box.cipherText = std::move(sealed.ciphertext);
        box.mac = std::move(sealed.mac);
        return box;
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_aes_data_encryption_failed"));
    }
}

void AESService::_sealFlat(QByteArrayView data, QByteArrayView key, char* flat) const
{
    if (data.isEmpty())
        throw LocalizedError::usage(QStringLiteral("svc_aes_encryption_input_data_empty"));
    // The nonce is drawn straight into its slot; the ciphertext goes to flat + kFlatHead and the
    // MAC into the 16 bytes between them.
    _random.fill(reinterpret_cast<std::uint8_t*>(flat), crypto::kNonceLength);
    crypto::aeadEncryptInto(crypto::Aead::Aes256Gcm, key, QByteArrayView(flat, crypto::kNonceLength), data, {},
                            flat + kFlatHead, flat + crypto::kNonceLength);
}

QByteArray AESService::encryptToFlat(QByteArrayView data, QByteArrayView key) const
{
    try {
        // One buffer in its final layout: nonce | MAC | ciphertext.
        QByteArray flat(kFlatHead + data.size(), Qt::Uninitialized);
        _sealFlat(data, key, flat.data());
        return flat;
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_aes_data_encryption_failed"));
    }
}

void AESService::encryptFlatInPlace(std::span<char> flat, QByteArrayView key) const
{
    try {
        // Shorter than the head is a usage error; exactly kFlatHead leaves an empty plaintext,
        // which _sealFlat refuses the same way.
        if (flat.size() < std::size_t(kFlatHead))
            throw LocalizedError::usage(QStringLiteral("svc_aes_encryption_input_data_empty"));
        _sealFlat(QByteArrayView(flat.data() + kFlatHead, qsizetype(flat.size()) - kFlatHead), key, flat.data());
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_aes_data_encryption_failed"));
    }
}

std::span<char> AESService::decryptFlatInPlace(std::span<char> flat, QByteArrayView key) const
{
    try {
        requireFlatBox(qsizetype(flat.size()));
        // Decryption writes the plaintext over the ciphertext, so the returned span is the
        // caller's own memory from byte 28.
        const std::span<char> body = flat.subspan(kFlatHead);
        crypto::aeadDecryptInto(crypto::Aead::Aes256Gcm, key, QByteArrayView(flat.data(), crypto::kNonceLength),
                                QByteArrayView(body.data(), qsizetype(body.size())),
                                QByteArrayView(flat.data() + crypto::kNonceLength, crypto::kMacLength), {},
                                body.data());
        return body;
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_aes_data_decryption_failed"));
    }
}

QByteArray AESService::decrypt(const SecretBox& box, QByteArrayView key) const
{
    try {
        return crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, key, box.nonce, box.cipherText, box.mac);
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_aes_data_decryption_failed"));
    }
}

QByteArray AESService::decryptFlat(QByteArrayView flat, QByteArrayView key) const
{
    try {
        // Opened straight from the caller's bytes: no box is copied out first.
        requireFlatBox(flat.size());
        return crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, key, flat.first(crypto::kNonceLength),
                                   flat.sliced(kFlatHead), flat.sliced(crypto::kNonceLength, crypto::kMacLength));
    } catch (...) {
        _rethrowWrapped(QStringLiteral("svc_aes_data_decryption_failed"));
    }
}

QByteArray AESService::generateSecureSalt() const
{
    return _random.bytes(32);
}

QByteArray AESService::generateUniqueNonce() const
{
    return _random.bytes(crypto::kNonceLength);
}

} // namespace quillora
