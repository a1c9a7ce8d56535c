/*
 * Wraps OpenSSL and the Argon2 library behind Qt byte types: one-shot and incremental digests,
 * HMAC, HKDF, PBKDF2, Argon2id, AES-256-GCM and ChaCha20-Poly1305 encryption (one-shot and
 * streaming), Ed25519 keys and signatures, and base64. Wrong key, nonce or tag lengths throw their
 * own error keys before any library call, and library failures throw through fail; ed25519Verify
 * is the exception and answers false instead. OpenSSL handles live in unique_ptr deleters, so they
 * are freed on every throw. Secrets shared through SecretBytes are wiped by their last owner, and
 * temporary copies of passwords and keys are wiped by WipeOnExit guards.
 */
#include "core/crypto/Primitives.h"

#include "core/codec/Base64.h"
#include "core/text/LocalizedError.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/mman.h>

namespace quillora::crypto {
namespace {

// EVP calls take int lengths; larger inputs go through in pieces.
constexpr qsizetype kMaxPiece = qsizetype{1} << 30;

// Marked noreturn so md and mdName can end with a call to it after their switches. Only the
// operation name reaches the error.
[[noreturn]] void fail(const char* operation)
{
    throw LocalizedError::internal(QStringLiteral("svc_crypto_operation_failed"),
                                   {{QStringLiteral("operation"), QString::fromLatin1(operation)}});
}

// The first argument is the error key itself, so each caller picks its own message. For example, a
// 16-byte key checked against kKeyLength reports actual "16" next to that constant.
void checkLength(const char* key, qsizetype expected, qsizetype actual)
{
    if (expected != actual)
        throw LocalizedError::internal(QString::fromLatin1(key),
                                       {{QStringLiteral("expected"), QString::number(expected)},
                                        {QStringLiteral("actual"), QString::number(actual)}});
}

// Reinterprets the view for OpenSSL's unsigned char parameters without copying, so the pointer is
// valid only while the viewed bytes are.
const unsigned char* u8(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char*>(v.data());
}

// A Hash value outside the three cases falls out of the switch and throws "digest".
const EVP_MD* md(Hash hash)
{
    switch (hash) {
    case Hash::Sha256:
        return EVP_sha256();
    case Hash::Sha512:
        return EVP_sha512();
    case Hash::Blake2b512:
        return EVP_blake2b512();
    }
    fail("digest");
}

// The same mapping as md, by the names that HMAC and HKDF take as parameters. The two switches
// must list the same cases.
const char* mdName(Hash hash)
{
    switch (hash) {
    case Hash::Sha256:
        return "SHA256";
    case Hash::Sha512:
        return "SHA512";
    case Hash::Blake2b512:
        return "BLAKE2B-512";
    }
    fail("digest");
}

// Each deleter frees its handle when the unique_ptr goes out of scope, including when fail throws
// midway.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
// It has no alias; hkdf names the unique_ptr in place.
struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Fetched once: an implicit fetch on every init costs more than a small
// encryption itself.
const EVP_CIPHER* cipher(Aead aead)
{
    // A failed fetch stays null in the static, so every later call throws "cipher" instead of
    // retrying. Both ciphers are fetched on the first call, whichever one was asked for.
    static EVP_CIPHER* const gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    static EVP_CIPHER* const chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    // Any value other than Aes256Gcm selects ChaCha20-Poly1305.
    const EVP_CIPHER* c = aead == Aead::Aes256Gcm ? gcm : chacha;
    if (!c)
        fail("cipher");
    return c;
}

// Runs before any context is made, so a wrong size surfaces as its own length error and not as a
// generic cipher failure.
void checkAeadInputs(QByteArrayView key, QByteArrayView nonce)
{
    checkLength("svc_crypto_invalid_key_length", kKeyLength, key.size());
    checkLength("svc_crypto_invalid_nonce_length", kNonceLength, nonce.size());
}

// Initialisation takes two steps. The first call fixes the cipher and direction, the nonce length
// is set next, and only the second call loads the key and nonce. The nonce must be loaded after
// its length is set, or a kNonceLength nonce would be read at the cipher's default length.
CipherCtx initCipher(Aead aead, QByteArrayView key, QByteArrayView nonce, bool encrypting)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        fail("cipher");
    const int enc = encrypting ? 1 : 0;
    if (EVP_CipherInit_ex2(ctx.get(), cipher(aead), nullptr, nullptr, enc, nullptr) != 1)
        fail("cipher");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceLength), nullptr) != 1)
        fail("cipher");
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, u8(key), u8(nonce), enc, nullptr) != 1)
        fail("cipher");
    return ctx;
}

