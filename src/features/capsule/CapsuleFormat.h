#pragma once

// The capsule's header line and payload record, typed: each is written and
// read here and nowhere else. The envelopes stay JSON; their insides belong
// to the conditions that open them.

#include "core/codec/CompactJson.h"
#include "core/codec/IsoTime.h"
#include "core/formats/FileFormats.h"
#include "features/capsule/CapsuleTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace quillora::capsule {

inline constexpr const auto& kMagic = formats::kCapsuleMagic;  // "QZCAPS1"
inline constexpr char kPayloadMagic[] = "QZCPLD1";
inline constexpr qsizetype kMagicLength = 7;
inline constexpr int kMaxImages = 5;
inline constexpr qsizetype kMaxNameBytes = 0xFFFF;
inline constexpr qint64 kMaxAttachmentBytes = 0xFFFFFFFFLL;
inline constexpr int kMaxAttachmentCount = 0xFFFF;

// Everything before the first line feed, which must not be the first byte
// and must start with the magic: the JSON text after the magic, trimmed, and
// where the body starts.
struct HeaderLine {
    QByteArray json;
    qsizetype bodyOffset = 0;
};
std::optional<HeaderLine> splitHeaderLine(QByteArrayView bytes);

// The header object. Read leniently: a member of the wrong type counts as absent.
struct CapsuleHeader {
    DecryptionMode mode = DecryptionMode::or_;
    codec::Json envelopes;  // as stored; null when absent
    std::optional<codec::IsoTime> createdAt;
    std::optional<QString> title;  // as stored, untrimmed
    bool showUnlockTimer = false;
    // The older password-only form: a "salt" member and no "envelopes".
    bool olderForm = false;
    std::optional<QString> salt;

    // "v", "suite", "mode", "envelopes", "createdAt" (UTC), "title",
    // "showUnlockTimer", "wm", "wmv".
    codec::Json toJson() const;
    static CapsuleHeader fromJson(const codec::Json& header);
};

// The payload's JSON record; the attachments' bytes follow it in the payload.
// Read with the reader's defaults; a member of the wrong type is refused
// ("svc_codec_json_wrong_type").
struct CapsulePayloadRecord {
    QString id = QStringLiteral("unknown");
    QString title;
    codec::IsoTime createdAt = codec::IsoTime::fromMicros(0, true);
    QString message;
    CapsuleAttachmentAccess attachmentsAccess = CapsuleAttachmentAccess::allowSave;
    QString recipientInstruction;  // written only when not blank
    CapsuleVisualType visualType = CapsuleVisualType::document;
    QString visualLabel;
    std::optional<QByteArray> visualCover;
    std::optional<QString> visualCoverName;
    QString visualEmoji;
    // Name (UTF-8) and size of each attachment, in the order of the entries.
    QList<std::pair<QByteArray, qint64>> attachments;

    codec::Json toJson() const;
    static CapsulePayloadRecord fromJson(const codec::Json& payload);
};

} // namespace quillora::capsule
