#pragma once

#include "core/crypto/PasswordHasher.h"
#include "core/crypto/Primitives.h"
#include "core/platform/Random.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <span>

namespace quillora {

// One AES-256-GCM encryption with empty associated data.
struct SecretBox {
    QByteArray nonce;       // 12 bytes
    QByteArray cipherText;  // as long as the plaintext
    QByteArray mac;         // 16 bytes

    // The canonical flat form: nonce | MAC | ciphertext (n + 28 bytes).
    QByteArray toFlat() const;
    // Splits at 0-12, 12-28, 28-end. Throws "svc_aes_secret_box_too_short"
    // for fewer than 28 bytes.
    static SecretBox fromFlat(QByteArrayView flat);
};

// Called with every freshly derived key. It must only schedule its work (the
// key store's deposit runs on a worker) and must not block; anything it throws
// is swallowed, so it can never change or delay a derivation's result.
using KeyDepositHook = std::function<void(const QByteArray& key)>;

// Password-to-key derivation and AES-256-GCM secret boxes. Stateless apart
// from the random source; safe to use from several threads at once.
//
// Every failure of the three operations comes wrapped in one key, with the
// underlying failure as its cause (shown in {error}) and its category:
//   deriveKeyFromPassword -> "svc_aes_error_deriving_key"
//   encrypt               -> "svc_aes_data_encryption_failed"
//   decrypt               -> "svc_aes_data_decryption_failed"
// A box that does not open under the given key is a refusal (a wrong
// password, as far as this service can tell); a caller whose key was already
// proven reports it as damage.
class AESService {
public:
    explicit AESService(Random& random, KeyDepositHook deposit = {});
    // Other Argon2 parameters are for tests only (see PasswordHasher).
    AESService(Random& random, const crypto::Argon2Params& params, KeyDepositHook deposit = {});

    // Argon2id over the password; without a salt a fresh one is drawn (and
    // lost, so callers that must derive again pass their stored salt).
    QByteArray deriveKeyFromPassword(const QString& password,
                                     const std::optional<QByteArray>& salt = std::nullopt) const;

    SecretBox encrypt(QByteArrayView data, QByteArrayView key) const;
    QByteArray decrypt(const SecretBox& box, QByteArrayView key) const;
    // The flat form (nonce | MAC | ciphertext) in and out.
    QByteArray encryptToFlat(QByteArrayView data, QByteArrayView key) const;
    QByteArray decryptFlat(QByteArrayView flat, QByteArrayView key) const;

    // The flat form built and opened where it lies, for payloads too large to
    // hold twice. Encryption: `flat` is kFlatHead bytes of room followed by the
    // plaintext; the nonce and MAC go into the room and the plaintext is
    // encrypted in place. Decryption returns where the plaintext now lies
    // (`flat` without its head); on failure the ciphertext has been wiped.
    static constexpr qsizetype kFlatHead = crypto::kNonceLength + crypto::kMacLength;
    void encryptFlatInPlace(std::span<char> flat, QByteArrayView key) const;
    std::span<char> decryptFlatInPlace(std::span<char> flat, QByteArrayView key) const;

    // 32 and 12 bytes from the secure random generator.
    QByteArray generateSecureSalt() const;
    QByteArray generateUniqueNonce() const;

    Random& random() const { return _random; }
    const PasswordHasher& passwordHasher() const { return _hasher; }

protected:
    // Inside a catch block: the failure in hand under `key`, as the reason of
    // the failure with the category of its cause.
    [[noreturn]] static void _rethrowWrapped(const QString& key);

private:
    void _deposit(const QByteArray& key) const;
    // Draws the nonce into flat[0, 12) and seals `data` into flat[28, ...),
    // the MAC into flat[12, 28). `data` may already lie at flat + 28.
    void _sealFlat(QByteArrayView data, QByteArrayView key, char* flat) const;

    Random& _random;
    PasswordHasher _hasher;
    KeyDepositHook _depositHook;
};

} // namespace quillora
