#pragma once

// The one place that talks to OpenSSL and libargon2. Everything above it
// (AESService, the cascade, signatures, machine-bound keys, integrity records)
// uses only these functions, so a primitive is checked against its RFC once.
//
// Failures throw LocalizedError, internal (the caller's fault or the
// library's) apart from the refused box:
//   "svc_crypto_invalid_key_length"   {expected} {actual}
//   "svc_crypto_invalid_nonce_length" {expected} {actual}
//   "svc_crypto_invalid_mac_length"   {expected} {actual}
//   "svc_crypto_authentication_failed" refused: a wrong key, damaged data or tag
//   "svc_crypto_operation_failed"     {operation} (the library refused)
//   "svc_crypto_argon2_failed"        {error}

#include "core/platform/Random.h"
#include "core/platform/WipedMemory.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace quillora::crypto {

inline constexpr qsizetype kKeyLength = 32;
inline constexpr qsizetype kNonceLength = 12;
inline constexpr qsizetype kMacLength = 16;

// Overwrites the bytes in place (the whole allocation) and empties the
// array. A buffer another QByteArray still shares is only let go: wiping it
// would change what that copy reads. Bytes with several owners belong in
// SecretBytes, whose last owner wipes them.
void wipe(QByteArray& bytes);

// Read-only plaintext with several owners (copies share it). The owners are
// counted atomically, so of owners let go on different threads at the same
// moment exactly one is the last, and that one wipes the bytes.
// A QByteArray taken from bytes() shares the buffer outside this count; keep
// such a copy short-lived (it is then freed unwiped if it goes last).
class SecretBytes {
public:
    SecretBytes() noexcept = default;
    // Takes the bytes over (move them in, so no other array shares them).
    SecretBytes(QByteArray bytes);
    SecretBytes(const SecretBytes& other) noexcept;
    SecretBytes(SecretBytes&& other) noexcept : _d(std::exchange(other._d, nullptr)) {}
    SecretBytes& operator=(const SecretBytes& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { release(); }

    // Lets go of this owner's share; true when it was the last one and the
    // bytes were wiped. Empty afterwards.
    bool release() noexcept;

    const QByteArray& bytes() const noexcept;
    operator const QByteArray&() const noexcept { return bytes(); }
    operator QByteArrayView() const noexcept { return bytes(); }
    qsizetype size() const noexcept { return bytes().size(); }
    bool isEmpty() const noexcept { return bytes().isEmpty(); }
    const char* constData() const noexcept { return bytes().constData(); }
    char at(qsizetype i) const { return bytes().at(i); }
    char operator[](qsizetype i) const { return bytes().at(i); }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.bytes() == b.bytes(); }
    friend bool operator==(const SecretBytes& a, const QByteArray& b) { return a.bytes() == b; }
    friend bool operator==(const QByteArray& a, const SecretBytes& b) { return a == b.bytes(); }

private:
    struct Block;
    Block* _d = nullptr;
};

// Lets go of this owner's share of the bytes (the last owner wipes them).
inline void wipe(SecretBytes& bytes)
{
    bytes.release();
}

