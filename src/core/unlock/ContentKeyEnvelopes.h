#pragma once

// The envelope key algorithms shared by the combined container and the
// capsule: each condition yields a 32-byte key that wraps the same random
// content key. Only the password and visual keys need a secret; the
// geographic and time keys are rebuilt from values stored in the file, so
// whoever holds the file can unwrap those envelopes. Their conditions are
// enforced by the readers, not by the cryptography.

#include "core/codec/CompactJson.h"
#include "core/codec/IsoTime.h"
#include "core/crypto/AESService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora::envelopes {

inline constexpr qsizetype kSaltLength = 32;
inline constexpr qsizetype kGeoKeyBlobLength = 60;  // nonce 12 | ciphertext 32 | MAC 16
inline constexpr int kMaxImages = 5;
inline constexpr qint64 kMinImageSize = 1024;
inline constexpr qint64 kMaxImageSize = 52428800;

// ---- the wrap ---------------------------------------------------------------

// {"nonce","mac","cipherText"}: the content key sealed under the envelope key
// with a fresh nonce. Callers append the envelope's own keys after these.
codec::Json wrapContentKey(const AESService& aes, QByteArrayView contentKey, QByteArrayView envelopeKey);
// The content key, or nothing for any failure (missing or mistyped field,
// bad base64, wrong key).
std::optional<QByteArray> unwrapContentKey(const AESService& aes, const codec::Json& envelope,
                                           QByteArrayView envelopeKey);

// ---- E1 password ------------------------------------------------------------

// Argon2id of the password as given, with the stored salt.
QByteArray passwordKey(const AESService& aes, const QString& password, const QByteArray& salt);
// The envelope: a fresh salt, the wrap under the password's key, then "salt".
codec::Json sealPassword(const AESService& aes, Random& random, QByteArrayView contentKey, const QString& password);

// ---- E2 visual password -------------------------------------------------------

// "JPEG", "PNG", "GIF", "BMP", "WEBP", "TIFF" from the first bytes, or "".
QString imageFormatName(QByteArrayView head);

// Hashes images one at a time, never holding more than a read buffer:
// per image its index byte, optionally its size (4 bytes big-endian), then
// its bytes; finally the salt when there is one. The key is the first 32
// bytes of SHA-512 over all of that.
class ImageKeyBuilder {
public:
    struct Image {
        qint64 size = 0;
        QString format;  // "" when not recognised
    };
    // How an image failed; the caller maps it to its own key.
    enum class Failure { none, missing, unreadable };

    ImageKeyBuilder();
    ~ImageKeyBuilder();
    ImageKeyBuilder(const ImageKeyBuilder&) = delete;
    ImageKeyBuilder& operator=(const ImageKeyBuilder&) = delete;

    // Looks at the file without hashing it: size and format (nothing when it
    // does not exist or is not a regular file).
    static std::optional<Image> probe(const QString& path);
    // Streams the image into the hash. `expectedSize` is the probed size; a
    // file that changed length meanwhile is unreadable.
    Failure add(int index, const QString& path, qint64 expectedSize, bool withSize);
    QByteArray finish(const QByteArray& salt);

private:
    struct State;
    std::unique_ptr<State> _state;
};

// "FORMAT:size:millis" items joined by "|".
QString imageMetadataItem(const QString& format, qint64 size, qint64 processedMillis);

// ---- E3 geographic ------------------------------------------------------------

// Rounded to four decimal places as fixed-point formatting does, read back.
double roundCoordinate(double value);
// "55.7558,37.6176": the rounded coordinates in shortest text, with ".0" kept.
QString positionKeyText(double latitude, double longitude);
// SHA-256 of positionKeyText.
QByteArray positionKey(double latitude, double longitude);
// nonce | AES-256-GCM ciphertext of the geographic key | MAC, under the position key.
QByteArray sealGeoKey(Random& random, QByteArrayView geoKey, QByteArrayView positionKey);
std::optional<QByteArray> openGeoKey(QByteArrayView blob, QByteArrayView positionKey);
// The key of files older than the stored geographic key: SHA-256 of the
// current position's unrounded shortest texts.
QByteArray legacyPositionKey(double latitude, double longitude);

// A target sealed: rounded, a random geographic key sealed under the
// target's position key, the wrap under the geographic key. The members
// after the wrap (the target, "encryptedGeoKey") are the format's to add.
struct PlaceSeal {
    codec::Json envelope;  // the wrap
    double latitude = 0;   // rounded
    double longitude = 0;
    QByteArray sealedGeoKey;
};
PlaceSeal sealPlace(const AESService& aes, Random& random, QByteArrayView contentKey, double latitude,
                    double longitude);

// ---- E4 time ------------------------------------------------------------------

// ISO(start), or ISO(start) + "|" + ISO(end).
QString timeText(const codec::IsoTime& start, const std::optional<codec::IsoTime>& end);
// SHA-256 over the UTF-8 time text followed by the salt.
QByteArray timeKey(const QString& timeText, QByteArrayView salt);
// A window sealed: a fresh salt and the wrap under the key of the time
// text. The members after the wrap ("timeSalt", the window) are the format's.
struct TimeSeal {
    codec::Json envelope;  // the wrap
    QByteArray salt;
};
TimeSeal sealTime(const AESService& aes, Random& random, QByteArrayView contentKey, const QString& timeText);

} // namespace quillora::envelopes
