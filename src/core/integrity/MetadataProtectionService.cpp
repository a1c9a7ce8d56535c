/*
 * Collects a file's name, size, times, extension, MIME type and a redacted directory into a
 * FileMetadata. It then encrypts the compact JSON of that record with a caller's key and packs the
 * result into a self-describing byte string. EncryptedMetadata::toBytes writes four 32-bit
 * lengths, then the cipher text, nonce, MAC and timestamp. fromBytes reverses this and refuses any
 * length mismatch or unreadable timestamp. decryptFileMetadata opens the box and parses the JSON
 * back, turning any malformed record into a single damaged error, and deriveMetadataKey derives
 * the 32-byte key for this from a content key.
 */
#include "core/integrity/MetadataProtectionService.h"

#include "core/codec/IsoTime.h"
#include "core/integrity/FileFacts.h"
#include "core/platform/Clock.h"
#include "core/text/LocalizedError.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QtEndian>

namespace quillora {
namespace {

// This is the HKDF info label: changing it changes every derived metadata key, so records made
// earlier could no longer be opened.
const QByteArray kMetadataInfo = QByteArrayLiteral("METADATA_PROTECTION_V1");

QString baseName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// "/a/b/f" gives "/a/b", "/f" gives "/", and a bare "f" gives ".".
QString directoryOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// ".txt" of "notes.txt"; nothing for "README" or a leading-dot name.
QString extensionOf(const QString& path)
{
    const QString name = baseName(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot);
}

void appendLength(QByteArray& out, qsizetype length)
{
    // Each length takes four bytes in little-endian order, which is how fromBytes reads them back.
    char le[4];
    qToLittleEndian(static_cast<quint32>(length), le);
    out.append(le, 4);
}

} // namespace

codec::Json FileMetadata::toJson() const
{
    codec::Json j = codec::Json::object();
    j["originalFileName"] = codec::toUtf8(originalFileName);
    j["originalFileSize"] = originalFileSize;
    j["createdAt"] = codec::toUtf8(createdAt);
    j["modifiedAt"] = codec::toUtf8(modifiedAt);
    j["accessedAt"] = codec::toUtf8(accessedAt);
    j["mimeType"] = codec::toUtf8(mimeType);
    j["fileExtension"] = codec::toUtf8(fileExtension);
    j["directoryPath"] = codec::toUtf8(directoryPath);
    return j;
}

FileMetadata FileMetadata::fromJson(const codec::Json& json)
{
    try {
        if (!json.is_object())
            throw LocalizedError::damaged(QStringLiteral("svc_metadata_invalid_record"));
        FileMetadata m;
        const auto name = codec::optString(json, "originalFileName");
        const auto size = codec::optInt(json, "originalFileSize");
        // Only the name and the size are required; the other fields become empty strings when
        // absent.
        if (!name || !size)
            throw LocalizedError::damaged(QStringLiteral("svc_metadata_invalid_record"));
        m.originalFileName = *name;
        m.originalFileSize = *size;
        m.createdAt = codec::optString(json, "createdAt").value_or(QString());
        m.modifiedAt = codec::optString(json, "modifiedAt").value_or(QString());
        m.accessedAt = codec::optString(json, "accessedAt").value_or(QString());
        m.mimeType = codec::optString(json, "mimeType").value_or(QString());
        m.fileExtension = codec::optString(json, "fileExtension").value_or(QString());
        m.directoryPath = codec::optString(json, "directoryPath").value_or(QString());
        return m;
    } catch (const LocalizedError& e) {
        // The record's own error passes through; any other LocalizedError from the JSON helpers is
        // wrapped under the same key.
        if (e.key() == QLatin1String("svc_metadata_invalid_record"))
            throw;
        throw LocalizedError::wrapping(ErrorCategory::Damaged, QStringLiteral("svc_metadata_invalid_record"));
    }
}

QByteArray EncryptedMetadata::toBytes() const
{
    const QByteArray time = timestamp.toUtf8();
    QByteArray out;
    // The output is laid out as 16 bytes of lengths followed by the four parts in the same order.
    // With lengths 40, 12, 16 and 26, the output is 16 + 94 = 110 bytes.
    out.reserve(16 + cipherText.size() + nonce.size() + mac.size() + time.size());
    appendLength(out, cipherText.size());
    appendLength(out, nonce.size());
    appendLength(out, mac.size());
    appendLength(out, time.size());
    out.append(cipherText).append(nonce).append(mac).append(time);
    return out;
}

EncryptedMetadata EncryptedMetadata::fromBytes(QByteArrayView bytes)
{
    if (bytes.size() < 16)
        throw LocalizedError::damaged(QStringLiteral("svc_metadata_not_enough_data_to_restore"));
    const auto field = [&](int i) { return static_cast<quint64>(qFromLittleEndian<quint32>(bytes.data() + 4 * i)); };
    const quint64 c = field(0), n = field(1), m = field(2), t = field(3);
    // Four 32-bit lengths cannot overflow 64 bits.
    if (16 + c + n + m + t != static_cast<quint64>(bytes.size()))
        throw LocalizedError::damaged(QStringLiteral("svc_metadata_invalid_encrypted_format"));
    qsizetype at = 16;
    // Each call slices the next part in order; the total check above keeps every slice inside
    // bytes.
    const auto take = [&](quint64 length) {
        const QByteArray part = bytes.sliced(at, static_cast<qsizetype>(length)).toByteArray();
        at += static_cast<qsizetype>(length);
        return part;
    };
    EncryptedMetadata r;
    r.cipherText = take(c);
    r.nonce = take(n);
    r.mac = take(m);
    const QByteArray time = take(t);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    r.timestamp = utf8.decode(time);
    // The timestamp must be valid UTF-8 and must parse as an ISO time; either failure gives the
    // same damaged error.
    if (utf8.hasError() || !codec::IsoTime::parse(r.timestamp))
        throw LocalizedError::damaged(QStringLiteral("svc_metadata_invalid_timestamp"));
    return r;
}

MetadataProtectionService::MetadataProtectionService(Random& random, const Clock& clock)
    : _aes(random), _clock(clock)
{
}

QByteArray MetadataProtectionService::deriveMetadataKey(QByteArrayView contentKey)
{
    // Uses HKDF with SHA-256, an empty salt and the fixed label, so the same content key always
    // yields the same 32-byte metadata key.
    return crypto::hkdf(crypto::Hash::Sha256, contentKey, {}, kMetadataInfo, 32);
}

QString MetadataProtectionService::mimeTypeFor(const QString& extension)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral(".combined"), QStringLiteral("application/zip")},
        {QStringLiteral(".txt"), QStringLiteral("text/plain")},
        {QStringLiteral(".json"), QStringLiteral("application/json")},
        {QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral(".jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".png"), QStringLiteral("image/png")},
        {QStringLiteral(".gif"), QStringLiteral("image/gif")},
        {QStringLiteral(".mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral(".mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral(".zip"), QStringLiteral("application/zip")},
        {QStringLiteral(".rar"), QStringLiteral("application/x-rar-compressed")},
        {QStringLiteral(".docx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral(".xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
    };
    // The lookup uses the lowercased extension with its dot, as extensionOf returns it; an empty
    // or unknown extension gives "application/octet-stream".
    return table.value(extension.toLower(), QStringLiteral("application/octet-stream"));
}

QString MetadataProtectionService::redactDirectory(const QString& directory)
{
    // Rules run in this order, and each replaces every match anywhere in the text, not only whole
    // path parts. "/Users/x/Desktop/a" becomes "/Users/[USER]/[DESKTOP]/a", and "MyDocuments"
    // becomes "My[DOCS]". The user rule always writes a forward slash, even when it matched a
    // backslash.
    static const QList<std::pair<QRegularExpression, QString>> rules = {
        {QRegularExpression(QStringLiteral(R"([Uu]sers?[/\\][^/\\]+)")), QStringLiteral("Users/[USER]")},
        {QRegularExpression(QStringLiteral("[Dd]ocuments?")), QStringLiteral("[DOCS]")},
        {QRegularExpression(QStringLiteral("[Dd]ownloads?")), QStringLiteral("[DOWNLOADS]")},
        {QRegularExpression(QStringLiteral("[Dd]esktop")), QStringLiteral("[DESKTOP]")},
        {QRegularExpression(QStringLiteral("[Pp]ictures?")), QStringLiteral("[PICTURES]")},
    };
    QString out = directory;
    for (const auto& [pattern, replacement] : rules)
        out.replace(pattern, replacement);
    return out;
}

EncryptedMetadata MetadataProtectionService::encryptFileMetadata(const QString& path, QByteArrayView key) const
{
    const std::optional<FileFacts> facts = readFileFacts(path);
    if (!facts)
        throw LocalizedError::io(QStringLiteral("svc_metadata_file_not_found"), {{QStringLiteral("path"), path}});
    FileMetadata m;
    m.originalFileName = baseName(path);
    m.originalFileSize = facts->size;
    // createdAt takes the status-change time, since the facts hold no separate creation time.
    m.createdAt = isoLocal(facts->changedMicros);
    m.modifiedAt = isoLocal(facts->modifiedMicros);
    m.accessedAt = isoLocal(facts->accessedMicros);
    m.fileExtension = extensionOf(path);
    m.mimeType = mimeTypeFor(m.fileExtension);
    // Only the directory is redacted; the file name is stored unchanged inside the cipher text.
    m.directoryPath = redactDirectory(directoryOf(path));

    const SecretBox box = _aes.encrypt(codec::dumpCompactBytes(m.toJson()), key);
    // The timestamp records when encryption happened and sits outside the cipher text, so it can
    // be read without the key.
    return EncryptedMetadata{box.cipherText, box.nonce, box.mac, _clock.isoNowLocal().toIsoString()};
}

FileMetadata MetadataProtectionService::decryptFileMetadata(const EncryptedMetadata& record, QByteArrayView key) const
{
    // A failure of decrypt itself is not caught below and reaches the caller as _aes raises it.
    QByteArray json = _aes.decrypt(SecretBox{record.nonce, record.cipherText, record.mac}, key);
    // The decrypted JSON stays under a WipeOnExit guard until the function ends, including when
    // parsing fails.
    crypto::WipeOnExit wipeJson(json);
    try {
        return FileMetadata::fromJson(codec::parseJsonObject(std::string_view(json.constData(), static_cast<std::size_t>(json.size()))));
    } catch (const LocalizedError&) {
        throw LocalizedError::wrapping(ErrorCategory::Damaged, QStringLiteral("svc_metadata_invalid_record"));
    }
}

} // namespace quillora
