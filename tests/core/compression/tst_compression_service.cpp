/*
 * Exercises CompressionService end to end. It checks how detectDataType and analyzeData classify
 * input by size, magic bytes and randomness. It checks that gzip, zlib-framed deflate and bzip2
 * round-trip, that they exchange data with the system's gzip, bzip2 and Python zlib, and that
 * compressIfUseful keeps only output that pays off. Damaged input, unknown algorithms, a wrong
 * declared size and an output limit must each end in a LocalizedError whose key and inner text are
 * compared. The helpers above the class build a repeated text sample, pipe bytes through external
 * programs and read the process's peak resident memory.
 */
#include "core/compression/CompressionService.h"
#include "core/text/LocalizedError.h"
#include "core/crypto/CryptoTestSupport.h"
#include "support/Fakes.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace quillora;

namespace {

// Pipes input through a program and returns its stdout. On a start failure, a crash or a non-zero
// exit it returns a message instead, so a QCOMPARE against the expected bytes fails and prints
// that message.
QByteArray runTool(const QString& program, const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted())
        return "cannot start " + program.toUtf8();
    p.write(input);
    // Closing stdin gives the tool its end of input. Without it, gzip -c or the Python script
    // would wait for more, and only the 60-second timeout would end the run.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "failed: " + p.readAllStandardError();
    return p.readAllStandardOutput();
}

QString pythonWithZlib()
{
    // The system interpreter; any python3 carries zlib.
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                              : QStringLiteral("python3");
}

// Builds 3000 numbered lines of 50 bytes plus the digits of the number, 160890 bytes in all. The
// repeated phrase is what lets every algorithm shrink it below a quarter.
QByteArray sampleText()
{
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += "Line " + QByteArray::number(i) + " of a plain text file, with some repetition.\n";
    return text;
}

// Reads the VmHWM line of /proc/self/status, the peak resident set in KiB; for example "VmHWM:
// 51234 kB" gives 51234. It returns -1 where the file or the line is absent, and that makes the
// memory check skip.
qint64 peakRssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

class TestCompressionService : public QObject {
    Q_OBJECT

private slots:
    // English texts are loaded before any test runs, so the inner error texts searched below, such
    // as the limit in bytes, carry their values.
    void initTestCase() { test::useEnglishTexts(); }

    // Each row gives an input together with the type, algorithm, level and compress decision
    // expected for it.
    void detection_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("compress");
        // A fixed seed keeps the "random" row the same 4096 bytes in every run.
        test::SeededRandom random(7);
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        png += QByteArray(40, 'p');
        QByteArray jpeg("\xff\xd8\xff\xe0", 4);
        jpeg += QByteArray(40, 'j');
        // Mostly bytes 0, 1 and 2, with a high byte at every seventh position: not text, yet too
        // regular to be taken as encrypted.
        QByteArray binary(600, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char(i % 7 == 0 ? 0x80 + i % 13 : i % 3);
        // These two rows pin the size threshold: 15 identical letters are still binary, 16 are
        // text, and the algorithm and level follow the type.
        QTest::newRow("15 bytes of text") << QByteArray(15, 'a') << int(DataType::binary) << "deflate" << 6 << true;
        QTest::newRow("16 bytes of text") << QByteArray(16, 'a') << int(DataType::text) << "gzip" << 9 << true;
        // A zip header marks an archive, which gets no algorithm, level 0 and no compression.
        QTest::newRow("zip") << QByteArray("PK\x03\x04" + QByteArray(40, 'z')) << int(DataType::archive) << "none" << 0
                             << false;
        QTest::newRow("png") << png << int(DataType::image) << "deflate" << 3 << true;
        QTest::newRow("jpeg") << jpeg << int(DataType::image) << "deflate" << 3 << true;
        // A PDF header has no type of its own and falls back to binary.
        QTest::newRow("pdf is binary") << QByteArray("%PDF-1.7\n" + QByteArray(40, 'x')) << int(DataType::binary)
                                       << "deflate" << 6 << true;
        QTest::newRow("random is encrypted") << random.bytes(4096) << int(DataType::encrypted) << "none" << 0 << false;
        QTest::newRow("low-entropy binary") << binary << int(DataType::binary) << "deflate" << 6 << true;
    }

