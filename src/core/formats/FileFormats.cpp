/*
 * Recognises the program's container formats from a file's first bytes and, for formats without a
 * magic, from the file name. It also raises the header-size errors used when reading and writing.
 * readHead loads up to kHeadBytes. detect tries the magics and the combined-header JSON line
 * first, and falls back to the name only for formats without a magic.
 */
#include "core/formats/FileFormats.h"
#include "core/formats/HeaderLimits.h"

#include "core/beacon/EncryptedFileBeacon.h"
#include "core/codec/CompactJson.h"
#include "core/codec/FileRead.h"
#include "core/text/LocalizedError.h"

#include <QFile>

namespace quillora::formats {

void refuseOversizedHeader(qsizetype limit)
{
    // The limit is reported in whole KiB: a limit of 65536 bytes is shown as 64.
    throw LocalizedError::damaged(QStringLiteral("svc_header_too_large"),
                                  {{QStringLiteral("limit"), QString::number(limit / 1024)}});
}

void checkHeaderToWrite(qsizetype size, qsizetype limit)
{
    // Used before writing, as a refusal rather than damage, when a header would exceed the limit.
    if (size > limit)
        throw LocalizedError::refused(QStringLiteral("svc_header_would_be_too_large"),
                                      {{QStringLiteral("limit"), QString::number(limit / 1024)}});
}

namespace {

bool firstLineIsCombinedHeader(QByteArrayView head)
{
    // A first line longer than the head contains no newline, so it is not recognised here.
    const qsizetype lineEnd = head.indexOf('\n');
    if (lineEnd < 0)
        return false;
    try {
        const codec::Json header = codec::parseJson(std::string_view(head.data(), size_t(lineEnd)));
        // Any JSON object on the first line with an "envelopes" member counts. A parse error or
        // any other kind of value does not.
        return header.is_object() && header.contains("envelopes");
    } catch (...) {
        return false;
    }
}

bool hasMagic(FileFormat format)
{
    return format == FileFormat::capsule || format == FileFormat::combined || format == FileFormat::simple;
}

} // namespace

QString formatName(FileFormat format)
{
    switch (format) {
    case FileFormat::capsule:
        return QStringLiteral("capsule");
    case FileFormat::combined:
        return QStringLiteral("combined");
    case FileFormat::simple:
        return QStringLiteral("simple");
    case FileFormat::enc:
        return QStringLiteral("enc");
    case FileFormat::timeenc:
        return QStringLiteral("timeenc");
    case FileFormat::geoEncrypted:
        // Breaks out to the shared return below, which also answers any value outside the listed
        // cases.
        break;
    }
    return QStringLiteral("geo_encrypted");
}

std::optional<FileFormat> detectByMagic(QByteArrayView head)
{
    // Checks run in this order: capsule magic, then the beacon marker or the combined header line,
    // then the simple magic.
    if (head.startsWith(QByteArrayView(kCapsuleMagic)))
        return FileFormat::capsule;
    if (head.startsWith(QByteArrayView(EncryptedFileBeacon::kStartMarker)) || firstLineIsCombinedHeader(head))
        return FileFormat::combined;
    if (head.startsWith(QByteArrayView(kSimpleMagic)))
        return FileFormat::simple;
    return std::nullopt;
}

std::optional<FileFormat> detectByName(const QString& path)
{
    // Names are compared in lower case, so "NOTES.ENC" is read as enc.
    const QString lower = path.toLower();
    const std::pair<const char*, FileFormat> endings[] = {
        {".qzcaps", FileFormat::capsule},       {".combined", FileFormat::combined},
        {".simple", FileFormat::simple},        {".timeenc", FileFormat::timeenc},
        {".geo_encrypted", FileFormat::geoEncrypted}, {".enc", FileFormat::enc}};
    for (const auto& [ending, format] : endings) {
        if (lower.endsWith(QLatin1String(ending)))
            return format;
    }
    return std::nullopt;
}

std::optional<FileFormat> detect(QByteArrayView head, const QString& path)
{
    if (const auto format = detectByMagic(head))
        return format;
    // A name only speaks for the formats without a magic: a ".simple" that
    // does not start with one is no simple container.
    const auto named = detectByName(path);
    // A file named enc, timeenc or geo_encrypted is accepted only if its head also holds a
    // newline. An empty head, such as readHead returns for an unreadable file, never passes.
    if (!named || hasMagic(*named) || !head.contains('\n'))
        return std::nullopt;
    return named;
}

QByteArray readHead(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray head(kHeadBytes, Qt::Uninitialized);
    try {
        // The buffer is cut to the bytes actually read, so a file shorter than kHeadBytes yields a
        // shorter head. A read error yields an empty head.
        head.truncate(codec::readUpTo(in, head.data(), head.size()));
    } catch (...) {
        return {};
    }
    return head;
}

} // namespace quillora::formats
