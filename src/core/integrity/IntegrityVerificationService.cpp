/*
 * Builds and checks integrity records for source files. A record holds SHA-256, SHA-512 and
 * BLAKE2b-512 digests of the content, the size, a local timestamp, file-system facts as JSON
 * metadata, and a SHA-256 master hash over all of these. A record is made in one of two ways: by
 * digesting the file on the calling thread, or from digests that a ContentDigests object computed
 * earlier on two threads. verifyFileIntegrity recomputes the file's digests, compares them with
 * the record, and then checks that the master hash matches the record's own fields.
 * FileIntegrityData converts to and from JSON with base64 digests.
 */
#include "core/integrity/IntegrityVerificationService.h"

#include "core/codec/Base64.h"
#include "core/codec/FileRead.h"
#include "core/codec/IsoTime.h"
#include "core/crypto/Primitives.h"
#include "core/integrity/FileFacts.h"
#include "core/platform/Clock.h"
#include "core/text/LocalizedError.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace quillora {
namespace {

// A file's digests are worked out a piece of this size at a time.
constexpr qint64 kDigestPiece = qint64{1} << 20;

using Digests = ContentDigests::Result;

// One streamed pass feeds all three digests; the file is never held whole.
Digests digestFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LocalizedError::io(QStringLiteral("svc_integrity_read_failed"), {{QStringLiteral("path"), path}});
    crypto::Hasher sha256(crypto::Hash::Sha256);
    crypto::Hasher sha512(crypto::Hash::Sha512);
    crypto::Hasher blake(crypto::Hash::Blake2b512);
    Digests d;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            throw LocalizedError::io(QStringLiteral("svc_integrity_read_failed"), {{QStringLiteral("path"), path}});
        if (n == 0)
            break;
        const QByteArrayView piece(buffer.constData(), n);
        sha256.update(piece);
        sha512.update(piece);
        blake.update(piece);
        // The size counts the bytes actually read, not what the file system reports, so it always
        // matches what was hashed.
        d.size += n;
    }
    d.sha256 = sha256.finish();
    d.sha512 = sha512.finish();
    d.blake2b = blake.finish();
    return d;
}

QString afterLastSlash(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// When optString yields nothing or strict decoding fails, the same damaged error is raised, naming
// the key.
QByteArray requiredBase64(const codec::Json& json, const char* key)
{
    const auto text = codec::optString(json, key);
    const auto bytes = text ? codec::base64DecodeStrict(*text) : std::nullopt;
    if (!bytes)
        throw LocalizedError::damaged(QStringLiteral("svc_integrity_invalid_record"),
                                      {{QStringLiteral("field"), QString::fromLatin1(key)}});
    return *bytes;
}

} // namespace

codec::Json FileIntegrityData::toJson() const
{
    codec::Json j = codec::Json::object();
    j["masterHash"] = codec::toUtf8(codec::base64Encode(masterHash));
    j["sha256Hash"] = codec::toUtf8(codec::base64Encode(sha256Hash));
    j["sha512Hash"] = codec::toUtf8(codec::base64Encode(sha512Hash));
    j["blake2bHash"] = codec::toUtf8(codec::base64Encode(blake2bHash));
    j["fileSize"] = fileSize;
    j["timestamp"] = codec::toUtf8(timestamp);
    // A record without metadata gets no "metadata" key at all; computeMasterHash still hashes it
    // as the JSON null.
    if (metadata)
        j["metadata"] = *metadata;
    j["version"] = codec::toUtf8(version);
    return j;
}