// Wipes a key or plaintext when the scope ends, on success and failure alike.
class WipeOnExit {
public:
    explicit WipeOnExit(QByteArray& bytes) : _bytes(&bytes) {}
    explicit WipeOnExit(SecretBytes& bytes) : _shared(&bytes) {}
    ~WipeOnExit()
    {
        if (_bytes)
            wipe(*_bytes);
        else
            _shared->release();
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    QByteArray* _bytes = nullptr;
    SecretBytes* _shared = nullptr;
};

bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

QByteArray randomBytes(Random& random, qsizetype length);

// ---- digests ----------------------------------------------------------------

enum class Hash { Sha256, Sha512, Blake2b512 };

qsizetype digestLength(Hash hash);
QByteArray digest(Hash hash, QByteArrayView data);
inline QByteArray sha256(QByteArrayView data) { return digest(Hash::Sha256, data); }
inline QByteArray sha512(QByteArrayView data) { return digest(Hash::Sha512, data); }
inline QByteArray blake2b512(QByteArrayView data) { return digest(Hash::Blake2b512, data); }

// Incremental digest for data that arrives in pieces (files read as streams).
class Hasher {
public:
    explicit Hasher(Hash hash);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void update(QByteArrayView data);
    QByteArray finish();

private:
    struct State;
    std::unique_ptr<State> _state;
};

// HMAC with SHA-256 or SHA-512.
QByteArray hmac(Hash hash, QByteArrayView key, QByteArrayView data);

// HKDF (RFC 5869); an empty salt means the RFC's default of HashLen zeros.
QByteArray hkdf(Hash hash, QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, qsizetype length);

// PBKDF2 (RFC 8018) with HMAC-SHA-256 or HMAC-SHA-512.
QByteArray pbkdf2(Hash hash, QByteArrayView password, QByteArrayView salt, int iterations, qsizetype length);

// ---- Argon2id -----------------------------------------------------------------

struct Argon2Params {
    std::uint32_t iterations = 3;
    std::uint32_t memoryKiB = 65536;
    std::uint32_t lanes = 4;
    std::uint32_t outputLength = 32;
    // Worker threads; 0 picks min(lanes, hardware threads). The output does
    // not depend on it.
    std::uint32_t threads = 0;
};

// Argon2id version 0x13. The password is taken with its length, so zero
// bytes inside it count. The program's own derivations leave the secret (K)
// and associated data (X) empty.
QByteArray argon2id(QByteArrayView password, QByteArrayView salt, const Argon2Params& params,
                    QByteArrayView secret = {}, QByteArrayView associatedData = {});

// ---- authenticated encryption -----------------------------------------------

enum class Aead { Aes256Gcm, ChaCha20Poly1305 };

struct Sealed {
    QByteArray ciphertext;  // same length as the plaintext
    QByteArray mac;         // 16 bytes
};

// Key 32 bytes, nonce 12 bytes; lengths are checked before the library sees them.
Sealed aeadEncrypt(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                   QByteArrayView aad = {});
// The same writing into the caller's buffers: `ciphertextOut` takes as many
// bytes as the plaintext (it may be the plaintext itself, to encrypt in
// place, but must not overlap it otherwise) and `macOut` 16 bytes. Lets a
// caller build a whole layout in one allocation.
void aeadEncryptInto(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                     QByteArrayView aad, char* ciphertextOut, char* macOut);
// The same for a plaintext that arrives in pieces (a payload streamed from
// files): the pieces' ciphertexts and the final MAC equal aeadEncrypt's over
// the whole. `update` may write over its own input.
class AeadEncryptor {
public:
    AeadEncryptor(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView aad = {});
    ~AeadEncryptor();
    AeadEncryptor(const AeadEncryptor&) = delete;
    AeadEncryptor& operator=(const AeadEncryptor&) = delete;
    void update(QByteArrayView plaintext, char* ciphertextOut);
    // 16 bytes; the encryptor takes no more pieces after it.
    void finish(char* macOut);

private:
    struct State;
    std::unique_ptr<State> _state;
};
// Checks the nonce (12) and MAC (16) lengths first: OpenSSL would accept a
// truncated tag. Throws "svc_crypto_authentication_failed" on a wrong key or
// damaged input; no plaintext is ever returned or left behind then.
QByteArray aeadDecrypt(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                       QByteArrayView mac, QByteArrayView aad = {});
// The same writing into the caller's buffer: `plaintextOut` takes as many
// bytes as the ciphertext and may be the ciphertext itself, to decrypt a
// large payload where it lies. The tag is checked only at the end, so on any
// failure those bytes are wiped before the error is thrown: no unverified
// plaintext survives (in place, the ciphertext is gone too).
void aeadDecryptInto(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                     QByteArrayView mac, QByteArrayView aad, char* plaintextOut);

// ---- Ed25519 (pure, one-shot; never the prehashed variant) ------------------

inline constexpr qsizetype kEd25519SeedLength = 32;
inline constexpr qsizetype kEd25519PublicKeyLength = 32;
inline constexpr qsizetype kEd25519SignatureLength = 64;

QByteArray ed25519PublicKey(QByteArrayView seed);
QByteArray ed25519Sign(QByteArrayView seed, QByteArrayView message);
// False for a malformed key or signature as well as a wrong one.
bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

// ---- base64 (standard alphabet, padded, strict on reading) ------------------

QString base64(QByteArrayView data);
std::optional<QByteArray> fromBase64(const QString& text);

} // namespace quillora::crypto
