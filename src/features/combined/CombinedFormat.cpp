/*
 * Reads and writes the header of a ".combined" container, and cuts a container into beacon, header
 * line and payload. split finds the end of an optional beacon block and skips the line breaks
 * after it. It then takes the header as the next line, bounded by the header cap, and parses it as
 * a JSON object; everything after that line is the payload. CombinedHeader::fromJson reads that
 * object leniently through the helpers below, so a member of the wrong type falls back to a
 * default, and toJson writes the fields back with the signature keys after all others.
 * signedHeaderBytes recovers the bytes a signature covers from the raw header line and its parsed
 * form.
 */
#include "features/combined/CombinedFormat.h"

#include "core/beacon/EncryptedFileBeacon.h"
#include "core/codec/Base64.h"
#include "core/formats/HeaderLimits.h"
#include "core/text/LocalizedError.h"

#include <type_traits>

namespace quillora::combined {
namespace {

// Every structural refusal in this file goes through here as a damaged-file error carrying the
// given reader key; it never returns.
[[noreturn]] void fail(const char* key)
{
    throw LocalizedError::damaged(QString::fromLatin1(key));
}

// Nothing when the bytes are no JSON object; a header past the parser's
// limits is refused with the limit's own key, so a hostile file is told apart
// from a damaged one.
std::optional<codec::Json> parseObject(QByteArrayView bytes)
{
    // Any other parse failure, whether a LocalizedError with a different key or some other
    // exception, is swallowed and yields nothing, the same as valid JSON that is not an object,
    // such as an array or a number.
    try {
        codec::Json value = codec::parseJson(std::string_view(bytes.data(), size_t(bytes.size())));
        if (value.is_object())
            return value;
    } catch (const LocalizedError& e) {
        // Only these two parser keys propagate, so split's caller reports the exceeded limit
        // instead of the format key split would otherwise use.
        if (e.key() == QLatin1String("svc_codec_json_too_deep") || e.key() == QLatin1String("svc_codec_json_too_many_members"))
            throw;
    } catch (...) {
    }
    return std::nullopt;
}

// Whatever optString throws, for instance on a member that is not a string, becomes nothing, so
// fromJson treats a wrongly typed member the same as a missing one.
std::optional<QString> lenientText(const codec::Json& object, const char* key)
{
    try {
        return codec::optString(object, key);
    } catch (...) {
        return std::nullopt;
    }
}

// A missing or unreadable member yields the fallback, which is a null QString unless one is given.
QString textOr(const codec::Json& object, const char* key, const QString& fallback = QString())
{
    return lenientText(object, key).value_or(fallback);
}

// A missing member, or one optBool refuses by throwing, both give the fallback.
bool boolOr(const codec::Json& object, const char* key, bool fallback)
{
    try {
        return codec::optBool(object, key).value_or(fallback);
    } catch (...) {
        return fallback;
    }
}

// Reads the member only when it exists and is a JSON number. For an integral T a non-integer such
// as 2.5 gives the fallback; for a floating T integers are accepted as well, so 3 reads as 3.0.
template <typename T>
T numberOr(const codec::Json& object, const char* key, T fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return fallback;
    if constexpr (std::is_floating_point_v<T>)
        return it->get<T>();
    return it->is_number_integer() ? it->get<T>() : fallback;
}

// Empty when absent, empty or not strict base64.
QByteArray bytesOr(const codec::Json& object, const char* key)
{
    const QString text = textOr(object, key);
    if (text.isEmpty())
        return {};
    // A text that fails strict decoding gives an empty array, so the caller cannot tell it apart
    // from a missing member.
    return codec::base64DecodeStrict(text).value_or(QByteArray());
}

// Nothing when the member is missing, empty, not a string or not strict base64; unlike bytesOr the
// failure stays visible, and fromJson uses it to mark a signature unreadable.
std::optional<QByteArray> optionalBytes(const codec::Json& object, const char* key)
{
    const QString text = textOr(object, key);
    if (text.isEmpty())
        return std::nullopt;
    return codec::base64DecodeStrict(text);
}

std::string utf8(const QString& text)
{
    return codec::toUtf8(text);
}

// Binary members are stored as base64 text in a UTF-8 std::string.
std::string b64(QByteArrayView bytes)
{
    return codec::toUtf8(codec::base64Encode(bytes));
}

} // namespace

// The hwProtectionUsed flag is written in every case, while the other hw* members appear only when
// a hardware key is present.
codec::Json CombinedHeader::unsignedJson() const
{
    codec::Json h = codec::Json::object();
    h["originalExtension"] = utf8(originalExtension);
    h["envelopes"] = envelopes;
    h["secureDecryption"] = secureDecryption;
    h["militaryGrade"] = militaryGrade;
    h["attachmentsAccess"] = utf8(attachmentsAccessName(attachmentsAccess));
    // A blank or whitespace-only instruction is left out rather than written empty; fromJson reads
    // the absence back as an empty QString.
    if (!recipientInstruction.trimmed().isEmpty())
        h["recipientInstruction"] = utf8(recipientInstruction);
    // Constant members with no field behind them; fromJson does not read them back, so changing
    // them only affects headers written afterwards.
    h["wm"] = "Quillora";
    h["wmv"] = 1;
    h["encryptedMetadata"] = b64(encryptedMetadata);
    h["metadataVersion"] = "1.0";
    h["compressionUsed"] = compressionUsed;
    h["compressionAlgorithm"] = utf8(compressionAlgorithm);
    h["compressionLevel"] = compressionLevel;
    h["originalSize"] = originalSize;
    h["compressedSize"] = compressedSize;
    h["compressionRatio"] = compressionRatio;
    h["compressionVersion"] = "1.0";
    h["integrityData"] = b64(integrityData);
    h["integrityVersion"] = "1.0";
    h["hwProtectionUsed"] = hardware.has_value();
    if (hardware) {
        h["hwProtectedKey"] = b64(hardware->protectedKey);
        h["hwKeyName"] = utf8(hardware->keyName);
        h["hwSecurityLevel"] = utf8(hardware->securityLevel);
        h["hwProtectionVersion"] = "1.0";
    }
    return h;
}

codec::Json CombinedHeader::toJson() const
{
    codec::Json h = unsignedJson();
    // The signature members are added after every unsigned member. Parts that are absent get
    // written defaults: Ed25519 as the algorithm, an empty fingerprint and context hash, and
    // timestamp 0.
    if (signature) {
        h["digitalSignature"] = b64(signature->signature);
        h["signatureVersion"] = utf8(signature->version);
        h["militaryPublicKey"] = b64(signature->publicKey);
        h["militaryId"] = utf8(signature->signerId);
        h["signatureAlgorithm"] = utf8(signature->algorithm.value_or(QStringLiteral("Ed25519")));
        h["publicKeyFingerprint"] = utf8(signature->fingerprint.value_or(QString()));
        h["signatureContextHash"] = b64(signature->contextHash.value_or(QByteArray()));
        h["signatureTimestamp"] = signature->timestampMillis.value_or(0);
    }
    return h;
}

CombinedHeader CombinedHeader::fromJson(const codec::Json& header)
{
    // Each field keeps the CombinedHeader default when its member is missing or wrongly typed.
    // compressedSize falls back to the originalSize just read, so a header holding only
    // originalSize 1000 yields compressedSize 1000 and ratio 1.0.
    CombinedHeader h;
    h.originalExtension = textOr(header, "originalExtension");
    const auto envelopes = header.find("envelopes");
    // A missing member becomes JSON null rather than the empty object the field starts with.
    h.envelopes = envelopes != header.end() ? *envelopes : codec::Json();
    h.secureDecryption = boolOr(header, "secureDecryption", false);
    h.militaryGrade = boolOr(header, "militaryGrade", false);
    h.attachmentsAccess = readAttachmentsAccess(header);
    h.recipientInstruction = textOr(header, "recipientInstruction");
    h.encryptedMetadata = bytesOr(header, "encryptedMetadata");
    h.compressionUsed = boolOr(header, "compressionUsed", false);
    h.compressionAlgorithm = textOr(header, "compressionAlgorithm", QStringLiteral("none"));
    h.compressionLevel = numberOr<int>(header, "compressionLevel", 0);
    h.originalSize = numberOr<qint64>(header, "originalSize", 0);
    h.compressedSize = numberOr<qint64>(header, "compressedSize", h.originalSize);
    h.compressionRatio = numberOr<double>(header, "compressionRatio", 1.0);
    h.integrityData = bytesOr(header, "integrityData");
    // The hw* members are read only when the flag is true; with the flag false or missing they are
    // ignored even if present.
    if (boolOr(header, "hwProtectionUsed", false))
        h.hardware = HardwareKey{bytesOr(header, "hwProtectedKey"), textOr(header, "hwKeyName"),
                                 textOr(header, "hwSecurityLevel")};
    // The key's presence alone creates a Signature, even when its value is unusable;
    // signatureReadable records whether both the signature and the public key decoded.
    if (header.contains("digitalSignature")) {
        Signature s;
        const auto signature = optionalBytes(header, "digitalSignature");
        const auto publicKey = optionalBytes(header, "militaryPublicKey");
        h.signatureReadable = signature && publicKey;
        s.signature = signature.value_or(QByteArray());
        s.publicKey = publicKey.value_or(QByteArray());
        s.signerId = textOr(header, "militaryId");
        s.version = textOr(header, "signatureVersion");
        s.algorithm = lenientText(header, "signatureAlgorithm");
        s.fingerprint = lenientText(header, "publicKeyFingerprint");
        s.contextHash = optionalBytes(header, "signatureContextHash");
        // A timestamp that optInt cannot read marks the signature unreadable instead of failing
        // the whole header.
        try {
            s.timestampMillis = codec::optInt(header, "signatureTimestamp");
        } catch (...) {
            h.signatureReadable = false;
        }
        h.signature = std::move(s);
    }
    return h;
}

bool isSignatureKey(const std::string& key)
{
    // Exact, case-sensitive match against the eight names.
    for (const char* k : kSignatureKeys) {
        if (key == k)
            return true;
    }
    return false;
}

Parts split(QByteArrayView file)
{
    // The layout is an optional beacon block, any run of CR and LF, one header line ended by a
    // line feed, then the payload.
    Parts parts;
    const auto blockEnd = EncryptedFileBeacon::blockEnd(file);
    qsizetype headerStart = 0;
    if (blockEnd) {
        // A negative end is refused as invalid format; an empty optional means there is no beacon,
        // and the header starts at byte 0.
        if (*blockEnd < 0)
            fail("error_invalid_format");
        parts.hasBeacon = true;
        parts.beacon = file.first(*blockEnd);
        headerStart = *blockEnd;
        // Skipping every CR and LF accepts both LF and CRLF after the beacon. A file that ends
        // here has a beacon but no header and is reported as corrupted.
        while (headerStart < file.size() && (file[headerStart] == '\n' || file[headerStart] == '\r'))
            ++headerStart;
        if (headerStart >= file.size())
            fail("error_corrupted_file");
    }
    // The line feed is looked for within the cap only: a file that is one
    // long line is refused without scanning or parsing all of it.
    const qsizetype window = std::min(file.size() - headerStart, formats::kMaxHeaderBytes + 1);
    qsizetype lineEnd = file.sliced(headerStart, window).indexOf('\n');
    // The window holds the cap plus one byte. No line feed in a full window means the header line
    // is longer than the cap, which is refused as oversized. A shorter remainder without a line
    // feed is simply cut off and fails as invalid format.
    if (lineEnd < 0 && window > formats::kMaxHeaderBytes)
        formats::refuseOversizedHeader(formats::kMaxHeaderBytes);
    if (lineEnd < 0)
        fail("error_invalid_format");
    // indexOf counted from the window start, so adding headerStart gives a file offset. The
    // payload starts one byte past the line feed and may be empty.
    lineEnd += headerStart;
    parts.headerBytes = file.sliced(headerStart, lineEnd - headerStart);
    auto header = parseObject(parts.headerBytes);
    // The refusal key depends on the beacon: invalid format when there is one, conditions not met
    // when there is none.
    if (!header)
        fail(parts.hasBeacon ? "error_invalid_format" : "error_conditions_not_met");
    parts.header = std::move(*header);
    parts.payload = file.sliced(lineEnd + 1);
    return parts;
}

QByteArray signedHeaderBytes(QByteArrayView headerBytes, const codec::Json& header)
{
    // Rebuilds the unsigned members from the parsed header. tailOnlySignature becomes false as
    // soon as an unsigned key follows any signature key, because the raw line then cannot be cut
    // at a single point.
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
        // The pattern needs a leading comma, so it only matches a signature key that is not the
        // first member, and at > 0 refuses a match at the start. For example,
        // {"a":1,"digitalSignature":"x"} is cut to {"a":1 and closed with a brace.
        const qsizetype at = headerBytes.lastIndexOf(QByteArrayView(member));
        if (at > 0) {
            QByteArray cut = headerBytes.first(at).toByteArray() + '}';
            const auto reparsed = parseObject(cut);
            // The cut is used only if it parses to exactly the unsigned members, so the original
            // spelling and escapes survive; any mismatch falls through to re-encoding.
            if (reparsed && *reparsed == unsignedHeader)
                return cut;
        }
    }
    // Compact re-encoding is used when there are no signature keys, when an unsigned key follows
    // them, or when the cut did not reparse equal.
    return codec::dumpCompactBytes(unsignedHeader);
}

} // namespace quillora::combined
