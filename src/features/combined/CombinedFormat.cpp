#include "features/combined/CombinedFormat.h"

#include "core/beacon/EncryptedFileBeacon.h"
#include "core/text/LocalizedError.h"

#include <QDateTime>

namespace quillora::combined {
namespace {

[[noreturn]] void fail(const char* key)
{
    throw LocalizedError(QString::fromLatin1(key));
}

std::optional<codec::Json> parseObject(QByteArrayView bytes)
{
    try {
        codec::Json value = codec::parseJson(std::string_view(bytes.data(), size_t(bytes.size())));
        if (value.is_object())
            return value;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

bool isSignatureKey(const std::string& key)
{
    for (const char* k : kSignatureKeys) {
        if (key == k)
            return true;
    }
    return false;
}

Parts split(QByteArrayView file)
{
    Parts parts;
    const auto blockEnd = EncryptedFileBeacon::blockEnd(file);
    qsizetype headerStart = 0;
    if (blockEnd) {
        if (*blockEnd < 0)
            fail("error_invalid_format");
        parts.hasBeacon = true;
        parts.beacon = file.first(*blockEnd);
        headerStart = *blockEnd;
        while (headerStart < file.size() && (file[headerStart] == '\n' || file[headerStart] == '\r'))
            ++headerStart;
        if (headerStart >= file.size())
            fail("error_corrupted_file");
    }
    const qsizetype lineEnd = file.indexOf('\n', headerStart);
    if (lineEnd < 0)
        fail("error_invalid_format");
    parts.headerBytes = file.sliced(headerStart, lineEnd - headerStart);
    auto header = parseObject(parts.headerBytes);
    if (!header)
        fail(parts.hasBeacon ? "error_invalid_format" : "error_conditions_not_met");
    parts.header = std::move(*header);
    parts.payload = file.sliced(lineEnd + 1);
    return parts;
}

QByteArray signedHeaderBytes(QByteArrayView headerBytes, const codec::Json& header)
{
    codec::Json unsignedHeader = codec::Json::object();
    std::string firstSignatureKey;
    bool tailOnlySignature = true;
    for (const auto& [key, value] : header.items()) {
        if (isSignatureKey(key)) {
            if (firstSignatureKey.empty())
                firstSignatureKey = key;
        } else {
            if (!firstSignatureKey.empty())
                tailOnlySignature = false;
            unsignedHeader[key] = value;
        }
    }
    if (!firstSignatureKey.empty() && tailOnlySignature) {
        // A quote inside a JSON string is always escaped, so this byte
        // sequence can only be the member itself.
        const QByteArray member = ",\"" + QByteArray::fromStdString(firstSignatureKey) + "\":";
        const qsizetype at = headerBytes.lastIndexOf(QByteArrayView(member));
        if (at > 0) {
            QByteArray cut = headerBytes.first(at).toByteArray() + '}';
            const auto reparsed = parseObject(cut);
            if (reparsed && *reparsed == unsignedHeader)
                return cut;
        }
    }
    return codec::dumpCompactBytes(unsignedHeader);
}

QString outputFileName(const QDateTime& localNow, quint32 number)
{
    return QStringLiteral("Quillora_Capsule_%1_%2_%3.combined")
        .arg(localNow.toString(QStringLiteral("yyyyMMdd")), localNow.toString(QStringLiteral("HHmmss")))
        .arg(number, 8, 16, QLatin1Char('0'));
}

} // namespace quillora::combined
