/*
 * Reduces an image file to the bytes that feed the visual condition key. decodeFingerprintImage
 * accepts only PNG, JPEG, BMP and GIF, judged by their first bytes, and turns away BMPs whose
 * header promises more rows than the file holds. imageFingerprint then produces a tagged
 * difference hash plus a 16 by 16 luminance digest of the decoded picture, or a SHA-256 of the raw
 * bytes when decoding fails. visualConditionKey hashes up to five such fingerprints, or the raw
 * files, followed by the salt.
 */
#include "core/unlock/ImageFingerprint.h"

#include "core/codec/FileRead.h"
#include "core/crypto/Primitives.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quillora::envelopes {
namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Channel access on the decoded picture. Palette pictures keep their colour
// table (they are sampled, never blended); everything else is read as 8-bit
// RGBA without premultiplication, so grey is r = g = b.
class Pixels {
public:
    explicit Pixels(const QImage& image)
    {
        // Grayscale8 is kept off the palette route even when it reports colours, so it is
        // converted to RGBA.
        _palette = image.colorCount() > 0 && image.format() != QImage::Format_Grayscale8;
        _image = _palette ? image.convertToFormat(QImage::Format_Indexed8) : image.convertToFormat(QImage::Format_RGBA8888);
        _table = _image.colorTable();
    }
    bool palette() const { return _palette; }
    int width() const { return _image.width(); }
    int height() const { return _image.height(); }
    Rgb at(int x, int y) const
    {
        if (_palette) {
            const int index = _image.constScanLine(y)[x];
            // An index past the end of the table reads as black.
            const QRgb c = index < _table.size() ? _table[index] : 0;
            return {qRed(c), qGreen(c), qBlue(c)};
        }
        const uchar* p = _image.constScanLine(y) + 4 * x;
        // In RGBA8888 the bytes of each pixel are red, green, blue and alpha, in memory order.
        return {p[0], p[1], p[2]};
    }

private:
    QImage _image;
    QList<QRgb> _table;
    bool _palette = false;
};

int luminance(const Rgb& c)
{
    const double v = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    return std::clamp(static_cast<int>(std::round(v)), 0, 255);  // round: half away from zero
}

// Bilinear sample at (x * sw / dw, y * sh / dh); palette pictures take the nearest pixel.
Rgb sampleBilinear(const Pixels& px, int x, int y, int dw, int dh)
{
    const int sw = px.width(), sh = px.height();
    // The products are formed in 64 bits before dividing; for example, a 90-pixel-wide source
    // sampled at 9 columns puts column 1 at sx = 10.
    const double sx = double(qint64(x) * sw) / dw;
    const double sy = double(qint64(y) * sh) / dh;
    const int x0 = std::min(int(std::floor(sx)), sw - 1);
    const int y0 = std::min(int(std::floor(sy)), sh - 1);
    if (px.palette())
        return px.at(x0, y0);
    const int x1 = std::min(x0 + 1, sw - 1);
    const int y1 = std::min(y0 + 1, sh - 1);
    const double fx = sx - x0, fy = sy - y0;
    const Rgb a = px.at(x0, y0), b = px.at(x1, y0), c = px.at(x0, y1), d = px.at(x1, y1);
    const auto mix = [&](int pa, int pb, int pc, int pd) {
        const double top = pa * (1.0 - fx) + pb * fx;
        const double bottom = pc * (1.0 - fx) + pd * fx;
        // The result is truncated toward zero, unlike luminance, which rounds.
        return int(top * (1.0 - fy) + bottom * fy);
    };
    return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b)};
}

// Mean of the source block of destination pixel (x, y); palette pictures take the nearest pixel.
Rgb sampleBox(const Pixels& px, int x, int y, int dw, int dh)
{
    const qint64 sw = px.width(), sh = px.height();
    // Uses integer block bounds: for a 32-pixel width and 16 destination columns, column 3 covers
    // source columns 6 and 7.
    const int x0 = int(x * sw / dw), y0 = int(y * sh / dh);
    if (px.palette())
        return px.at(x0, y0);
    // Each block has at least one pixel, which matters when the source is smaller than the
    // destination grid.
    const int x1 = std::max(int((x + 1) * sw / dw), x0 + 1);
    const int y1 = std::max(int((y + 1) * sh / dh), y0 + 1);
    qint64 r = 0, g = 0, b = 0;
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
            const Rgb c = px.at(xx, yy);
            r += c.r;
            g += c.g;
            b += c.b;
        }
    const qint64 n = qint64(x1 - x0) * (y1 - y0);
    return {int(r / n), int(g / n), int(b / n)};
}