// AAD goes in through update calls with a null output, in pieces of at most kMaxPiece. An empty
// view makes no call. Failure is reported as false so that callers can clean their output before
// throwing.
bool feedAad(EVP_CIPHER_CTX* ctx, QByteArrayView aad)
{
    for (qsizetype done = 0; done < aad.size();) {
        const int piece = static_cast<int>(std::min(aad.size() - done, kMaxPiece));
        int outLen = 0;
        if (EVP_CipherUpdate(ctx, nullptr, &outLen, u8(aad) + done, piece) != 1)
            return false;
        done += piece;
    }
    return true;
}

// The cipher may write over its own input, but not over input it has yet to
// read: output that starts elsewhere inside the input is refused.
void checkNoPartialOverlap(QByteArrayView in, const char* out)
{
    // Example: input at 100..199 with output at 150 overlaps and is refused, while output at 100
    // (in place) or at 200 is accepted. An empty input is never refused.
    if (out != in.data() && !in.isEmpty() && out + in.size() > in.data() && out < in.data() + in.size())
        fail("overlap");
}

// Each piece must come out exactly as long as it went in, or the whole call fails. The output
// pointer advances in step with the input through done.
bool transform(EVP_CIPHER_CTX* ctx, QByteArrayView in, unsigned char* out)
{
    for (qsizetype done = 0; done < in.size();) {
        const int piece = static_cast<int>(std::min(in.size() - done, kMaxPiece));
        int outLen = 0;
        if (EVP_CipherUpdate(ctx, out + done, &outLen, u8(in) + done, piece) != 1 || outLen != piece)
            return false;
        done += piece;
    }
    return true;
}

// Argon2's work area is read at data-dependent places all over its 64 MiB;
// with 2 MiB pages the address translations stop dominating. The library
// still wipes the area before it hands it back.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// Allocation callback for argon2_context. It aligns the area to a huge page so it can be backed by
// 2 MiB pages, and ignores the result of madvise. It returns Argon2 error codes rather than
// throwing because the library calls it.
int allocateWorkArea(std::uint8_t** memory, std::size_t bytes)
{
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, bytes) != 0)
        return ARGON2_MEMORY_ALLOCATION_ERROR;
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint; without it plain pages serve
    *memory = static_cast<std::uint8_t*>(p);
    return ARGON2_OK;
}

void freeWorkArea(std::uint8_t* memory, std::size_t)
{
    // posix_memalign memory is released with plain free; the size argument is not needed.
    std::free(memory);
}

} // namespace

void wipe(QByteArray& bytes)
{
    // SecretBytes::release and argon2id clear their bytes through this.
    wipeBytes(bytes);
}

// One block per secret, shared by every SecretBytes that copies it. owners starts at 1 for the
// object that created it.
struct SecretBytes::Block {
    explicit Block(QByteArray b) : bytes(std::move(b)) {}
    std::atomic<qsizetype> owners{1};
    QByteArray bytes;
};

SecretBytes::SecretBytes(QByteArray bytes)
{
    // A null array creates no block, so copies of such an object share nothing. An empty but
    // non-null array still gets a block.
    if (!bytes.isNull())
        _d = new Block(std::move(bytes));
}

