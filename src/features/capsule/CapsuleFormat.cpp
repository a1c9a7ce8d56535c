/*
 * Writes and reads the two JSON parts of a capsule file: the header line after the magic and the
 * payload record. splitHeaderLine finds where that line ends and where the body starts, and its
 * text is then read by CapsuleHeader::fromJson. Reading the header is lenient: a member of the
 * wrong type counts as absent, and a createdAt that cannot be read is dropped. Payload members are
 * read through codec::optString, with defaults filled in for missing ones.
 */
#include "features/capsule/CapsuleFormat.h"

#include "core/codec/Base64.h"
#include "core/formats/HeaderLimits.h"

namespace quillora::capsule {
namespace {

using codec::Json;

// Nothing when the member is missing or is not a string, so a wrongly typed header member reads as
// absent.
std::optional<QString> lenientText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<codec::IsoTime> timeMember(const Json& object, const char* key)
{
    const auto text = codec::optString(object, key);
    return text ? codec::IsoTime::parse(*text) : std::nullopt;
}

std::string utf8(const QString& text)
{
    return codec::toUtf8(text);
}

} // namespace

// A header line that runs past the cap is refused ("svc_header_too_large"),
// not searched to its end.
std::optional<HeaderLine> splitHeaderLine(QByteArrayView bytes)
{
    // The search window is one byte past the cap. A line feed at index kMaxHeaderBytes is still
    // found, so a header line of exactly kMaxHeaderBytes bytes is accepted.
    const qsizetype lf = bytes.first(std::min(bytes.size(), formats::kMaxHeaderBytes + 1)).indexOf('\n');
    // Only input that starts with the magic is refused here. Other input with no line feed in the
    // window, or input too short to contain one, just yields nothing.
    if (lf < 0 && bytes.size() > formats::kMaxHeaderBytes && bytes.startsWith(QByteArrayView(kMagic)))
        formats::refuseOversizedHeader(formats::kMaxHeaderBytes);
    // lf <= 0 rejects both a missing line feed and one at the first byte. For example, "QZCAPS1
    // {}\n…" gives lf 10, the JSON "{}" after trimming, and bodyOffset 11.
    if (lf <= 0 || lf < kMagicLength || bytes.first(kMagicLength) != QByteArrayView(kMagic))
        return std::nullopt;
    return HeaderLine{bytes.sliced(kMagicLength, lf - kMagicLength).trimmed().toByteArray(), lf + 1};
}

Json CapsuleHeader::toJson() const
{
    Json h = Json::object();
    h["v"] = 2;
    h["suite"] = "aes-256-gcm";
    h["mode"] = utf8(decryptionModeName(mode));
    h["envelopes"] = envelopes;
    // A missing createdAt is written as an empty string, not left out.
    h["createdAt"] = utf8(createdAt ? createdAt->toUtc().toIsoString() : QString());
    h["title"] = utf8(title.value_or(QString()));
    h["showUnlockTimer"] = showUnlockTimer;
    h["wm"] = "Quillora";
    h["wmv"] = 1;
    return h;
}

CapsuleHeader CapsuleHeader::fromJson(const Json& header)
{
    CapsuleHeader h;
    h.mode = storedDecryptionMode(lenientText(header, "mode").value_or(QString()));
    if (const auto it = header.find("envelopes"); it != header.end())
        h.envelopes = *it;
    // Any exception while reading createdAt leaves it empty instead of failing the whole header.
    try {
        h.createdAt = timeMember(header, "createdAt");
    } catch (...) {
    }
    h.title = lenientText(header, "title");
    const auto timer = header.find("showUnlockTimer");
    h.showUnlockTimer = timer != header.end() && timer->is_boolean() && timer->get<bool>();
    h.olderForm = header.contains("salt") && !header.contains("envelopes");
    h.salt = lenientText(header, "salt");
    return h;
}

Json CapsulePayloadRecord::toJson() const
{
    Json list = Json::array();
    for (const auto& [name, size] : attachments) {
        Json entry = Json::object();
        // Names are already UTF-8 bytes, so they are copied as they are.
        entry["name"] = name.toStdString();
        entry["size"] = size;
        list.push_back(std::move(entry));
    }
    Json p = Json::object();
    p["id"] = utf8(id);
    p["title"] = utf8(title);
    p["createdAt"] = utf8(createdAt.toUtc().toIsoString());
    p["message"] = utf8(message);
    p["attachmentsAccess"] = utf8(attachmentsAccessName(attachmentsAccess));
    // A blank instruction is left out, and fromJson then reads it back as an empty string.
    if (!recipientInstruction.trimmed().isEmpty())
        p["recipientInstruction"] = utf8(recipientInstruction);
    p["visualType"] = utf8(capsuleVisualTypeName(visualType));
    p["visualLabel"] = utf8(visualLabel);
    // The cover is stored as base64. fromJson treats an empty string the same as a missing cover.
    p["visualCover"] = visualCover ? Json(utf8(codec::base64Encode(*visualCover))) : Json(nullptr);
    p["visualCoverName"] = visualCoverName ? Json(utf8(*visualCoverName)) : Json(nullptr);
    p["visualEmoji"] = utf8(visualEmoji);
    p["attachments"] = std::move(list);
    return p;
}

CapsulePayloadRecord CapsulePayloadRecord::fromJson(const Json& payload)
{
    CapsulePayloadRecord r;
    r.title = codec::optString(payload, "title").value_or(QString());
    r.id = codec::optString(payload, "id").value_or(QStringLiteral("unknown"));
    // When createdAt is missing, the epoch default is kept.
    if (const auto created = timeMember(payload, "createdAt"))
        r.createdAt = *created;
    r.message = codec::optString(payload, "message").value_or(QString());
    r.attachmentsAccess = readAttachmentsAccess(payload);
    // Not part of what an opening returns, but it must be text when present.
    r.recipientInstruction = codec::optString(payload, "recipientInstruction").value_or(QString());
    r.visualType = capsuleVisualTypeFromName(codec::optString(payload, "visualType").value_or(QString()));
    // Falls back to the title, so the title has to be read before this line.
    r.visualLabel = codec::optString(payload, "visualLabel").value_or(r.title);
    if (const auto cover = codec::optString(payload, "visualCover"); cover && !cover->isEmpty())
        r.visualCover = codec::base64DecodeStrict(*cover);
    r.visualCoverName = codec::optString(payload, "visualCoverName");
    r.visualEmoji = codec::optString(payload, "visualEmoji").value_or(QString());
    return r;
}

} // namespace quillora::capsule