const char* readerFormat(QByteArrayView head)
{
    const auto starts = [&](QByteArrayView magic) { return head.size() >= magic.size() && head.first(magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1A\n"))
        return "png";
    if (starts("\xFF\xD8\xFF"))
        return "jpeg";
    if (starts("BM"))
        return "bmp";
    // Only the two GIF versions are recognised, whereas imageFormatName checks just four bytes.
    if (starts("GIF87a") || starts("GIF89a"))
        return "gif";
    return nullptr;
}

quint32 littleEndian(QByteArrayView bytes, qsizetype at, int length)
{
    quint32 value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// An uncompressed BMP must hold every row its header declares. The decoder
// accepts a cut file and fills the picture in, so a few bytes could ask for
// hundreds of megabytes and seconds of sampling.
bool bmpPixelsPresent(QByteArrayView bytes)
{
    if (bytes.size() < 26)
        return false;
    // The header size at byte 14 decides the field layout. A 12-byte header holds signed 16-bit
    // width and height at bytes 18 and 20 and the bit count at 24. Any other size holds signed
    // 32-bit width and height at 18 and 22, the bit count at 28 and the compression at 30.
    const quint32 headerSize = littleEndian(bytes, 14, 4);
    qint64 width = 0, height = 0, bitsPerPixel = 0, compression = 0;
    if (headerSize == 12) {
        width = qint16(littleEndian(bytes, 18, 2));
        height = qint16(littleEndian(bytes, 20, 2));
        bitsPerPixel = littleEndian(bytes, 24, 2);
    } else {
        if (bytes.size() < 34)
            return false;
        width = qint32(littleEndian(bytes, 18, 4));
        height = qint32(littleEndian(bytes, 22, 4));
        bitsPerPixel = littleEndian(bytes, 28, 2);
        compression = littleEndian(bytes, 30, 4);
    }
    constexpr qint64 kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
    if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields)
        return true;  // run-length data may legitimately be short; the decoder judges it
    if (bitsPerPixel < 1 || bitsPerPixel > 64)
        return true;  // not a picture the decoder takes
    // Rows are padded to whole 32-bit words and compared against the bytes after the pixel data
    // offset stored at byte 10. For example, width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32
    // bytes per row, so 100 rows need 3200 bytes. Dividing, rather than multiplying, keeps a huge
    // height from overflowing.
    const qint64 stride = (std::abs(width) * bitsPerPixel + 31) / 32 * 4;
    const qint64 available = bytes.size() - qint64(littleEndian(bytes, 10, 4));
    return available >= 0 && (stride == 0 || std::abs(height) <= available / stride);
}

} // namespace

QImage decodeFingerprintImage(QByteArrayView bytes)
{
    const char* format = readerFormat(bytes);
    if (!format)
        return {};
    if (qstrcmp(format, "bmp") == 0 && !bmpPixelsPresent(bytes))
        return {};
    // fromRawData shares the caller's bytes without copying; the buffer and reader are locals, so
    // the bytes only need to outlive this call.
    QByteArray data = QByteArray::fromRawData(bytes.constData(), bytes.size());
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    QImage image;
    // A failed read, a null image or an empty picture gives a null image, which imageFingerprint
    // treats as undecodable.
    if (!reader.read(&image) || image.isNull() || image.width() < 1 || image.height() < 1)
        return {};
    return image;
}

QByteArray differenceHash(const QImage& image)
{
    const Pixels px(image);
    int lum[8][9];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x)
            lum[y][x] = luminance(sampleBilinear(px, x, y, 9, 8));
    QByteArray out(8, '\0');
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (lum[y][x + 1] < lum[y][x]) {
                const int i = 8 * y + x;
                out[i / 8] = char(uchar(out[i / 8]) | (0x80 >> (i % 8)));
            }
    return out;
}

QByteArray lumaDigest(const QImage& image)
{
    const Pixels px(image);
    QByteArray out(128, '\0');
    for (int i = 0; i < 256; ++i) {
        // Each cell keeps the top four bits of its luminance (200 gives 12); even cells take the
        // high nibble, so cells 0 and 1 share byte 0.
        const int value = luminance(sampleBox(px, i % 16, i / 16, 16, 16)) >> 4;
        out[i / 2] = char(uchar(out[i / 2]) | (i % 2 == 0 ? value << 4 : value));
    }
    return out;
}

QByteArray imageFingerprint(QByteArrayView bytes)
{
    const QImage image = decodeFingerprintImage(bytes);
    if (image.isNull())
        return QByteArray(1, '\x00') + crypto::sha256(bytes);
    return QByteArray(1, '\x01') + differenceHash(image) + lumaDigest(image);
}

QByteArray visualConditionKey(const QString& mode, const QStringList& imagePaths, QByteArrayView salt)
{
    crypto::Hasher hasher(crypto::Hash::Sha512);
    const bool visual = mode == QLatin1String(kVisualHashMode);
    // Only the first five paths count, and since there is no separator between images, the hash
    // covers the fingerprints in path order.
    for (const QString& path : imagePaths.mid(0, 5)) {
        QByteArray bytes = codec::readWholeFile(path);
        // Outside the visual mode, the raw file bytes are hashed unchanged.
        hasher.update(visual ? imageFingerprint(bytes) : bytes);
    }
    hasher.update(salt);
    return hasher.finish().first(crypto::kKeyLength);
}

} // namespace quillora::envelopes