FileIntegrityData FileIntegrityData::fromJson(const codec::Json& json)
{
    try {
        if (!json.is_object())
            throw LocalizedError::damaged(QStringLiteral("svc_integrity_invalid_record"),
                                          {{QStringLiteral("field"), QString()}});
        FileIntegrityData d;
        d.masterHash = requiredBase64(json, "masterHash");
        d.sha256Hash = requiredBase64(json, "sha256Hash");
        d.sha512Hash = requiredBase64(json, "sha512Hash");
        d.blake2bHash = requiredBase64(json, "blake2bHash");
        const auto size = codec::optInt(json, "fileSize");
        const auto timestamp = codec::optString(json, "timestamp");
        if (!size || !timestamp)
            throw LocalizedError::damaged(QStringLiteral("svc_integrity_invalid_record"),
                                          {{QStringLiteral("field"), !size ? QStringLiteral("fileSize") : QStringLiteral("timestamp")}});
        d.fileSize = *size;
        d.timestamp = *timestamp;
        if (json.contains("metadata") && !json["metadata"].is_null()) {
            if (!json["metadata"].is_object())
                throw LocalizedError::damaged(QStringLiteral("svc_integrity_invalid_record"),
                                              {{QStringLiteral("field"), QStringLiteral("metadata")}});
            d.metadata = json["metadata"];
        }
        // A record without "version" is read as "1.0".
        d.version = codec::optString(json, "version").value_or(QStringLiteral("1.0"));
        return d;
    } catch (const LocalizedError& e) {
        // The record's own error passes through unchanged. Any other LocalizedError raised while
        // reading is wrapped under the same key and keeps its "field" parameter if it had one, so
        // callers see one key for every malformed record.
        if (e.key() == QLatin1String("svc_integrity_invalid_record"))
            throw;
        // The field the cause names, if any; the cause itself travels along.
        QString field;
        for (const auto& [name, value] : e.params())
            if (name == QLatin1String("field"))
                field = value;
        throw LocalizedError::wrapping(ErrorCategory::Damaged, QStringLiteral("svc_integrity_invalid_record"),
                                       {{QStringLiteral("field"), field}});
    }
}

QByteArray FileIntegrityData::computeMasterHash() const
{
    // Writers and verifiers must feed the same inputs in this fixed order, or every existing
    // record fails verification. The size goes in as decimal text: 1024 becomes "1024".
    crypto::Hasher h(crypto::Hash::Sha256);
    h.update(sha256Hash);
    h.update(sha512Hash);
    h.update(blake2bHash);
    h.update(QByteArray::number(fileSize));
    h.update(timestamp.toUtf8());
    // A record without metadata hashes the JSON null, as it would be written.
    h.update(metadata ? codec::dumpCompactBytes(*metadata) : QByteArrayLiteral("null"));
    return h.finish();
}

ContentDigests::ContentDigests(QByteArrayView content)
{
    _result.size = content.size();
    // Both threads read the same view at the same time and nothing copies it, which is why the
    // content must outlive the wait.
    _start([content](const std::function<void(QByteArrayView)>& use) { use(content); });
}

ContentDigests::ContentDigests(int fd, qint64 size, const QString& path)
{
    _result.size = size;
    // Each thread reads for itself: from the page cache that costs far less
    // than handing pieces between threads would.
    _start([fd, size, path](const std::function<void(QByteArrayView)>& use) {
        // The buffer is one byte larger than the piece size so that the probing byte below fits
        // even when the whole file fits in one piece; an empty file gets a one-byte buffer.
        QByteArray piece(qsizetype(std::min<qint64>(size, kDigestPiece)) + 1, Qt::Uninitialized);
        crypto::WipeOnExit wipe(piece);
        for (qint64 at = 0;;) {
            // One byte more than is left shows a file that grew.
            const qint64 want = std::min<qint64>(size - at, kDigestPiece) + (size - at <= kDigestPiece ? 1 : 0);
            // pread reads at an explicit position, so the two threads and the caller never move
            // the descriptor's offset for each other.
            const ssize_t n = ::pread(fd, piece.data(), std::size_t(want), at);
            // A read interrupted before any data arrived is retried at the same position.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                codec::throwReadFailed(path, QString::fromLocal8Bit(std::strerror(errno)));
            // A return of 0 before size is reached means the file shrank; any byte beyond size
            // means it grew.
            if (at + n > size || (n == 0 && at < size))
                codec::throwReadFailed(path, QStringLiteral("the file changed while it was read"));
            if (n == 0)
                break;
            // Short reads are accepted, and at advances by exactly what came back.
            use(QByteArrayView(piece.constData(), n));
            at += n;
        }
    });
}

void ContentDigests::_start(std::function<void(const std::function<void(QByteArrayView)>&)> feed)
{
    // SHA-512 is the slowest of the three; the other two together take about
    // as long, so two threads finish at nearly the same time.
    _sha512 = std::thread([this, feed] {
        try {
            crypto::Hasher sha512(crypto::Hash::Sha512);
            feed([&](QByteArrayView piece) { sha512.update(piece); });
            _result.sha512 = sha512.finish();
        } catch (...) {
            _error[0] = std::current_exception();
        }
    });
    try {
        _others = std::thread([this, feed] {
            try {
                crypto::Hasher sha256(crypto::Hash::Sha256);
                crypto::Hasher blake(crypto::Hash::Blake2b512);
                feed([&](QByteArrayView piece) {
                    sha256.update(piece);
                    blake.update(piece);
                });
                _result.sha256 = sha256.finish();
                _result.blake2b = blake.finish();
            } catch (...) {
                _error[1] = std::current_exception();
            }
        });
    } catch (...) {
        // If the second thread cannot start, the first is joined before the rethrow. The
        // constructor then fails and the destructor never runs, and destroying a joinable
        // std::thread would call std::terminate.
        _sha512.join();
        throw;
    }
}

