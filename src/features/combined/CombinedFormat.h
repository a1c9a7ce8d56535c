#pragma once

#include "core/codec/CompactJson.h"
#include "core/unlock/AttachmentsAccess.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

namespace quillora::combined {

inline constexpr char kExtension[] = ".combined";
inline constexpr qint64 kMaxSourceSize = 524288000;    // 500 MiB
inline constexpr qint64 kReadWholeLimit = 52428800;    // 50 MiB
inline constexpr qsizetype kStandardMinPayload = 28;   // nonce 12 + MAC 16
inline constexpr char kHardwareKeyPrefix[] = "sombrevale_";

// The eight keys a military-grade file appends after all others.
inline constexpr std::array<const char*, 8> kSignatureKeys{
    "digitalSignature", "signatureVersion", "militaryPublicKey", "militaryId",
    "signatureAlgorithm", "publicKeyFingerprint", "signatureContextHash", "signatureTimestamp"};
bool isSignatureKey(const std::string& key);

// The header of a container, typed. Written in the format's key order by
// toJson and read back by fromJson with the reader's defaults: a member of
// the wrong type counts as absent. The envelopes stay JSON: their insides
// belong to the conditions that open them.
struct CombinedHeader {
    QString originalExtension;
    codec::Json envelopes = codec::Json::object();  // null when the file has none
    bool secureDecryption = false;
    bool militaryGrade = false;
    CapsuleAttachmentAccess attachmentsAccess = CapsuleAttachmentAccess::allowSave;
    QString recipientInstruction;  // written only when not blank
    QByteArray encryptedMetadata;  // EncryptedMetadata binary form
    bool compressionUsed = false;
    QString compressionAlgorithm = QStringLiteral("none");
    int compressionLevel = 0;
    qint64 originalSize = 0;
    qint64 compressedSize = 0;
    double compressionRatio = 1.0;
    QByteArray integrityData;  // compact JSON of the source's integrity record

    // The machine-bound copy of the content key ("hwProtectionUsed").
    struct HardwareKey {
        QByteArray protectedKey;
        QString keyName;
        QString securityLevel;
    };
    std::optional<HardwareKey> hardware;

    // The eight signature keys of a military-grade file, as stored; the
    // verifier fills in what is absent.
    struct Signature {
        QByteArray signature;
        QByteArray publicKey;
        QString signerId;
        QString version;
        std::optional<QString> algorithm;
        std::optional<QString> fingerprint;
        std::optional<QByteArray> contextHash;
        std::optional<qint64> timestampMillis;
    };
    // Present when the header has "digitalSignature"; `signatureReadable` is
    // false when its members do not decode.
    std::optional<Signature> signature;
    bool signatureReadable = true;

    // Everything but the signature keys, in the format's order.
    codec::Json unsignedJson() const;
    // The whole header: unsignedJson, then the signature keys when present.
    codec::Json toJson() const;
    static CombinedHeader fromJson(const codec::Json& header);
};

// A container cut into its parts. Views point into the bytes given to split().
struct Parts {
    bool hasBeacon = false;
    QByteArrayView beacon;       // the block including its markers, when present
    QByteArrayView headerBytes;  // the header line without its line feed
    codec::Json header;
    QByteArrayView payload;
};

// Throws the reader's keys: "error_invalid_format", "error_conditions_not_met",
// "error_corrupted_file".
Parts split(QByteArrayView file);

// The header text the signature covers: the original bytes cut before the
// signature keys, or (when they do not stand at the end) the header encoded
// again without them.
QByteArray signedHeaderBytes(QByteArrayView headerBytes, const codec::Json& header);


} // namespace quillora::combined