SecretBytes::SecretBytes(const SecretBytes& other) noexcept : _d(other._d)
{
    // Taking a share needs no ordering, so a relaxed increment is enough; only the last release
    // needs to see the others.
    if (_d)
        _d->owners.fetch_add(1, std::memory_order_relaxed);
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) noexcept
{
    // Take the new share before letting go of the old one: both may be the same bytes.
    SecretBytes taken(other);
    std::swap(_d, taken._d);
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // This object's old block ends up in taken, and this object takes over what other held.
    SecretBytes taken(std::move(other));
    std::swap(_d, taken._d);
    return *this;
}

bool SecretBytes::release() noexcept
{
    // This object is detached first, so a second call on it returns false. Only the owner whose
    // decrement goes from 1 to 0 wipes and deletes. Example: with two copies, the first release
    // takes the count from 2 to 1 and returns false; the second takes it from 1 to 0, wipes the
    // bytes and returns true.
    Block* d = std::exchange(_d, nullptr);
    // acq_rel: the last owner sees every other owner's reads finished before it wipes.
    if (!d || d->owners.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return false;
    wipe(d->bytes);
    delete d;
    return true;
}

const QByteArray& SecretBytes::bytes() const noexcept
{
    // A shared empty array lets an object without a block still hand out a reference.
    static const QByteArray none;
    return _d ? _d->bytes : none;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    // Unequal sizes return at once, so only the length shows in timing. CRYPTO_memcmp then reads
    // every byte whatever differs, and two empty views count as equal without calling it.
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size())) == 0;
}

QByteArray randomBytes(Random& random, qsizetype length)
{
    // Every length, including zero, is handled by Random::bytes.
    return random.bytes(length);
}

// ---- digests ----------------------------------------------------------------

qsizetype digestLength(Hash hash)
{
    // Anything but SHA-256 gives 64 bytes: SHA-512 and BLAKE2b-512 both output 512 bits.
    return hash == Hash::Sha256 ? 32 : 64;
}

QByteArray digest(Hash hash, QByteArrayView data)
{
    // An empty input still yields the digest of zero bytes.
    Hasher h(hash);
    h.update(data);
    return h.finish();
}

struct Hasher::State {
    // The state sits behind a pointer so the header names no OpenSSL types. hash is kept because
    // finish sizes its output from it.
    MdCtx ctx;
    Hash hash;
};

Hasher::Hasher(Hash hash) : _state(std::make_unique<State>(State{MdCtx(EVP_MD_CTX_new()), hash}))
{
    // A null context or a failed init throws from the constructor, so a constructed Hasher always
    // holds a working context.
    if (!_state->ctx || EVP_DigestInit_ex2(_state->ctx.get(), md(hash), nullptr) != 1)
        fail("digest");
}

Hasher::~Hasher() = default;

void Hasher::update(QByteArrayView data)
{
    // An empty view skips the library call, so its possibly null data pointer is never passed on.
    if (!data.isEmpty() && EVP_DigestUpdate(_state->ctx.get(), data.data(), static_cast<std::size_t>(data.size())) != 1)
        fail("digest");
}

QByteArray Hasher::finish()
{
    QByteArray out(digestLength(_state->hash), Qt::Uninitialized);
    unsigned int len = 0;
    // The written length must equal digestLength, so a mismatch between that table and md throws
    // instead of returning bytes that were never written.
    if (EVP_DigestFinal_ex(_state->ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1
        || static_cast<qsizetype>(len) != out.size())
        fail("digest");
    return out;
}

QByteArray hmac(Hash hash, QByteArrayView key, QByteArrayView data)
{
    QByteArray out(digestLength(hash), Qt::Uninitialized);
    std::size_t len = 0;
    // With an empty key, a one-byte dummy stands in for the key pointer while the length stays 0,
    // so HMAC still uses the empty key.
    const unsigned char emptyKey = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, mdName(hash), nullptr, key.isEmpty() ? &emptyKey : u8(key),
                   static_cast<std::size_t>(key.size()), u8(data), static_cast<std::size_t>(data.size()),
                   reinterpret_cast<unsigned char*>(out.data()), static_cast<std::size_t>(out.size()), &len)
        || static_cast<qsizetype>(len) != out.size())
        fail("hmac");
    return out;
}

