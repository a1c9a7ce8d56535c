/*
 * Derives each condition's envelope key and wraps the content key under it. wrapContentKey stores
 * an AESService sealed box as three base64 text members, and unwrapContentKey reverses it; the
 * password, image, geographic and time paths each only produce the key that feeds them. The
 * geographic path adds one step: a random geographic key wraps the content key and is itself
 * sealed with AES-256-GCM under the key of the rounded position. Derived keys held in locals are
 * guarded by crypto::WipeOnExit for the rest of their scope.
 */
#include "core/unlock/ContentKeyEnvelopes.h"

#include "core/codec/Base64.h"
#include "core/codec/DoubleText.h"
#include "core/codec/FileRead.h"
#include "core/integrity/FileFacts.h"

#include <QFile>

#include <charconv>

namespace quillora::envelopes {

codec::Json wrapContentKey(const AESService& aes, QByteArrayView contentKey, QByteArrayView envelopeKey)
{
    const SecretBox box = aes.encrypt(contentKey, envelopeKey);
    codec::Json envelope = codec::Json::object();
    envelope["nonce"] = codec::toUtf8(codec::base64Encode(box.nonce));
    envelope["mac"] = codec::toUtf8(codec::base64Encode(box.mac));
    envelope["cipherText"] = codec::toUtf8(codec::base64Encode(box.cipherText));
    return envelope;
}

std::optional<QByteArray> unwrapContentKey(const AESService& aes, const codec::Json& envelope,
                                           QByteArrayView envelopeKey)
{
    try {
        // A member that is absent, not a string or not strict base64 gives nothing, and any one of
        // the three missing ends the unwrap.
        const auto field = [&](const char* name) -> std::optional<QByteArray> {
            const auto text = codec::optString(envelope, name);
            return text ? codec::base64DecodeStrict(*text) : std::nullopt;
        };
        const auto nonce = field("nonce");
        const auto mac = field("mac");
        const auto cipherText = field("cipherText");
        if (!nonce || !mac || !cipherText)
            return std::nullopt;
        return aes.decrypt(SecretBox{*nonce, *cipherText, *mac}, envelopeKey);
    } catch (...) {
        return std::nullopt;
    }
}

QByteArray passwordKey(const AESService& aes, const QString& password, const QByteArray& salt)
{
    return aes.deriveKeyFromPassword(password, salt);
}

codec::Json sealPassword(const AESService& aes, Random& random, QByteArrayView contentKey, const QString& password)
{
    // Each envelope gets a fresh 32-byte salt, so the same password yields a different key in each
    // file. The salt is stored in the envelope so that passwordKey can rebuild the key.
    const QByteArray salt = crypto::randomBytes(random, kSaltLength);
    QByteArray key = passwordKey(aes, password, salt);
    crypto::WipeOnExit wipeKey(key);
    codec::Json envelope = wrapContentKey(aes, contentKey, key);
    envelope["salt"] = codec::toUtf8(codec::base64Encode(salt));
    return envelope;
}

QString imageFormatName(QByteArrayView head)
{
    const auto at = [&](qsizetype offset, QByteArrayView magic) {
        // The length test comes first, so a head shorter than a signature never slices out of
        // range and simply fails to match.
        return head.size() >= offset + magic.size() && head.sliced(offset, magic.size()) == magic;
    };
    if (at(0, "\xFF\xD8\xFF"))
        return QStringLiteral("JPEG");
    if (at(0, "\x89PNG\r\n\x1A\n"))
        return QStringLiteral("PNG");
    if (at(0, "GIF8"))
        return QStringLiteral("GIF");
    if (at(0, "BM"))
        return QStringLiteral("BMP");
    // WEBP needs both signatures, so the head must be at least 12 bytes long.
    if (at(0, "RIFF") && at(8, "WEBP"))
        return QStringLiteral("WEBP");
    // The length is given explicitly as 4 because these signatures contain a NUL byte, which would
    // otherwise end the string literal.
    if (at(0, QByteArrayView("II*\0", 4)) || at(0, QByteArrayView("MM\0*", 4)))
        return QStringLiteral("TIFF");
    return QString();
}

struct ImageKeyBuilder::State {
    crypto::Hasher hasher{crypto::Hash::Sha512};
};

ImageKeyBuilder::ImageKeyBuilder() : _state(std::make_unique<State>()) {}
ImageKeyBuilder::~ImageKeyBuilder() = default;

std::optional<ImageKeyBuilder::Image> ImageKeyBuilder::probe(const QString& path)
{
    const auto facts = readFileFacts(path);
    if (!facts || !facts->isRegular)
        return std::nullopt;
    // The size comes from the file facts. The format stays "" when the file cannot be opened or is
    // empty, and only the first 16 bytes are read.
    Image image{facts->size, QString()};
    QFile in(path);
    if (in.open(QIODevice::ReadOnly)) {
        char head[16];
        const qint64 got = in.read(head, sizeof head);
        if (got > 0)
            image.format = imageFormatName(QByteArrayView(head, got));
    }
    return image;
}

ImageKeyBuilder::Failure ImageKeyBuilder::add(int index, const QString& path, qint64 expectedSize, bool withSize)
{
    QFile in(path);
    if (!in.exists())
        return Failure::missing;
    if (!in.open(QIODevice::ReadOnly))
        return Failure::unreadable;
    // Only the low byte of the index is hashed, so index 257 hashes as 1.
    const char indexByte = char(index & 0xFF);
    _state->hasher.update(QByteArrayView(&indexByte, 1));
    if (withSize) {
        const quint32 size = quint32(expectedSize);
        // The probed size is written as four big-endian bytes, truncated to 32 bits: 1024 becomes
        // 00 00 04 00.
        const char be[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        _state->hasher.update(QByteArrayView(be, 4));
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    try {
        for (;;) {
            const qint64 got = codec::readUpTo(in, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            total += got;
            // Stops as soon as the file grows past the probed size instead of hashing the extra
            // bytes; a shorter file is caught after the loop.
            if (total > expectedSize)
                return Failure::unreadable;
            _state->hasher.update(QByteArrayView(buffer.constData(), got));
        }
    } catch (...) {
        return Failure::unreadable;
    }
    // Bytes reach the hash before the length is confirmed, so a key from finish stands for the
    // images only when every add returned none.
    return total == expectedSize ? Failure::none : Failure::unreadable;
}

QByteArray ImageKeyBuilder::finish(const QByteArray& salt)
{
    if (!salt.isEmpty())
        _state->hasher.update(salt);
    return _state->hasher.finish().first(crypto::kKeyLength);
}

QString imageMetadataItem(const QString& format, qint64 size, qint64 processedMillis)
{
    return format + u':' + QString::number(size) + u':' + QString::number(processedMillis);
}

double roundCoordinate(double value)
{
    // Fixed-point text with four digits, correctly rounded from the binary
    // value, read back; to_chars and from_chars ignore the locale.
    char text[400];
    // 400 characters hold any finite double in fixed notation with four decimals. For example,
    // 55.75584 becomes "55.7558" and reads back as the double nearest 55.7558.
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    double rounded = value;
    // If the text cannot be parsed, rounded keeps the unrounded value.
    std::from_chars(text, written.ptr, rounded);
    return rounded;
}

QString positionKeyText(double latitude, double longitude)
{
    return codec::formatDoubleText(roundCoordinate(latitude)) + u',' + codec::formatDoubleText(roundCoordinate(longitude));
}

QByteArray positionKey(double latitude, double longitude)
{
    return crypto::sha256(positionKeyText(latitude, longitude).toUtf8());
}

QByteArray sealGeoKey(Random& random, QByteArrayView geoKey, QByteArrayView positionKey)
{
    const QByteArray nonce = crypto::randomBytes(random, crypto::kNonceLength);
    const crypto::Sealed sealed = crypto::aeadEncrypt(crypto::Aead::Aes256Gcm, positionKey, nonce, geoKey);
    // This is the layout openGeoKey splits: nonce first, MAC last, ciphertext between them.
    return nonce + sealed.ciphertext + sealed.mac;
}

std::optional<QByteArray> openGeoKey(QByteArrayView blob, QByteArrayView positionKey)
{
    // A blob shorter than a nonce plus a MAC cannot be split and gives nothing, and a decryption
    // that throws gives nothing too.
    if (blob.size() < crypto::kNonceLength + crypto::kMacLength)
        return std::nullopt;
    try {
        const QByteArrayView nonce = blob.first(crypto::kNonceLength);
        const QByteArrayView mac = blob.last(crypto::kMacLength);
        const QByteArrayView cipher =
            blob.sliced(crypto::kNonceLength, blob.size() - crypto::kNonceLength - crypto::kMacLength);
        return crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, positionKey, nonce, cipher, mac);
    } catch (...) {
        return std::nullopt;
    }
}

QByteArray legacyPositionKey(double latitude, double longitude)
{
    return crypto::sha256((codec::formatDoubleText(latitude) + u',' + codec::formatDoubleText(longitude)).toUtf8());
}

PlaceSeal sealPlace(const AESService& aes, Random& random, QByteArrayView contentKey, double latitude,
                    double longitude)
{
    PlaceSeal seal;
    // The seal keeps the rounded coordinates, so rebuilding positionKey from them gives the same
    // text and the same key.
    seal.latitude = roundCoordinate(latitude);
    seal.longitude = roundCoordinate(longitude);
    QByteArray key = positionKey(seal.latitude, seal.longitude);
    crypto::WipeOnExit wipePositionKey(key);
    QByteArray geoKey = crypto::randomBytes(random, crypto::kKeyLength);
    crypto::WipeOnExit wipeGeoKey(geoKey);
    // The geographic key is both sealed under the position key and used to wrap the content key;
    // its position-sealed copy is what lets a reader reach the wrap.
    seal.sealedGeoKey = sealGeoKey(random, geoKey, key);
    seal.envelope = wrapContentKey(aes, contentKey, geoKey);
    return seal;
}

QString timeText(const codec::IsoTime& start, const std::optional<codec::IsoTime>& end)
{
    QString text = start.toIsoString();
    if (end)
        text += u'|' + end->toIsoString();
    return text;
}

QByteArray timeKey(const QString& timeText, QByteArrayView salt)
{
    // The salt's raw bytes follow the UTF-8 text directly, with no separator.
    return crypto::sha256(timeText.toUtf8() + salt.toByteArray());
}

TimeSeal sealTime(const AESService& aes, Random& random, QByteArrayView contentKey, const QString& timeText)
{
    TimeSeal seal;
    // The fresh salt is returned with the seal because timeKey needs it, together with the exact
    // time text, to rebuild the key.
    seal.salt = crypto::randomBytes(random, kSaltLength);
    QByteArray key = timeKey(timeText, seal.salt);
    crypto::WipeOnExit wipeKey(key);
    seal.envelope = wrapContentKey(aes, contentKey, key);
    return seal;
}

} // namespace quillora::envelopes
