#pragma once

#include "core/codec/CompactJson.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <array>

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

// The output name "Quillora_Capsule_yyyyMMdd_HHmmss_xxxxxxxx.combined".
QString outputFileName(const QDateTime& localNow, quint32 number);

} // namespace quillora::combined
