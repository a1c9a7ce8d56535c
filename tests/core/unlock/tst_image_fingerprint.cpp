// The visual-password fingerprint: its decoder, orientation and resampling.

#include "core/crypto/Primitives.h"
#include "core/unlock/ImageFingerprint.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTransform>
#include <QtTest>

using namespace quillora;

namespace {

QByteArray encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// An APP1 segment holding only the orientation tag, right after SOI.
QByteArray withOrientation(const QByteArray& jpeg, quint16 orientation)
{
    const QByteArray tiff = QByteArray("MM\x00\x2A\x00\x00\x00\x08", 8) + QByteArray("\x00\x01", 2)
                            + QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8)
                            + QByteArray(1, char(orientation >> 8)) + QByteArray(1, char(orientation & 0xFF))
                            + QByteArray(2, '\0') + QByteArray(4, '\0');
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    const quint16 length = quint16(body.size() + 2);
    const QByteArray segment = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QImage upright()
{
    QImage image(40, 24, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 10, (x < 20) ? 30 : 220));
    return image;
}

} // namespace

class TestImageFingerprint : public QObject {
    Q_OBJECT

private slots:
    void exifRotatedJpegGivesTheUprightHash()
    {
        // Stored turned a quarter to the left, tagged "rotate 90° clockwise to show".
        const QImage stored = upright().transformed(QTransform().rotate(-90));
        const QByteArray plain = encode(stored, "jpeg", 100);
        const QByteArray tagged = withOrientation(plain, 6);
        // The upright picture the tag describes, from the same decoded pixels.
        QImage decoded;
        QVERIFY(decoded.loadFromData(plain, "JPEG"));
        const QByteArray uprightPng = encode(decoded.transformed(QTransform().rotate(90)), "png");

        const QByteArray fromTagged = envelopes::imageFingerprint(tagged);
        QCOMPARE(fromTagged.size(), envelopes::kFingerprintDecodedLength);
        QCOMPARE(fromTagged, envelopes::imageFingerprint(uprightPng));
        QVERIFY(fromTagged != envelopes::imageFingerprint(plain));
        QCOMPARE(envelopes::decodeFingerprintImage(tagged).size(), QSize(40, 24));
    }

    void decoderComesFromAFixedList_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decoded");
        const QImage image = upright();
        QTest::newRow("png") << encode(image, "png") << true;
        QTest::newRow("bmp") << encode(image, "bmp") << true;
        // Qt writes no GIF; a one-pixel picture by hand.
        QTest::newRow("gif") << QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00"
                                           "\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;", 43) << true;
        QTest::newRow("jpeg") << encode(image, "jpeg") << true;
        // Pictures whose decoder is only a plugin count by their bytes.
        QTest::newRow("webp") << encode(image, "webp") << false;
        QTest::newRow("tiff") << encode(image, "tiff") << false;
        QTest::newRow("png magic, broken body") << QByteArray("\x89PNG\r\n\x1A\nnothing", 15) << false;
        QTest::newRow("bmp, palette") << encode(image.convertToFormat(QImage::Format_Indexed8), "bmp") << true;
        // The decoder fills in rows a BMP lacks: a few bytes must not stand
        // for a picture of millions of pixels.
        QTest::newRow("bmp cut short") << encode(image, "bmp").chopped(1) << false;
        QTest::newRow("bmp header of 16777214 x 2, no pixels")
            << QByteArray("BMF\0\0\0\0\0\0\0" "6\0\0\0(\0\0\0\xfe\xff\xff\0\2\0\0\0\1\0\x18\0\0\0\0\0\0\0\0\0", 38)
                   .leftJustified(54, '\0')
            << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void decoderComesFromAFixedList()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decoded);
        const QByteArray fp = envelopes::imageFingerprint(bytes);
        if (decoded) {
            QCOMPARE(fp.size(), envelopes::kFingerprintDecodedLength);
            QCOMPARE(fp.at(0), '\x01');
        } else {
            QCOMPARE(fp, QByteArray(1, '\0') + crypto::sha256(bytes));
        }
    }

    void hashesFollowTheirDefinitions()
    {
        // Left half dark, right half bright: the difference hash never sees a
        // drop to the right; mirrored, the drop falls between the fifth and sixth
        // sampled columns. The luma digest shows both halves.
        QImage image(32, 32, QImage::Format_RGB32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                image.setPixel(x, y, x < 16 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        QCOMPARE(envelopes::differenceHash(image), QByteArray(8, '\0'));
        QCOMPARE(envelopes::differenceHash(image.mirrored(true, false)).toHex(), QByteArray("0808080808080808"));
        const QByteArray luma = envelopes::lumaDigest(image);
        QCOMPARE(luma.first(8), QByteArray(4, '\x00') + QByteArray(4, '\xFF'));
        // A palette picture is sampled, never blended: a one-pixel stripe
        // either shows fully or not at all.
        QImage indexed(16, 16, QImage::Format_Indexed8);
        indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        indexed.fill(0);
        for (int y = 0; y < 16; ++y)
            indexed.setPixel(5, y, 1);
        QCOMPARE(envelopes::lumaDigest(indexed).at(2), char(0x0F));  // column 5: the low nibble of byte 2
    }
};

QTEST_GUILESS_MAIN(TestImageFingerprint)
#include "tst_image_fingerprint.moc"
