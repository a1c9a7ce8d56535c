#pragma once

// A fixed world for capsule tests: seeded random bytes, a clock that stands
// still, a trusted clock and a position the test sets, and cheap Argon2
// parameters (the format's own are exercised by the cross-check).

#include "core/codec/CompactJson.h"
#include "features/capsule/CapsuleFileCodec.h"
#include "support/FakePosition.h"
#include "support/FakeTrustedTime.h"
#include "support/Fakes.h"
#include "support/TestFiles.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

namespace quillora::test {

inline constexpr qint64 kNowMs = 1797237015000;  // 2026-12-14T08:30:15Z

struct CapsuleWorld {
    SeededRandom random{7};
    FakeClock clock{kNowMs * 1000};
    FakeTrustedTime trustedTime{FakeTrustedTime::trusted(QDateTime::fromMSecsSinceEpoch(kNowMs, Qt::UTC))};
    FakePositionSource position;
    TimeTrustProfile profile = TimeTrustProfile::balanced;

    UnlockServices services()
    {
        UnlockServices s(random, clock, trustedTime, position);
        s.timeTrustProfile = [this] { return profile; };
        s.argon2 = crypto::Argon2Params{1, 64, 1, 32, 1};
        return s;
    }
    CapsuleFileCodec codec() { return CapsuleFileCodec(services()); }
};

// A small picture of its own per seed, as PNG (or another format Qt writes).
inline QByteArray makeImage(int seed, int width = 23, int height = 17, const char* format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 37 + seed * 11) & 0xFF, (y * 53 + seed * 7) & 0xFF, ((x ^ y) * 29 + seed) & 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    return path;
}

// The header JSON and the body of a capsule file.
inline std::pair<codec::Json, QByteArray> splitCapsule(const QByteArray& file)
{
    const qsizetype lf = file.indexOf('\n');
    const QByteArray json = file.mid(8, lf - 8);
    return {codec::parseJson(std::string_view(json.constData(), size_t(json.size()))), file.mid(lf + 1)};
}

inline QByteArray joinCapsule(const codec::Json& header, const QByteArray& body)
{
    return QByteArray("QZCAPS1 ") + codec::dumpCompactBytes(header) + '\n' + body;
}

} // namespace quillora::test