    void detection()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, type);
        QFETCH(QString, algorithm);
        QFETCH(int, level);
        QFETCH(bool, compress);
        // The type is compared as an int because the data column stores DataType as int.
        QCOMPARE(int(CompressionService::detectDataType(data)), type);
        const CompressionAnalysis a = CompressionService::analyzeData(data);
        QCOMPARE(a.algorithm, algorithm);
        QCOMPARE(a.level, level);
        QCOMPARE(a.shouldCompress, compress);
    }

    void roundTripsAndFormats_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::newRow("gzip") << "gzip";
        QTest::newRow("deflate") << "deflate";
        QTest::newRow("bzip2") << "bzip2";
        QTest::newRow("upper-case name") << "GZIP";
    }

    void roundTripsAndFormats()
    {
        QFETCH(QString, algorithm);
        const QByteArray text = sampleText();
        const QByteArray packed = CompressionService::compressData(text, algorithm, 6);
        // At level 6 the sample must shrink below a quarter, that is under 40222 bytes for its
        // 160890.
        QVERIFY(packed.size() < text.size() / 4);
        QCOMPARE(CompressionService::decompressData(packed, algorithm), text);
        // The third argument is the declared original size, and the exact size must still
        // decompress.
        QCOMPARE(CompressionService::decompressData(packed, algorithm, text.size()), text);
        // Names are matched without case, so the "GZIP" row must produce gzip framing too.
        const QString name = algorithm.toLower();
        if (name == "gzip")
            QVERIFY(packed.startsWith("\x1f\x8b"));
        if (name == "deflate") {
            // zlib framing, not raw deflate.
            QCOMPARE(quint8(packed[0]), quint8(0x78));
            // The zlib header check: the first two bytes read as a big-endian number are a
            // multiple of 31. For example 0x78 0x9C is 30876, which is 31 × 996.
            QCOMPARE((quint8(packed[0]) * 256 + quint8(packed[1])) % 31, 0);
        }
        if (name == "bzip2")
            QVERIFY(packed.startsWith("BZh"));
        // An empty input round-trips too.
        QCOMPARE(CompressionService::decompressData(CompressionService::compressData({}, algorithm, 9), algorithm),
                 QByteArray());
    }

    void interoperatesWithSystemTools()
    {
        const QByteArray text = sampleText();
        // Each system compressor is checked both ways: our output must decompress with the tool's
        // -dc, and the tool's -c output must decompress here.
        for (const auto& [tool, algorithm] : {std::pair{QStringLiteral("gzip"), QStringLiteral("gzip")},
                                              std::pair{QStringLiteral("bzip2"), QStringLiteral("bzip2")}}) {
            // QSKIP ends the whole test function, so the Python and multi-member checks below run
            // only when both tools are present.
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("system compressors missing");
            QCOMPARE(runTool(tool, {"-dc"}, CompressionService::compressData(text, algorithm, 9)), text);
            QCOMPARE(CompressionService::decompressData(runTool(tool, {"-c"}, text), algorithm), text);
        }
        const QString py = pythonWithZlib();
        // Python's zlib.compress writes zlib framing, so its output must be read as "deflate". The
        // call after it checks the reverse direction.
        const QByteArray fromPython = runTool(
            py, {"-c", "import sys,zlib;sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(),6))"}, text);
        QCOMPARE(CompressionService::decompressData(fromPython, "deflate"), text);
        QCOMPARE(runTool(py, {"-c", "import sys,zlib;sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))"},
                         CompressionService::compressData(text, "deflate", 6)),
                 text);
        // gzip with several members reads whole, like gzip -d does.
        const QByteArray twoMembers = runTool("gzip", {"-c"}, "first ") + runTool("gzip", {"-c"}, "second");
        // Two concatenated gzip members must give both texts joined; stopping after the first
        // member fails.
        QCOMPARE(CompressionService::decompressData(twoMembers, "gzip"), QByteArray("first second"));
        const QByteArray twoStreams = runTool("bzip2", {"-c"}, "one ") + runTool("bzip2", {"-c"}, "two");
        // Likewise, two bzip2 streams placed back to back must read as one text.
        QCOMPARE(CompressionService::decompressData(twoStreams, "bzip2"), QByteArray("one two"));
    }

    // Fourteen rows: four damages for each of three algorithms, bytes trailing a complete zlib
    // stream, and an unknown algorithm. Every row must end in the same decompress_failed key.
    void damagedInputs_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("key");
        for (const char* a : {"gzip", "deflate", "bzip2"}) {
            QTest::addRow("%s truncated", a) << a << "truncate" << "svc_compression_decompress_failed";
            QTest::addRow("%s flipped byte", a) << a << "flip" << "svc_compression_decompress_failed";
            QTest::addRow("%s garbage", a) << a << "garbage" << "svc_compression_decompress_failed";
            QTest::addRow("%s empty", a) << a << "empty" << "svc_compression_decompress_failed";
        }
        QTest::newRow("deflate trailing bytes") << "deflate" << "trailing" << "svc_compression_decompress_failed";
        // For "lzma" the input is the plain text and the damage is empty, so only the unknown name
        // can cause the failure.
        QTest::newRow("unknown algorithm") << "lzma" << "" << "svc_compression_decompress_failed";
    }

    void damagedInputs()
    {
        QFETCH(QString, algorithm);
        QFETCH(QString, damage);
        QFETCH(QString, key);
        const QByteArray text = sampleText();
        // The text itself stands in as input for the unknown algorithm, since nothing can compress
        // with it.
        QByteArray packed = algorithm == "lzma" ? text : CompressionService::compressData(text, algorithm, 6);
        if (damage == "truncate")
            packed.chop(packed.size() / 3);
        else if (damage == "flip")
            packed[packed.size() / 2] = char(packed[packed.size() / 2] ^ 0x5a);
        else if (damage == "garbage")
            packed = "this is not compressed at all, nothing like it";
        else if (damage == "empty")
            packed.clear();
        else if (damage == "trailing")
            packed += "xyz";
        // errorKeyOf yields a "nothing thrown" key when the call returns, so a decompression that
        // succeeds fails this comparison.
        QCOMPARE(test::errorKeyOf([&] { CompressionService::decompressData(packed, algorithm); }), key);
    }

    void unknownAlgorithmOnCompress()
    {
        const LocalizedError e = test::caughtError([&] { CompressionService::compressData("abc", "lz4", 1); });
        QCOMPARE(e.key(), QStringLiteral("svc_compression_compress_failed"));
        // The inner error text must name the algorithm that was asked for.
        QVERIFY(test::innerErrorText(e).contains("lz4"));
    }

    // Many small gzip members of zeros claim far more than the limit: the
    // reader stops at the limit and its memory stays near it.
    void bombStopsAtTheLimit()
    {
        // One MiB of zeros at level 9 gives a small member, and 512 copies of it claim 512 MiB.
        const QByteArray member = CompressionService::compressData(QByteArray(1 << 20, '\0'), "gzip", 9);
        QByteArray bomb;
        for (int i = 0; i < 512; ++i)
            bomb += member;  // 512 MiB when inflated, about half a megabyte here
        const qint64 before = peakRssKiB();
        // 8 << 20 is the output limit, 8388608 bytes, and the inner error text must quote that
        // number.
        const LocalizedError e =
            test::caughtError([&] { CompressionService::decompressData(bomb, "gzip", 0, 8 << 20); });
        QCOMPARE(e.key(), QStringLiteral("svc_compression_decompress_failed"));
        QVERIFY(test::innerErrorText(e).contains("8388608"));
        const qint64 after = peakRssKiB();
        // A -1 from either reading, where there is no /proc, skips the memory check.
        if (before > 0 && after > 0)
            QVERIFY2(after - before < 64 * 1024, qPrintable(QString("peak grew by %1 KiB").arg(after - before)));

        // The declared size is a limit of its own.
        const QByteArray text = sampleText();
        for (const char* a : {"gzip", "deflate", "bzip2"}) {
            const QByteArray packed = CompressionService::compressData(text, a, 6);
            QCOMPARE(CompressionService::decompressData(packed, a, text.size()), text);
            // Declaring one byte less than the true size must fail for each algorithm, even with
            // no output limit given.
            QCOMPARE(test::errorKeyOf([&] { CompressionService::decompressData(packed, a, text.size() - 1); }),
                     QStringLiteral("svc_compression_decompress_failed"));
        }
    }

    void containerRule()
    {
        const QByteArray text = sampleText();
        // Plain text must go to gzip at level 9, with the reported sizes matching the input and
        // the returned data.
        const CompressionResult packed = CompressionService::compressIfUseful(text);
        QCOMPARE(packed.algorithm, QStringLiteral("gzip"));
        QCOMPARE(packed.level, 9);
        QCOMPARE(packed.originalSize, text.size());
        QCOMPARE(packed.compressedSize, packed.data.size());
        // The sample compresses well, so its ratio must stay under 0.9.
        QVERIFY(packed.ratio < 0.9);

        // A zip is never compressed; random data neither.
        test::SeededRandom random(3);
        QByteArray zip = "PK\x03\x04" + QByteArray(5000, 'a');
        // Data that is left alone comes back byte for byte, with ratio 1.0 and equal sizes.
        for (const QByteArray& data : {zip, random.bytes(5000)}) {
            const CompressionResult r = CompressionService::compressIfUseful(data);
            QCOMPARE(r.algorithm, QStringLiteral("none"));
            QCOMPARE(r.level, 0);
            QCOMPARE(r.ratio, 1.0);
            QCOMPARE(r.data, data);
            QCOMPARE(r.originalSize, r.compressedSize);
        }
        // A PNG whose body does not shrink below 90 % stays as it is; one
        // that does is kept at deflate level 3.
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        // A PNG signature followed by random bytes: an image whose body does not shrink.
        QCOMPARE(CompressionService::compressIfUseful(png + random.bytes(5000)).algorithm, QStringLiteral("none"));
        // A constant body shrinks easily, so this image is kept compressed.
        const CompressionResult flat = CompressionService::compressIfUseful(png + QByteArray(5000, '\x10'));
        QCOMPARE(flat.algorithm, QStringLiteral("deflate"));
        QCOMPARE(flat.level, 3);
    }
};

QTEST_GUILESS_MAIN(TestCompressionService)
#include "tst_compression_service.moc"