QByteArray hkdf(Hash hash, QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, qsizetype length)
{
    // The KDF is fetched on every call and freed as soon as the context holds its own reference.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        fail("hkdf");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf));
    EVP_KDF_free(kdf);
    if (!ctx)
        fail("hkdf");
    // Five slots: digest, key, optional salt, optional info and the end marker.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(mdName(hash)), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()),
                                                    static_cast<std::size_t>(ikm.size()));
    // Left out when empty: the KDF then uses HashLen zero bytes, as the RFC says.
    if (!salt.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                                        static_cast<std::size_t>(salt.size()));
    // Empty info is left out as well, which HKDF treats as zero-length info.
    if (!info.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                                        static_cast<std::size_t>(info.size()));
    params[n] = OSSL_PARAM_construct_end();
    QByteArray out(length, Qt::Uninitialized);
    // A length of zero or less throws "hkdf" instead of deriving.
    if (length <= 0
        || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), static_cast<std::size_t>(length),
                          params)
               != 1)
        fail("hkdf");
    return out;
}

QByteArray pbkdf2(Hash hash, QByteArrayView password, QByteArrayView salt, int iterations, qsizetype length)
{
    // BLAKE2b is refused outright, along with zero or negative iterations and lengths that do not
    // fit the int the call takes.
    if (hash == Hash::Blake2b512 || iterations < 1 || length <= 0 || length > INT_MAX)
        fail("pbkdf2");
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), u8(salt),
                          static_cast<int>(salt.size()), iterations, md(hash), static_cast<int>(length),
                          reinterpret_cast<unsigned char*>(out.data()))
        != 1)
        fail("pbkdf2");
    return out;
}

// ---- Argon2id -----------------------------------------------------------------

QByteArray argon2id(QByteArrayView password, QByteArrayView salt, const Argon2Params& params, QByteArrayView secret,
                    QByteArrayView associatedData)
{
    std::uint32_t threads = params.threads;
    // Zero means automatic: the hardware count is clamped to 1..lanes. For example, 16 cores and 4
    // lanes give 4 threads, and an unknown count (0) gives 1.
    if (threads == 0)
        threads = std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, params.lanes);
    QByteArray out(params.outputLength, Qt::Uninitialized);
    // The library never writes into its inputs; its context wants mutable
    // pointers only for the optional wiping flags, which stay off.
    QByteArray pwd = password.toByteArray();
    WipeOnExit wipePwd(pwd);
    QByteArray key = secret.toByteArray();
    WipeOnExit wipeKey(key);
    QByteArray ad = associatedData.toByteArray();
    argon2_context ctx{};
    ctx.out = reinterpret_cast<std::uint8_t*>(out.data());
    ctx.outlen = params.outputLength;
    ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(salt.data()));
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    // An empty secret or an empty ad is passed as a null pointer with length 0.
    ctx.secret = key.isEmpty() ? nullptr : reinterpret_cast<std::uint8_t*>(key.data());
    ctx.secretlen = static_cast<std::uint32_t>(key.size());
    ctx.ad = ad.isEmpty() ? nullptr : reinterpret_cast<std::uint8_t*>(ad.data());
    ctx.adlen = static_cast<std::uint32_t>(ad.size());
    ctx.t_cost = params.iterations;
    ctx.m_cost = params.memoryKiB;
    ctx.lanes = params.lanes;
    ctx.threads = threads;
    // The version and the id variant are fixed here rather than taken from params, so every hash
    // uses both.
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    ctx.allocate_cbk = allocateWorkArea;
    ctx.free_cbk = freeWorkArea;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    // On failure the partly written output is wiped, and the library's own message goes into the
    // error.
    if (rc != ARGON2_OK) {
        wipe(out);
        throw LocalizedError::internal(QStringLiteral("svc_crypto_argon2_failed"),
                                       {{QStringLiteral("error"), QString::fromLatin1(argon2_error_message(rc))}});
    }
    return out;
}