ContentDigests::~ContentDigests()
{
    _join();
}

void ContentDigests::_join()
{
    // Joins only once, so both result() and the destructor can call this in any order.
    if (_joined)
        return;
    _joined = true;
    _sha512.join();
    _others.join();
}

const ContentDigests::Result& ContentDigests::result()
{
    _join();
    // If both threads failed, the SHA-512 thread's exception is rethrown; the result is returned
    // only when neither failed.
    for (const std::exception_ptr& error : _error)
        if (error)
            std::rethrow_exception(error);
    return _result;
}

namespace {

// Fills every field from the given digests and facts and finishes with the master hash. Both size
// fields come from the digests, so they describe exactly the bytes that were hashed.
FileIntegrityData makeRecord(const QString& path, const FileFacts& facts, const QString& timestamp,
                             const ContentDigests::Result& digests)
{
    FileIntegrityData d;
    d.timestamp = timestamp;
    d.sha256Hash = digests.sha256;
    d.sha512Hash = digests.sha512;
    d.blake2bHash = digests.blake2b;
    d.fileSize = digests.size;
    codec::Json meta = codec::Json::object();
    meta["fileName"] = codec::toUtf8(afterLastSlash(path));
    meta["fileSize"] = digests.size;
    meta["lastModified"] = codec::toUtf8(isoLocal(facts.modifiedMicros));
    // The record calls the access time "created"; readers expect it so.
    meta["created"] = codec::toUtf8(isoLocal(facts.accessedMicros));
    // The whole st_mode is stored, file-type bits included: 0100644 for a regular file with mode
    // 644.
    meta["permissions"] = facts.mode;
    d.metadata = meta;
    // This must stay last, because the master hash covers every field set above it.
    d.masterHash = d.computeMasterHash();
    return d;
}

} // namespace

FileIntegrityData IntegrityVerificationService::createFileIntegrity(const QString& path, const Clock& clock)
{
    // The facts come before the read, which may move the access time.
    const std::optional<FileFacts> facts = readFileFacts(path);
    if (!facts)
        throw LocalizedError::io(QStringLiteral("svc_integrity_file_not_found"), {{QStringLiteral("path"), path}});
    // The timestamp is the moment the record is made, not any of the file's own times.
    const QString timestamp = clock.isoNowLocal().toIsoString();
    return makeRecord(path, *facts, timestamp, digestFile(path));
}

FileIntegrityData IntegrityVerificationService::createFileIntegrity(const QString& path, const Clock& clock,
                                                                    const ContentDigests::Result& digests)
{
    // Facts are still read for the metadata times and mode, but the sizes come from the digests,
    // and the content is not read again.
    const std::optional<FileFacts> facts = readFileFacts(path);
    if (!facts)
        throw LocalizedError::io(QStringLiteral("svc_integrity_file_not_found"), {{QStringLiteral("path"), path}});
    return makeRecord(path, *facts, clock.isoNowLocal().toIsoString(), digests);
}

IntegrityVerificationResult IntegrityVerificationService::verifyFileIntegrity(const QString& path,
                                                                              const FileIntegrityData& record)
{
    try {
        // A path that stat cannot reach gives an invalid result rather than an error.
        if (!readFileFacts(path))
            return {false};
        const Digests digests = digestFile(path);
        if (digests.size != record.fileSize || digests.sha256 != record.sha256Hash
            || digests.sha512 != record.sha512Hash || digests.blake2b != record.blake2bHash)
            return {false};
        // The name is compared only when the record carries metadata; a record without metadata is
        // judged on content and master hash alone.
        if (record.metadata) {
            const auto name = codec::optString(*record.metadata, "fileName");
            if (!name || *name != afterLastSlash(path))
                return {false};
        }
        // The master hash is recomputed from the record's own fields, so any field that was
        // edited, timestamp and metadata included, fails unless the master hash was rewritten to
        // match. The comparison runs in constant time.
        return {crypto::constantTimeEquals(record.computeMasterHash(), record.masterHash)};
    } catch (...) {
        return {false};
    }
}

} // namespace quillora
