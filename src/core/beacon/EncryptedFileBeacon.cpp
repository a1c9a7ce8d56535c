/*
 * Builds, writes and reads the clear-text JSON block at the head of a file. createBeacon assembles
 * the object, beaconBlock frames it between start and end marker lines, and embedBeaconInFile puts
 * that frame in front of the file's existing bytes through an atomic temporary-file rename. On the
 * reading side, extractBeacon searches only the first kExtractWindow bytes for the markers, parses
 * the text between them, and accepts it only when it carries kSignature. getFileInfo wraps the
 * beacon with the file's size, modification time and name.
 */
#include "core/beacon/EncryptedFileBeacon.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/FileRead.h"
#include "core/integrity/FileFacts.h"
#include "core/platform/Clock.h"
#include "core/text/LocalizedError.h"

#include <QFile>
#include <QFileInfo>

namespace quillora {
namespace {

// sizeof counts the terminating NUL, hence the minus one: this is the number of characters in the
// marker.
constexpr qsizetype kStartLength = sizeof(EncryptedFileBeacon::kStartMarker) - 1;

// The end marker only counts at the start of a line.
qsizetype findEndMarker(QByteArrayView bytes, qsizetype from)
{
    const QByteArrayView marker(EncryptedFileBeacon::kEndMarker);
    // A hit that no newline precedes is skipped, and the search resumes one byte later; a hit at
    // offset 0 never counts, since nothing can precede it.
    for (qsizetype at = bytes.indexOf(marker, from); at >= 0; at = bytes.indexOf(marker, at + 1)) {
        if (at > 0 && bytes[at - 1] == '\n')
            return at;
    }
    return -1;
}

} // namespace

codec::Json EncryptedFileBeacon::createBeacon(const Clock& clock, const codec::IsoTime& encryptionTime,
                                              const QString& encryptionType, bool hasGeographic, bool hasTime,
                                              bool hasImages, const QString& sourceFileName)
{
    // Only the last path component is recorded, so the beacon carries no folder names.
    const QString baseName = QFileInfo(sourceFileName).fileName();
    codec::Json metadata = codec::Json::object();
    metadata["original_filename"] = codec::toUtf8(baseName);
    metadata["encryption_time"] = codec::toUtf8(encryptionTime.toIsoString());
    metadata["encryption_type"] = codec::toUtf8(encryptionType);
    metadata["has_temporal_constraints"] = hasTime;
    metadata["has_geo_constraints"] = hasGeographic;
    metadata["has_visual_password"] = hasImages;
    metadata["sender_info"] = "Quillora_INTERNAL";
    metadata["file_size_category"] = codec::toUtf8(fileSizeCategory(baseName));

    codec::Json notification = codec::Json::object();
    notification["title"] = "🔒 Зашифрованный файл обнаружен!";
    notification["body"] = "Получен файл, защищённый военным протоколом шифрования";
    notification["action"] = "decrypt_file";
    notification["priority"] = "high";
    notification["sound"] = "military_alert";
    notification["vibration_pattern"] = codec::Json::array({100, 200, 100, 200});

    codec::Json security = codec::Json::object();
    security["requires_military_clearance"] = encryptionType == QLatin1String("military");
    security["auto_decrypt_allowed"] = false;
    security["background_processing"] = true;

    codec::Json beacon = codec::Json::object();
    beacon["signature"] = kSignature;
    beacon["version"] = "v2.0";
    // The id is the clock's current milliseconds as decimal text, so two beacons created in the
    // same millisecond get the same id.
    beacon["beacon_id"] = std::to_string(clock.nowMillis());
    beacon["created_at"] = codec::toUtf8(clock.isoNowLocal().toIsoString());
    beacon["metadata"] = std::move(metadata);
    beacon["notification_config"] = std::move(notification);
    beacon["security"] = std::move(security);
    return beacon;
}

QByteArray EncryptedFileBeacon::beaconBlock(const codec::Json& beacon)
{
    // "=" appears only inside strings in JSON text and never inside a UTF-8
    // multi-byte sequence, so replacing every byte of it keeps the text valid.
    QByteArray json = codec::dumpCompactBytes(beacon);
    json.replace('=', QByteArrayLiteral("\\u003d"));
    return QByteArray(kStartMarker) + '\n' + json + '\n' + kEndMarker + '\n';
}

std::optional<qsizetype> EncryptedFileBeacon::blockEnd(QByteArrayView bytes)
{
    if (!bytes.startsWith(QByteArrayView(kStartMarker)))
        return std::nullopt;
    // Starting the search at kStartLength keeps the start marker from being read as an end marker;
    // the end marker must begin a later line.
    const qsizetype end = findEndMarker(bytes, kStartLength);
    if (end < 0)
        return qsizetype(-1);
    // The result is the offset just after the end marker's last character, counted from the start
    // of bytes.
    return end + qsizetype(sizeof(kEndMarker) - 1);
}

void EncryptedFileBeacon::embedBeaconInFile(const QString& path, const codec::Json& beacon)
{
    const auto facts = readFileFacts(path);
    // Missing paths and anything that is not a regular file are refused before the file is opened.
    if (!facts || !facts->isRegular)
        throw LocalizedError::io(QStringLiteral("svc_beacon_file_not_exists"), {{QStringLiteral("path"), path}});
    try {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            codec::throwReadFailed(path, in.errorString());
        // The whole file is read into memory first, so the original stays untouched until
        // commitReplacing renames the new file over it.
        const QByteArray previous = in.readAll();
        in.close();
        // The temporary file is created in the target's own folder, which keeps the final rename
        // within one file system.
        AtomicFileWriter writer(QFileInfo(path).absolutePath());
        writer.write(beaconBlock(beacon));
        writer.write(previous);
        writer.commitReplacing(path);
    } catch (...) {
        // Any failure, including the read error above, leaves as svc_beacon_embed_failed; during
        // unwinding the writer's destructor discards its temporary file.
        throw LocalizedError::wrapping(QStringLiteral("svc_beacon_embed_failed"));
    }
}

std::optional<codec::Json> EncryptedFileBeacon::extractBeacon(QByteArrayView head)
{
    try {
        // Only the first kExtractWindow bytes are searched, so a start marker that begins later,
        // or an end marker beyond the window, means there is no beacon.
        const QByteArrayView window = head.first(std::min(head.size(), kExtractWindow));
        const qsizetype start = window.indexOf(QByteArrayView(kStartMarker));
        if (start < 0)
            return std::nullopt;
        // The JSON begins one byte after the start marker, which skips the LF that beaconBlock
        // writes there.
        const qsizetype jsonStart = start + kStartLength + 1;
        const qsizetype end = findEndMarker(window, start + kStartLength);
        // The second test keeps the slice length below from going negative.
        if (end < 0 || end < jsonStart)
            return std::nullopt;
        // Malformed UTF-8 is tolerated here; the JSON parser has the last word.
        const QByteArray text = QString::fromUtf8(window.sliced(jsonStart, end - jsonStart)).trimmed().toUtf8();
        if (text.isEmpty())
            return std::nullopt;
        codec::Json beacon = codec::parseJsonObject(text.toStdString());
        const auto signature = codec::optString(beacon, "signature");
        // A block that parses but has another signature, or none, counts as absent; a non-string
        // signature throws inside optString and ends in the catch below as nothing.
        if (!signature || *signature != QLatin1String(kSignature))
            return std::nullopt;
        return beacon;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<codec::Json> EncryptedFileBeacon::extractBeaconFromFile(const QString& path)
{
    try {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Qt::Uninitialized skips zero-filling; truncate then cuts the buffer to the bytes
        // actually read, so a file shorter than the window gives a shorter head.
        QByteArray head(kExtractWindow, Qt::Uninitialized);
        head.truncate(codec::readUpTo(in, head.data(), kExtractWindow));
        return extractBeacon(head);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<codec::Json> EncryptedFileBeacon::getFileInfo(const QString& path)
{
    auto beacon = extractBeaconFromFile(path);
    const auto facts = readFileFacts(path);
    // Both the beacon and the file facts are required, so an existing file without a beacon gives
    // nothing.
    if (!beacon || !facts)
        return std::nullopt;
    codec::Json info = codec::Json::object();
    info["beacon"] = std::move(*beacon);
    info["file_size"] = facts->size;
    info["modified"] = codec::toUtf8(isoLocal(facts->modifiedMicros));
    info["file_path"] = codec::toUtf8(path);
    // The name is taken after the last '/'; a path without one gives the whole path, because
    // lastIndexOf returns -1 and mid(0) follows.
    info["file_name"] = codec::toUtf8(path.mid(path.lastIndexOf(u'/') + 1));
    return info;
}

QString EncryptedFileBeacon::fileSizeCategory(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Only the text after the last dot counts, lower-cased: "Photo.Backup.JPG" gives "jpg" and so
    // "image". A name without a dot gives an empty extension, which matches no list and falls
    // through to "file".
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    static const QList<std::pair<QStringList, QString>> kCategories{
        {{"txt", "doc", "docx"}, "document"},
        {{"jpg", "jpeg", "png", "gif"}, "image"},
        {{"mp4", "avi", "mov"}, "video"},
        {{"mp3", "wav", "flac"}, "audio"},
        {{"zip", "rar", "7z"}, "archive"},
    };
    for (const auto& [extensions, category] : kCategories) {
        if (extensions.contains(ext))
            return category;
    }
    return QStringLiteral("file");
}

} // namespace quillora
