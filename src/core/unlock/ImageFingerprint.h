#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <QStringList>

namespace quillora::envelopes {

inline constexpr qsizetype kFingerprintDecodedLength = 137;  // 0x01 | dHash 8 | luma 128
inline constexpr qsizetype kFingerprintRawLength = 33;       // 0x00 | SHA-256
inline constexpr char kVisualHashMode[] = "visual_v1";
inline constexpr char kRawHashMode[] = "raw_v0";

// The decoder is picked from the first bytes out of a fixed list (PNG, JPEG,
// BMP, GIF), never by the installed plugins, so a fingerprint cannot change
// when a plugin appears. The orientation tag is applied. A null image when the
// bytes are not one of these pictures or do not decode.
QImage decodeFingerprintImage(QByteArrayView bytes);

// The visual fingerprint of an image file's bytes: 0x01, the 8-byte
// difference hash and the 128-byte luma digest of a decodable picture, else
// 0x00 and SHA-256 of the bytes. Resampling is our own (no QImage::scaled),
// so other implementations can match it bit for bit.
QByteArray imageFingerprint(QByteArrayView bytes);

// The two parts of a decoded picture's fingerprint, exposed for tests.
QByteArray differenceHash(const QImage& image);
QByteArray lumaDigest(const QImage& image);

// The capsule's visual condition key: the first five images' fingerprints
// (mode "visual_v1") or raw bytes (any other mode), then the salt, through
// SHA-512, first 32 bytes. Unreadable image files raise "svc_io_read_failed".
QByteArray visualConditionKey(const QString& mode, const QStringList& imagePaths, QByteArrayView salt);

} // namespace quillora::envelopes
