/*
 * Keeps credentials in one file as a two-level JSON object (namespace to key to string), sealed
 * with AES-256-GCM. Reads decrypt the whole file. Changes go through _modify, which loads the
 * table, applies a change and saves only when the change reports one. Every access holds the
 * in-process mutex and then an exclusive flock on a sibling .lock file. The file key is derived
 * from the machine id, the user id and a random salt stored in the file.
 * createSystemCredentialStore prefers the Secret Service and empties the file into it when the
 * service answers.
 */
#include "core/storage/CredentialStores.h"

#include "core/crypto/Primitives.h"
#include "core/platform/SecretServiceCredentialStore.h"
#include "core/storage/AtomicWriter.h"
#include "core/text/ErrorLogger.h"
#include "core/text/LocalizedError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

// An 8-byte marker. The file layout is marker, 32-byte salt, nonce, MAC, then ciphertext.
constexpr char kMagic[] = "QLCRED1\n";
constexpr qsizetype kMagicLength = 8;
constexpr qsizetype kSaltLength = 32;

[[noreturn]] void fail()
{
    // Every cause maps to this one key, so callers never learn whether a marker was wrong,
    // decryption failed or the save could not be written.
    throw LocalizedError::io(QStringLiteral("svc_credential_store_failed"));
}

QByteArray machineBinding()
{
    QByteArray id;
    // The first of these files that reads as non-empty is used.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly)) {
            id = f.readAll().trimmed();
            if (!id.isEmpty())
                break;
        }
    }
    // The NUL separates the id from the decimal uid, so different users of one machine derive
    // different keys.
    return id + '\0' + QByteArray::number(::getuid());
}

QByteArray fileKey(const QByteArray& salt)
{
    // HKDF-SHA256 with the file's salt and a fixed label gives 32 bytes for AES-256. Each save
    // uses a new salt, and so a new key.
    return crypto::hkdf(crypto::Hash::Sha256, machineBinding(), salt, "quillora credential file v1", 32);
}

// Serialises access across processes of the same user.
class FileLock {
public:
    explicit FileLock(const QString& path)
    {
        // O_NOFOLLOW refuses a symlink at the .lock path.
        _fd = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // flock blocks until the lock is exclusive. It is released when the destructor closes the
        // descriptor.
        if (_fd >= 0)
            ::flock(_fd, LOCK_EX);
    }
    ~FileLock()
    {
        if (_fd >= 0)
            ::close(_fd);
    }

private:
    int _fd = -1;
};

} // namespace

EncryptedFileCredentialStore::EncryptedFileCredentialStore(QString path) : _path(std::move(path)) {}

EncryptedFileCredentialStore::Table EncryptedFileCredentialStore::_load() const
{
    QFile file(_path);
    // A missing file is an empty store, not an error; the first write creates it.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        fail();
    const QByteArray bytes = file.readAll();
    const qsizetype header = kMagicLength + kSaltLength + crypto::kNonceLength + crypto::kMacLength;
    // header is the smallest valid size: marker, salt, nonce and MAC with an empty ciphertext.
    if (bytes.size() < header || !bytes.startsWith(QByteArrayView(kMagic, kMagicLength)))
        fail();
    const QByteArray salt = bytes.mid(kMagicLength, kSaltLength);
    const QByteArray nonce = bytes.mid(kMagicLength + kSaltLength, crypto::kNonceLength);
    const QByteArray mac = bytes.mid(kMagicLength + kSaltLength + crypto::kNonceLength, crypto::kMacLength);
    QByteArray key = fileKey(salt);
    // The derived key and the decrypted JSON are wiped when the function leaves, whether it
    // returns or throws.
    crypto::WipeOnExit wipeKey(key);
    QByteArray plain;
    crypto::WipeOnExit wipePlain(plain);
    try {
        plain = crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, key, nonce, bytes.mid(header), mac);
    } catch (const LocalizedError&) {
        // Another machine's or user's file, or a damaged one.
        fail();
    }

    Table table;
    // Parsing runs without exceptions: malformed text becomes a discarded value, which fails the
    // is_object check.
    const auto json = nlohmann::json::parse(plain.constData(), plain.constData() + plain.size(), nullptr, false);
    if (!json.is_object())
        fail();
    for (const auto& [ns, entries] : json.items()) {
        // Non-object namespaces and non-string values are skipped rather than failing the load.
        if (!entries.is_object())
            continue;
        auto& bucket = table[QString::fromStdString(ns)];
        for (const auto& [key, value] : entries.items())
            if (value.is_string())
                bucket.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return table;
}