// ---- authenticated encryption -----------------------------------------------

void aeadEncryptInto(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                     QByteArrayView aad, char* ciphertextOut, char* macOut)
{
    // Lengths and overlap are checked before any context exists, and the tag is read only after
    // Final. ciphertextOut must hold plaintext.size() bytes and macOut kMacLength bytes.
    checkAeadInputs(key, nonce);
    checkNoPartialOverlap(plaintext, ciphertextOut);
    CipherCtx ctx = initCipher(aead, key, nonce, true);
    int finalLen = 0;
    if (!feedAad(ctx.get(), aad) || !transform(ctx.get(), plaintext, reinterpret_cast<unsigned char*>(ciphertextOut))
        || EVP_CipherFinal_ex(ctx.get(), nullptr, &finalLen) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kMacLength), macOut) != 1) {
        // The output is cleansed unless it is the plaintext itself, where clearing would also
        // erase the caller's input.
        if (plaintext.size() > 0 && ciphertextOut != plaintext.data())
            OPENSSL_cleanse(ciphertextOut, static_cast<std::size_t>(plaintext.size()));
        fail("encrypt");
    }
}

Sealed aeadEncrypt(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad)
{
    // Both outputs are allocated at their final sizes, so encryption writes straight into the
    // returned Sealed.
    Sealed out{QByteArray(plaintext.size(), Qt::Uninitialized), QByteArray(kMacLength, Qt::Uninitialized)};
    aeadEncryptInto(aead, key, nonce, plaintext, aad, out.ciphertext.data(), out.mac.data());
    return out;
}

struct AeadEncryptor::State {
    CipherCtx ctx;
    // finished refuses any update or finish once the tag has been taken.
    bool finished = false;
};

AeadEncryptor::AeadEncryptor(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView aad)
    : _state(std::make_unique<State>())
{
    checkAeadInputs(key, nonce);
    _state->ctx = initCipher(aead, key, nonce, true);
    // AAD is fed at construction because it must come before any plaintext.
    if (!feedAad(_state->ctx.get(), aad))
        fail("encrypt");
}

AeadEncryptor::~AeadEncryptor() = default;

// Each piece is encrypted into ciphertextOut at once. The pieces join into the same ciphertext
// that a single aeadEncryptInto call with the same key, nonce and AAD would give.
void AeadEncryptor::update(QByteArrayView plaintext, char* ciphertextOut)
{
    if (_state->finished)
        fail("encrypt");
    checkNoPartialOverlap(plaintext, ciphertextOut);
    if (!transform(_state->ctx.get(), plaintext, reinterpret_cast<unsigned char*>(ciphertextOut))) {
        if (plaintext.size() > 0 && ciphertextOut != plaintext.data())
            OPENSSL_cleanse(ciphertextOut, static_cast<std::size_t>(plaintext.size()));
        fail("encrypt");
    }
}

void AeadEncryptor::finish(char* macOut)
{
    if (_state->finished)
        fail("encrypt");
    // Set before the library calls, so even a failed finish cannot be tried again.
    _state->finished = true;
    int finalLen = 0;
    if (EVP_CipherFinal_ex(_state->ctx.get(), nullptr, &finalLen) != 1
        || EVP_CIPHER_CTX_ctrl(_state->ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kMacLength), macOut) != 1)
        fail("encrypt");
}

