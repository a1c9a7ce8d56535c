/*
 * Builds small media files in memory for tests. makeWav makes a mono 16-bit PCM WAV holding a sine
 * tone, and makeMjpegAvi makes a motion-JPEG AVI whose frames are solid-colour JPEGs. Both are put
 * together from little-endian integers and RIFF chunks by the helpers in the anonymous namespace,
 * and every size field is computed from the bytes actually appended.
 */
#include "support/MediaFixtures.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QList>

#include <cmath>
#include <numbers>

namespace quillora::test {
namespace {

// Appends v with the least significant byte first, as RIFF fields require; e.g. 0x12345678 becomes
// 78 56 34 12.
void le32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

void le16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}

// The length field counts only the body. When the length is odd, one zero byte is added so that
// the next chunk starts on an even offset.
QByteArray chunk(const char* id, const QByteArray& body)
{
    QByteArray b(id, 4);
    le32(b, quint32(body.size()));
    b += body;
    if (body.size() % 2)
        b += '\0';
    return b;
}

// The LIST size counts the four-byte type tag as well as the body.
QByteArray list(const char* type, const QByteArray& body)
{
    QByteArray b("LIST", 4);
    le32(b, quint32(body.size() + 4));
    b += QByteArray(type, 4) + body;
    return b;
}

} // namespace

QByteArray makeWav(int milliseconds, int sampleRate)
{
    // E.g. 250 ms at 8000 Hz gives 2000 samples, which is 4000 PCM bytes.
    const int samples = sampleRate * milliseconds / 1000;
    QByteArray pcm;
    for (int i = 0; i < samples; ++i)
        le16(pcm, quint16(qint16(8000 * std::sin(2 * std::numbers::pi * 440 * i / sampleRate))));
    QByteArray out("RIFF", 4);
    // The 36 covers "WAVE", the 24-byte fmt chunk and the 8-byte data chunk header.
    le32(out, quint32(36 + pcm.size()));
    out += "WAVEfmt ";
    le32(out, 16);
    le16(out, 1); // PCM
    le16(out, 1); // mono
    le32(out, quint32(sampleRate));
    le32(out, quint32(sampleRate * 2));
    le16(out, 2);
    le16(out, 16);
    out += "data";
    le32(out, quint32(pcm.size()));
    return out + pcm;
}

QByteArray makeMjpegAvi(int width, int height, int frames, int fps)
{
    QList<QByteArray> images;
    for (int i = 0; i < frames; ++i) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 30) % 360, 200, 220));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 80);
        images << jpeg;
    }
    QByteArray avih;
    // The first field is microseconds per frame, e.g. 40000 at 25 fps.
    for (quint32 v : {quint32(1000000 / fps), 0u, 0u, 0x10u, quint32(frames), 0u, 1u, 0u, quint32(width),
                      quint32(height), 0u, 0u, 0u, 0u})
        le32(avih, v);
    QByteArray strh("vidsMJPG", 8);
    le32(strh, 0);
    le16(strh, 0);
    le16(strh, 0);
    for (quint32 v : {0u, 1u, quint32(fps), 0u, quint32(frames), 0u, 0xffffffffu, 0u})
        le32(strh, v);
    for (int v : {0, 0, width, height})
        le16(strh, quint16(v));
    QByteArray strf;
    le32(strf, 40);
    le32(strf, quint32(width));
    le32(strf, quint32(height));
    le16(strf, 1);
    le16(strf, 24);
    strf += "MJPG";
    le32(strf, quint32(width * height * 3));
    for (int i = 0; i < 4; ++i)
        le32(strf, 0);
    const QByteArray header = list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
    QByteArray movi;
    QByteArray index;
    for (const QByteArray& jpeg : images) {
        // Index offsets count from the "movi" type tag, so the first frame chunk sits at 4. Each
        // later chunk follows the previous padded one.
        const quint32 offset = quint32(4 + movi.size());
        movi += chunk("00dc", jpeg);
        index += "00dc";
        le32(index, 0x10);
        le32(index, offset);
        le32(index, quint32(jpeg.size()));
    }
    const QByteArray body = QByteArray("AVI ", 4) + header + list("movi", movi) + chunk("idx1", index);
    QByteArray out("RIFF", 4);
    le32(out, quint32(body.size()));
    return out + body;
}

} // namespace quillora::test