void EncryptedFileCredentialStore::_save(const Table& table) const
{
    nlohmann::json json = nlohmann::json::object();
    for (auto ns = table.cbegin(); ns != table.cend(); ++ns) {
        nlohmann::json entries = nlohmann::json::object();
        for (auto it = ns->cbegin(); it != ns->cend(); ++it)
            entries[it.key().toStdString()] = it.value().toStdString();
        json[ns.key().toStdString()] = std::move(entries);
    }
    const std::string text = json.dump();
    QByteArray plain(text.data(), static_cast<qsizetype>(text.size()));
    crypto::WipeOnExit wipePlain(plain);

    // Each save draws a fresh salt and nonce, and with them a fresh key.
    SystemRandom random;
    const QByteArray salt = random.bytes(kSaltLength);
    const QByteArray nonce = random.bytes(crypto::kNonceLength);
    QByteArray key = fileKey(salt);
    crypto::WipeOnExit wipeKey(key);
    const crypto::Sealed sealed = crypto::aeadEncrypt(crypto::Aead::Aes256Gcm, key, nonce, plain);
    // The MAC goes before the ciphertext, matching the offsets _load reads.
    const QByteArray bytes = QByteArray(kMagic, kMagicLength) + salt + nonce + sealed.mac + sealed.ciphertext;

    const QString dir = QFileInfo(_path).absolutePath();
    if (!QDir().mkpath(dir))
        fail();
    try {
        // The data is written with mode 0600 beside the file and renamed over it, so a reader sees
        // either the old file or the new one.
        AtomicFileWriter writer(dir, FileAccess::Private);
        writer.write(bytes);
        writer.commitReplacing(_path);
    } catch (const LocalizedError&) {
        fail();
    }
}

template <typename Change>
void EncryptedFileCredentialStore::_modify(const Change& change)
{
    // The mutex serialises threads of this process; the file lock then serialises other processes
    // of the same user.
    std::lock_guard guard(_mutex);
    FileLock lock(_path);
    Table table = _load();
    // When the change reports nothing changed, saving is skipped and the file and its salt stay
    // untouched.
    if (change(table))
        _save(table);
}

std::optional<QString> EncryptedFileCredentialStore::read(const QString& ns, const QString& key)
{
    std::lock_guard guard(_mutex);
    FileLock lock(_path);
    const Table table = _load();
    const auto bucket = table.constFind(ns);
    if (bucket == table.cend())
        return std::nullopt;
    const auto it = bucket->constFind(key);
    if (it == bucket->cend())
        return std::nullopt;
    return *it;
}

void EncryptedFileCredentialStore::write(const QString& ns, const QString& key, const QString& value)
{
    _modify([&](Table& t) {
        // Inserting replaces an existing value, and a new namespace is created when needed.
        t[ns].insert(key, value);
        return true;
    });
}

void EncryptedFileCredentialStore::remove(const QString& ns, const QString& key)
{
    _modify([&](Table& t) {
        auto bucket = t.find(ns);
        // Removing the last key leaves an empty namespace in the file; namespaces() hides it.
        return bucket != t.end() && bucket->remove(key) > 0;
    });
}

void EncryptedFileCredentialStore::removeAll(const QString& ns)
{
    _modify([&](Table& t) { return t.remove(ns) > 0; });
}

QStringList EncryptedFileCredentialStore::keys(const QString& ns)
{
    std::lock_guard guard(_mutex);
    FileLock lock(_path);
    // value() gives an empty hash for an unknown namespace, so the list is empty then.
    QStringList out = _load().value(ns).keys();
    out.sort();
    return out;
}

QStringList EncryptedFileCredentialStore::namespaces()
{
    std::lock_guard guard(_mutex);
    FileLock lock(_path);
    const Table table = _load();
    QStringList out;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (!it->isEmpty())
            out.append(it.key());
    out.sort();
    return out;
}

namespace {

// Moves every value of the fallback file into `target`; the file goes only
// when all of them arrived, so a failure leaves them where they were.
void moveFallbackInto(const QString& path, CredentialStore& target)
{
    if (!QFileInfo::exists(path))
        return;
    try {
        EncryptedFileCredentialStore fallback(path);
        // Each namespaces, keys and read call reloads and decrypts the whole file.
        for (const QString& ns : fallback.namespaces())
            for (const QString& key : fallback.keys(ns))
                if (const auto value = fallback.read(ns, key))
                    target.write(ns, key, *value);
        // This is reached only when every write into target succeeded, and the lock file is
        // removed along with the data file.
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".lock"));
    } catch (const std::exception& e) {
        // Any failure is logged and the file stays, to be moved by a later call.
        ErrorLogger::instance().logError(QStringLiteral("credential_store_move"), QString::fromUtf8(e.what()));
    }
}

} // namespace

std::unique_ptr<CredentialStore> createSystemCredentialStore(const QString& appDataDir)
{
    const QString fallback = appDataDir + QStringLiteral("/credentials.bin");
    // Without a Secret Service, the file itself becomes the store, at the same path this call
    // would otherwise move values out of.
    if (SecretServiceCredentialStore::isAvailable()) {
        auto service = std::make_unique<SecretServiceCredentialStore>();
        moveFallbackInto(fallback, *service);
        return service;
    }
    return std::make_unique<EncryptedFileCredentialStore>(fallback);
}

} // namespace quillora
