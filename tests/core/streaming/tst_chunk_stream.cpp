// The chunk stream both ways: what the writer lays down under a framing is
// what the format's own pieces build, and the reader gives it back.

#include "support/Fakes.h"
#include "support/LegacyTestWriter.h"

#include "core/streaming/ChunkStream.h"
#include "core/streaming/StreamingEncryptionService.h"
#include "core/text/LocalizedError.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::streaming;
namespace lw = quillora::test::legacy;

namespace {

QByteArray pattern(qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 131 + i / 7) & 0xff);
    return out;
}

const QByteArray kKey(32, '\x5a');

} // namespace

class TestChunkStream : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    QString source(const QByteArray& bytes)
    {
        const QString path = _dir.filePath(QStringLiteral("source"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write the source");
        return path;
    }

    // Seals `plain` (expected to be `expected` bytes) and returns the stream
    // and how many bytes the writer read.
    std::pair<QByteArray, qint64> seal(const AESService& aes, const QByteArray& plain, qint64 chunk,
                                       qint64 expected)
    {
        QFile in(source(plain));
        if (!in.open(QIODevice::ReadOnly))
            qFatal("cannot open the source");
        QByteArray out;
        const EncChunkFraming framing;
        const qint64 read = ChunkWriter(framing, aes, kKey, chunk).write(
            in, expected, [&](QByteArrayView sealed) { out.append(sealed); });
        return {out, read};
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // Sizes around a chunk and around a batch (1 MiB of 4 KiB chunks), and
    // the whole source in one box.
    void matchesTheFormatAndReadsBack_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<qint64>("chunks");
        QTest::newRow("1 byte") << qint64(1) << qint64(300) << qint64(1);
        QTest::newRow("chunk - 1") << qint64(299) << qint64(300) << qint64(1);
        QTest::newRow("chunk") << qint64(300) << qint64(300) << qint64(1);
        QTest::newRow("chunk + 1") << qint64(301) << qint64(300) << qint64(2);
        QTest::newRow("one batch") << qint64(1 << 20) << qint64(4096) << qint64(256);
        QTest::newRow("one batch + 1") << qint64((1 << 20) + 1) << qint64(4096) << qint64(257);
        QTest::newRow("three batches - 1") << qint64((3 << 20) - 1) << qint64(4096) << qint64(768);
        QTest::newRow("whole, 1 byte") << qint64(1) << ChunkWriter::kWholeSource << qint64(1);
        QTest::newRow("whole, 3 MiB") << qint64(3 << 20) << ChunkWriter::kWholeSource << qint64(1);
    }
    void matchesTheFormatAndReadsBack()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunk);
        QFETCH(qint64, chunks);
        const QByteArray plain = pattern(size);

        // The same random source drawn by the format's own test pieces.
        test::SeededRandom reference{3};
        const AESService referenceAes(reference);
        const QByteArray expected = lw::streamChunks(referenceAes, kKey, plain, chunk > 0 ? chunk : size);

        test::SeededRandom random{3};
        const AESService aes(random);
        const auto [sealed, read] = seal(aes, plain, chunk, size);
        QCOMPARE(read, size);
        QVERIFY(sealed == expected);

        QFile in(source(sealed));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const EncChunkFraming framing;
        ChunkReader reader(in, in.size(), framing, aes, kKey);
        QByteArray back;
        while (const auto piece = reader.next())
            back.append(*piece);
        QCOMPARE(reader.chunksRead(), chunks);
        QVERIFY(back == plain);
    }

    // A source that is not the size it was said to be shows in the count;
    // one that grows is not read on and on.
    void sourceOfAnotherSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("chunk");
        QTest::newRow("shrank") << qint64(1000) << qint64(5000) << qint64(300);
        QTest::newRow("grew") << qint64(5 << 20) << qint64(1000) << qint64(300);
        QTest::newRow("grew, whole") << qint64(5000) << qint64(1000) << ChunkWriter::kWholeSource;
        QTest::newRow("shrank, whole") << qint64(1000) << qint64(5000) << ChunkWriter::kWholeSource;
    }
    void sourceOfAnotherSize()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, expected);
        QFETCH(qint64, chunk);
        test::SeededRandom random{4};
        const AESService aes(random);
        const qint64 read = seal(aes, pattern(size), chunk, expected).second;
        QVERIFY(read != expected);
        QVERIFY(read <= std::max(size, expected + (1 << 20) + 1));
    }

    void emptySourceIsRefusedAndSinkFailuresPassThrough()
    {
        test::SeededRandom random{5};
        const AESService aes(random);
        try {
            seal(aes, QByteArray(), 300, 0);
            QFAIL("an empty source was sealed");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_aes_data_encryption_failed"));
        }

        QFile in(source(pattern(8 << 20)));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const EncChunkFraming framing;
        int calls = 0;
        try {
            ChunkWriter(framing, aes, kKey, 4096).write(in, 8 << 20, [&](QByteArrayView) {
                if (++calls == 2)
                    throw LocalizedError::io(QStringLiteral("svc_io_write_failed"));
            });
            QFAIL("the sink's failure was lost");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_io_write_failed"));
        }
        QCOMPARE(calls, 2);
    }

    // The reader opens boxes ahead of its caller: a damaged box still reaches
    // the caller only after every chunk before it, and a reader left after
    // its first chunk stops reading ahead when it goes.
    void damagedBoxFailsInItsPlaceAndAnAbandonedReaderStops()
    {
        test::SeededRandom random{7};
        const AESService aes(random);
        const qint64 chunk = 65536;
        const qint64 boxLength = 4 + AESService::kFlatHead + chunk;
        const qint64 boxes = 128; // more than the reader opens ahead
        const qint64 bad = 100;
        const QByteArray plain = pattern(boxes * chunk);
        QByteArray sealed = seal(aes, plain, chunk, plain.size()).first;
        QCOMPARE(sealed.size(), boxes * boxLength);
        sealed[bad * boxLength + 40] = char(sealed[bad * boxLength + 40] ^ 1);

        QFile in(source(sealed));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const EncChunkFraming framing;
        {
            ChunkReader reader(in, in.size(), framing, aes, kKey);
            QByteArray back;
            try {
                while (const auto piece = reader.next()) {
                    back.append(*piece);
                    QCOMPARE(reader.position(), reader.chunksRead() * boxLength);
                }
                QFAIL("a damaged box was opened");
            } catch (const LocalizedError& e) {
                QCOMPARE(e.key(), QStringLiteral("svc_aes_data_decryption_failed"));
            }
            QCOMPARE(reader.chunksRead(), bad);
            QVERIFY(back == plain.first(bad * chunk));
        }

        QVERIFY(in.seek(0));
        ChunkReader reader(in, in.size(), framing, aes, kKey);
        const auto first = reader.next();
        QVERIFY(first && *first == plain.first(chunk));
    }
};

QTEST_GUILESS_MAIN(TestChunkStream)
#include "tst_chunk_stream.moc"
