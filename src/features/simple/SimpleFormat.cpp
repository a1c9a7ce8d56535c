/*
 * Shared pieces of the container format for writers and readers: per-reader error-key tables, the
 * two throw helpers, header splitting, salt and metadata decoding, metadata building, and the
 * framing that cuts a body into sealed boxes. readHeader finds the three header lines and checks
 * the magic, and decodeSalt and decodeMetadata then decode the lines it returns.
 */
#include "features/simple/SimpleFormat.h"

#include "core/codec/Base64.h"
#include "core/codec/SafeFileName.h"
#include "core/text/LocalizedError.h"
#include "core/unlock/ContainerNames.h"

#include <QFileInfo>

namespace quillora::simple {
namespace {

// The entries are matched to ReaderKeys fields by position, so their order must follow the
// struct's field order.
constexpr ReaderKeys kToFileKeys{
    "svc_feat_simple_password_required_decryption",
    "svc_feat_simple_invalid_format_header_missing",
    "svc_feat_simple_legacy_simple_unsupported",
    "svc_feat_simple_unsupported_format",
    "svc_feat_simple_invalid_second_line_salt_missing",
    "svc_feat_simple_invalid_metadata_line_missing",
    "svc_feat_simple_invalid_encrypted_data_too_short",
    "svc_feat_simple_invalid_metadata_chunk_size",
    "svc_feat_simple_invalid_chunk_too_short",
};

// The in-memory reader shares keys between faults: the legacy and unsupported formats both map to
// the invalid-format key, and both missing lines map to the missing-metadata key.
constexpr ReaderKeys kToDataKeys{
    "svc_feat_simple_password_empty",
    "svc_feat_simple_corrupted_header_missing",
    "svc_feat_simple_invalid_file_format",
    "svc_feat_simple_invalid_file_format",
    "svc_feat_simple_corrupted_metadata_missing",
    "svc_feat_simple_corrupted_metadata_missing",
    "svc_feat_simple_corrupted_data_insufficient",
    "svc_feat_simple_corrupted_chunk_size",
    "svc_feat_simple_corrupted_invalid_chunk",
};

} // namespace

const ReaderKeys& keysFor(Reader reader)
{
    switch (reader) {
    case Reader::ToFile:
        return kToFileKeys;
    case Reader::ToData:
    // Leaves the switch for the shared return below, so any Reader value without a case of its own
    // also gets the in-memory keys.
    case Reader::Metadata: // the metadata reader reports like the in-memory one
        break;
    }
    return kToDataKeys;
}

void fail(const char* key)
{
    // fail marks the container itself as damaged, while refuse marks the request as refused.
    // Callers pick one by whether the fault lies in the file or in the input.
    throw LocalizedError::damaged(QString::fromLatin1(key));
}

void refuse(const char* key)
{
    throw LocalizedError::refused(QString::fromLatin1(key));
}

std::optional<qint64> BodyFraming::nextBox(QFile&, qint64 left) const
{
    // left counts body bytes not yet framed. Example: with 65564-byte boxes and 70000 bytes left,
    // the boxes are 65564 then 4436 bytes; a last piece of 20 bytes is under the 28-byte overhead
    // and fails.
    if (left <= 0)
        return std::nullopt;
    const qint64 step = std::min(_boxLength, left);
    if (step < kBoxOverhead)
        fail(_tooShortKey);
    return step;
}

Header readHeader(QIODevice& in, Reader reader, qint64 maxHeaderBytes)
{
    const ReaderKeys& keys = keysFor(reader);
    QByteArray buffer;
    qsizetype lineEnds[3] = {-1, -1, -1};
    int found = 0;
    qsizetype searchFrom = 0;
    bool atEnd = false;
    // searchFrom moves to the buffer's end after a miss, so bytes already scanned are not searched
    // again once more data arrives.
    while (found < 3) {
        const qsizetype lf = buffer.indexOf('\n', searchFrom);
        if (lf >= 0) {
            lineEnds[found++] = lf;
            searchFrom = lf + 1;
            continue;
        }
        searchFrom = buffer.size();
        if (atEnd || buffer.size() >= maxHeaderBytes)
            break;
        // Reads at most 64 KiB and never past the cap. Such a read may also take body bytes, so
        // the device can end up past bodyOffset; bodyOffset, not the device position, marks where
        // the body starts.
        const QByteArray more = in.read(std::min<qint64>(64 * 1024, maxHeaderBytes - buffer.size()));
        if (more.isEmpty())
            atEnd = true;
        buffer += more;
    }

    // Only a buffer that hit the cap before the stream ended counts as oversized; a shorter stream
    // is reported by the missing-line checks below. Example: with a cap of 1000, 1000 bytes
    // holding two line feeds are refused as too large, because no further read was tried.
    if (found < 3 && !atEnd && buffer.size() >= maxHeaderBytes)
        formats::refuseOversizedHeader(maxHeaderBytes);
    if (found < 1)
        fail(keys.headerMissing);
    Header header;
    header.magic = QString::fromUtf8(buffer.left(lineEnds[0])).trimmed();
    // The legacy magic is tested first so it gets its own key rather than the unsupported-format
    // one.
    if (header.magic == QLatin1String(kLegacyMagic))
        fail(keys.legacyFormat);
    if (header.magic != QLatin1String(kMagic) && header.magic != QLatin1String(kMagicStreaming)) {
        if (reader == Reader::ToFile)
            throw LocalizedError::damaged(QString::fromLatin1(keys.unsupportedFormat),
                                          {{QStringLiteral("format"), header.magic}});
        fail(keys.unsupportedFormat);
    }
    if (found < 2)
        fail(keys.saltLineMissing);
    // Trimmed, which drops a carriage return before the line feed. The metadata line is left raw.
    header.saltLine = buffer.mid(lineEnds[0] + 1, lineEnds[1] - lineEnds[0] - 1).trimmed();
    if (found < 3)
        fail(keys.metadataLineMissing);
    header.metadataLine = buffer.mid(lineEnds[1] + 1, lineEnds[2] - lineEnds[1] - 1);
    header.bodyOffset = lineEnds[2] + 1;
    return header;
}

QByteArray decodeSalt(const QByteArray& saltLine)
{
    auto salt = codec::base64DecodeStrict(QByteArrayView(saltLine));
    if (!salt)
        fail("svc_codec_base64_invalid");
    return *salt;
}

codec::Json decodeMetadata(const QByteArray& metadataLine)
{
    return codec::parseJsonObject(std::string_view(metadataLine.constData(), std::size_t(metadataLine.size())));
}

codec::Json buildMetadata(const QString& magic, const QString& originalExtension, qint64 originalSize,
                          bool secureDecryption, bool allowSave, const QString& recipientInstruction,
                          const QString& timestamp)
{
    codec::Json meta = codec::Json::object();
    meta["originalExtension"] = codec::toUtf8(originalExtension);
    meta["originalSize"] = originalSize;
    meta["secureDecryption"] = secureDecryption;
    meta["attachmentsAccess"] = allowSave ? kAllowSave : kInAppOnly;
    if (!recipientInstruction.trimmed().isEmpty())
        meta["recipientInstruction"] = codec::toUtf8(recipientInstruction);
    meta["wm"] = "Quillora";
    meta["wmv"] = 1;
    meta["version"] = codec::toUtf8(magic);
    meta["timestamp"] = codec::toUtf8(timestamp);
    if (magic == QLatin1String(kMagicStreaming))
        meta["chunkSize"] = kChunkSize;
    return meta;
}

QString sourceExtension(const QString& path)
{
    return unlock::sourceExtension(path);
}

OutputName outputNameFor(const QString& containerPath, const QString& originalExtension)
{
    const unlock::DecryptedName name =
        unlock::decryptedNameFor(containerPath, QString::fromLatin1(kContainerExtension), originalExtension);
    return {name.baseName, name.extension};
}

} // namespace quillora::simple