void aeadDecryptInto(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                     QByteArrayView mac, QByteArrayView aad, char* plaintextOut)
{
    checkAeadInputs(key, nonce);
    checkLength("svc_crypto_invalid_mac_length", kMacLength, mac.size());
    checkNoPartialOverlap(ciphertext, plaintextOut);
    CipherCtx ctx = initCipher(aead, key, nonce, false);
    // The library wants a writable tag; the caller's may be const or lie in
    // the very buffer being decrypted.
    unsigned char tag[kMacLength];
    // The tag is copied before decryption, so it is kept even when mac lies inside the buffer
    // being overwritten.
    std::memcpy(tag, mac.data(), sizeof tag);
    int finalLen = 0;
    // The tag is checked only at Final, after all plaintext has been written, so the output holds
    // unauthenticated bytes until this succeeds.
    const bool ok = feedAad(ctx.get(), aad)
                    && transform(ctx.get(), ciphertext, reinterpret_cast<unsigned char*>(plaintextOut))
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kMacLength), tag) == 1
                    && EVP_CipherFinal_ex(ctx.get(), nullptr, &finalLen) == 1;
    if (!ok) {
        // A wrong tag and a library error both wipe the output and throw the same refused error,
        // so callers cannot tell them apart.
        if (!ciphertext.isEmpty())
            OPENSSL_cleanse(plaintextOut, static_cast<std::size_t>(ciphertext.size()));
        throw LocalizedError::refused(QStringLiteral("svc_crypto_authentication_failed"));
    }
}

QByteArray aeadDecrypt(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                       QByteArrayView mac, QByteArrayView aad)
{
    // The output is sized to the ciphertext; the tag travels separately in mac.
    QByteArray out(ciphertext.size(), Qt::Uninitialized);
    aeadDecryptInto(aead, key, nonce, ciphertext, mac, aad, out.data());
    return out;
}

// ---- Ed25519 ------------------------------------------------------------------

namespace {

Pkey privateKey(QByteArrayView seed)
{
    // The seed length is checked first so that a wrong size gives the key-length error rather than
    // "ed25519".
    checkLength("svc_crypto_invalid_key_length", kEd25519SeedLength, seed.size());
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u8(seed), static_cast<std::size_t>(seed.size())));
    if (!key)
        fail("ed25519");
    return key;
}

} // namespace

QByteArray ed25519PublicKey(QByteArrayView seed)
{
    // The public key is derived from the seed alone; nothing else is stored.
    Pkey key = privateKey(seed);
    QByteArray out(kEd25519PublicKeyLength, Qt::Uninitialized);
    std::size_t len = static_cast<std::size_t>(out.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1
        || len != static_cast<std::size_t>(kEd25519PublicKeyLength))
        fail("ed25519");
    return out;
}

QByteArray ed25519Sign(QByteArrayView seed, QByteArrayView message)
{
    Pkey key = privateKey(seed);
    MdCtx ctx(EVP_MD_CTX_new());
    QByteArray out(kEd25519SignatureLength, Qt::Uninitialized);
    std::size_t len = static_cast<std::size_t>(out.size());
    // Pure Ed25519 is signed in one DigestSign call with no digest named, so the whole message
    // must be present in a single view.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, u8(message),
                          static_cast<std::size_t>(message.size()))
               != 1
        || len != static_cast<std::size_t>(kEd25519SignatureLength))
        fail("ed25519");
    return out;
}

bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    // Never throws: wrong lengths, a key that fails to parse, a failed init or a bad signature all
    // return false.
    if (publicKey.size() != kEd25519PublicKeyLength || signature.size() != kEd25519SignatureLength)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(publicKey),
                                         static_cast<std::size_t>(publicKey.size())));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), u8(signature), static_cast<std::size_t>(signature.size()), u8(message),
                            static_cast<std::size_t>(message.size()))
           == 1;
}

// ---- base64 -------------------------------------------------------------------

QString base64(QByteArrayView data)
{
    return codec::base64Encode(data);
}

std::optional<QByteArray> fromBase64(const QString& text)
{
    // What counts as invalid text is decided by codec::base64DecodeStrict; nullopt means the text
    // was rejected.
    return codec::base64DecodeStrict(text);
}

} // namespace quillora::crypto
