/*
 * Exercises the simple-container writer and reader end to end on real files in one temporary
 * folder. Every test gets fresh SimpleEncryptionLogic and SimpleDecryptionLogic objects through
 * writer() and reader(). All of them share one seeded random source and one fixed clock, so
 * container names and timestamps are repeatable. Containers are either produced by the writer or
 * assembled with makeContainer and then altered part by part, and layoutOf reads written bytes
 * back without going through the reader. The checks cover the size threshold between single and
 * streamed bodies, naming, extension sanitizing, error keys, and that failed runs leave no files
 * behind.
 */
#include "SimpleTestKit.h"

#include "core/crypto/Primitives.h"
#include "core/text/LocalizedError.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/SimpleEncryptionLogic.h"
#include "support/Fakes.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace quillora;
using namespace quillora::test;

namespace {

// Holds non-ASCII characters so the password passes through UTF-8 handling; tests below drop its
// last character or append a space and expect decryption to fail.
const QString kPassword = QStringLiteral("пароль1A!");
// 2026-12-14T08:30:15.123456 in UTC, which the test makes the local zone.
constexpr qint64 kFixedMicros = 1797237015LL * 1'000'000 + 123'456;

// The format's own fields, read back with the independent parts of the test kit.
struct Layout {
    // Everything before the first newline, for example SIMPLE_V2 or SIMPLE_V2_STREAMING.
    QByteArray magic;
    // Parsed from the third line; the second line is skipped and never inspected.
    codec::Json meta;
    // Byte index just past the third newline, where the encrypted body begins.
    qint64 bodyOffset = 0;
};
// Finds the first three newlines a, b and c and slices the header around them, so the result
// depends only on the byte layout and not on the reader under test.
Layout layoutOf(const QByteArray& bytes)
{
    const qsizetype a = bytes.indexOf('\n');
    const qsizetype b = bytes.indexOf('\n', a + 1);
    const qsizetype c = bytes.indexOf('\n', b + 1);
    Layout l;
    l.magic = bytes.left(a);
    // Takes exactly the bytes strictly between the second and third newlines, excluding both
    // newline characters.
    const QByteArray meta = bytes.mid(b + 1, c - b - 1);
    l.meta = codec::parseJsonObject(std::string_view(meta.constData(), std::size_t(meta.size())));
    l.bodyOffset = c + 1;
    return l;
}

} // namespace

// One instance serves every slot, so the temporary folder, the random sequence and the clock
// persist across tests; freshDir is what keeps one test's output from showing up in another's
// counts.
class TestSimpleContainer : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Shared by _aes and every writer and reader, so each draw shifts what later tests receive;
    // its values are still the same from run to run.
    SeededRandom _random{11};
    // Every container's name and metadata timestamp come from this constant instant; containerName
    // checks the exact text derived from it.
    FakeClock _clock{kFixedMicros};
    // Used by makeContainer to build containers directly, with the same cheapArgon2() settings the
    // writer and reader receive, so keys derived on either side match.
    AESService _aes{_random, cheapArgon2()};

    QString path(const QString& name) const { return _dir.filePath(name); }
    // Deletes and recreates the folder so that entries() afterwards sees only what the current
    // test produced.
    QString freshDir(const QString& name)
    {
        const QString d = path(name);
        QDir(d).removeRecursively();
        QDir().mkpath(d);
        return d;
    }
    // A new logic object per call, so no state carries over between the calls a test makes.
    SimpleEncryptionLogic writer(const QString& out)
    {
        return SimpleEncryptionLogic(_random, _clock, out, cheapArgon2());
    }
    // Unlike the writer, the reader takes no clock.
    SimpleDecryptionLogic reader(const QString& out) { return SimpleDecryptionLogic(_random, out, cheapArgon2()); }

private slots:
    // TZ is set to UTC and tzset() applied before any writer runs, so local-time formatting of the
    // fixed clock gives the same digits on every machine.
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
        QVERIFY(_dir.isValid());
    }

    // Both writers, both readers, the size threshold and the chunk layout.
    void roundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<qint64>("boxes");
        QTest::addColumn<qint64>("lastBox");
        // Expected body length is (boxes - 1) * (65536 + 28) + lastBox; every box adds 28 bytes to
        // its plaintext, so a single byte gives 29.
        QTest::newRow("1 byte") << qint64(1) << QByteArray("SIMPLE_V2") << qint64(1) << qint64(29);
        QTest::newRow("65536") << qint64(65536) << QByteArray("SIMPLE_V2") << qint64(1) << qint64(65564);
        // One byte under the threshold the whole file is still a single box: 10485759 + 28 =
        // 10485787.
        QTest::newRow("threshold - 1") << qint64(10485759) << QByteArray("SIMPLE_V2") << qint64(1) << qint64(10485787);
        // At exactly 10485760 bytes the streamed format takes over: 160 full chunks of 65536, the
        // last one full as well, so 65536 + 28 = 65564.
        QTest::newRow("threshold") << qint64(10485760) << QByteArray("SIMPLE_V2_STREAMING") << qint64(160) << qint64(65564);
        // One byte more spills into a 161st chunk holding 1 byte, giving 1 + 28 = 29.
        QTest::newRow("threshold + 1") << qint64(10485761) << QByteArray("SIMPLE_V2_STREAMING") << qint64(161) << qint64(29);
    }
    void roundTrip()
    {
        QFETCH(qint64, size);
        QFETCH(QByteArray, magic);
        QFETCH(qint64, boxes);
        QFETCH(qint64, lastBox);
        const QString out = freshDir(QStringLiteral("out"));
        const QString dec = freshDir(QStringLiteral("dec"));
        const QByteArray plain = patternBytes(size);
        // The source extension is upper-case on purpose: the metadata keeps it as given, while
        // decrypted outputs report it in lower case.
        writeFile(path(QStringLiteral("source.PDF")), plain);

        QList<double> progress;
        // Progress fractions are collected; with true, false and an empty string the decrypted
        // data later reports export allowed and no secure decryption, the reverse of
        // containerName's false, true.
        const QString container = writer(out).encryptFileSimple(
            path(QStringLiteral("source.PDF")), kPassword, [&](double f) { progress << f; }, true, false, QString());
        // The container lands directly in the output folder and is its only entry.
        QCOMPARE(QFileInfo(container).absolutePath(), QFileInfo(out).absoluteFilePath());
        QCOMPARE(entries(out).size(), 1);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        // Progress must be non-empty, end at exactly 1.0 and never go backwards.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));

        const QByteArray bytes = readFile(container);
        const Layout l = layoutOf(bytes);
        QCOMPARE(l.magic, magic);
        QCOMPARE(QString::fromStdString(l.meta["originalExtension"].get<std::string>()), QStringLiteral(".PDF"));
        QCOMPARE(l.meta["originalSize"].get<qint64>(), size);
        // The body is everything after the three header lines, so its length is independent of the
        // metadata size.
        const qint64 body = bytes.size() - l.bodyOffset;
        QCOMPARE(body, (boxes - 1) * (65536 + 28) + lastBox);
        // Only streamed containers carry chunkSize in their metadata.
        QCOMPARE(l.meta.contains("chunkSize"), magic == "SIMPLE_V2_STREAMING");

        // The output name is the container's complete base name plus the stored extension in lower
        // case.
        const QString file = reader(dec).decryptFileSimple(container, kPassword);
        QCOMPARE(QFileInfo(file).fileName(), QFileInfo(container).completeBaseName() + QStringLiteral(".pdf"));
        QVERIFY(readFile(file) == plain);
        // The file, in-memory and digest paths each get a fresh reader and must agree on the same
        // plaintext.
        const DecryptedFileData data = reader(dec).decryptFileSimpleToData(container, kPassword);
        QVERIFY(data.data == plain);
        QCOMPARE(data.fileExtension, QStringLiteral(".pdf"));
        QCOMPARE(data.fileName, QFileInfo(container).completeBaseName());
        QVERIFY(data.allowExport);
        QVERIFY(!data.secureDecryption);
        // The digest path must report the same SHA-256 and byte count as the original plaintext.
        const SimpleDigest digest = reader(dec).decryptFileSimpleToDigest(container, kPassword);
        QCOMPARE(digest.sha256, crypto::sha256(plain));
        QCOMPARE(digest.size, size);
    }

    void containerName()
    {
        const QString out = freshDir(QStringLiteral("out"));
        writeFile(path(QStringLiteral("noext")), "abc");
        // No extension on the input, and an instruction of spaces only, which the writer must
        // treat as absent.
        const QString container = writer(out).encryptFileSimple(path(QStringLiteral("noext")), kPassword, {}, false,
                                                                true, QStringLiteral("  "));
        const QString name = QFileInfo(container).fileName();
        // The name is built from the fixed clock's date and time in UTC plus eight lowercase hex
        // characters.
        QVERIFY2(QRegularExpression(QStringLiteral("^Quillora_Capsule_20261214_083015_[0-9a-f]{8}\\.simple$"))
                     .match(name).hasMatch(),
                 qPrintable(name));
        const Layout l = layoutOf(readFile(container));
        // A source with no extension is stored as an empty string rather than being left out.
        QCOMPARE(l.meta["originalExtension"].get<std::string>(), std::string());
        QVERIFY(!l.meta.contains("recipientInstruction")); // blank instruction left out
        QCOMPARE(l.meta["attachmentsAccess"].get<std::string>(), std::string("inAppOnly"));
        QCOMPARE(l.meta["secureDecryption"].get<bool>(), true);
        // Timestamp text has microsecond precision and no zone suffix, formatted from kFixedMicros
        // under the UTC zone.
        QCOMPARE(l.meta["timestamp"].get<std::string>(), std::string("2026-12-14T08:30:15.123456"));

        const DecryptedFileData data = reader(path(QStringLiteral("dec"))).decryptFileSimpleToData(container, kPassword);
        QVERIFY(!data.allowExport);
        QVERIFY(data.secureDecryption);
        // isAllowSave only inspects the container, so an empty output folder is enough.
        QVERIFY(!reader(QString()).isAllowSave(container));
    }

    // The decrypted file's name comes from the container's name and the metadata.
    void outputNames()
    {
        const QString dec = freshDir(QStringLiteral("dec"));
        const QString named = path(QStringLiteral("Quillora_Capsule_20261214_083015_0a1b2c3d.simple"));
        writeFile(named, makeContainer(_aes, kPassword, "pdf bytes", QStringLiteral(".pdf")).bytes());
        // Decrypting the same container twice into one folder does not overwrite: the second
        // output gets a _1 suffix before the extension.
        QCOMPARE(QFileInfo(reader(dec).decryptFileSimple(named, kPassword)).fileName(),
                 QStringLiteral("Quillora_Capsule_20261214_083015_0a1b2c3d.pdf"));
        QCOMPARE(QFileInfo(reader(dec).decryptFileSimple(named, kPassword)).fileName(),
                 QStringLiteral("Quillora_Capsule_20261214_083015_0a1b2c3d_1.pdf"));

        const QString report = path(QStringLiteral("report.pdf.simple"));
        // An empty stored extension makes the reader take it from the container name, so
        // report.pdf.simple yields the name report and the extension .pdf.
        writeFile(report, makeContainer(_aes, kPassword, "x", QString()).bytes());
        QCOMPARE(QFileInfo(reader(dec).decryptFileSimple(report, kPassword)).fileName(), QStringLiteral("report.pdf"));
        QCOMPARE(reader(dec).decryptFileSimpleToData(report, kPassword).fileName, QStringLiteral("report"));
        QCOMPARE(reader(dec).decryptFileSimpleToData(report, kPassword).fileExtension, QStringLiteral(".pdf"));
    }

    // A name from inside the file never leads out of the decrypted folder.
    void extensionTraversal_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("expectedName");
        // Each rejected extension falls back to the container name's own extension, .bin from
        // box.bin.simple, so every bad row expects box.bin.
        QTest::newRow("parent dirs") << "/../../../tmp/evil" << "box.bin";
        QTest::newRow("dot dot") << ".." << "box.bin";
        QTest::newRow("relative") << "../x" << "box.bin";
        QTest::newRow("dot then parent") << ".pdf/../../x" << "box.bin";
        QTest::newRow("backslashes") << ".\\..\\..\\x" << "box.bin";
        QTest::newRow("absolute") << "/etc/passwd" << "box.bin";
        QTest::newRow("nul") << QStringLiteral(".txt") + QChar(0) + QStringLiteral("/../x") << "box.bin";
        QTest::newRow("newline") << ".t\nxt" << "box.bin";
        // Thirteen letters after the dot exceed the accepted length, while .docx stays within it.
        QTest::newRow("too long") << ".abcdefghijklm" << "box.bin";
        // Accepted extensions are lowered rather than rejected.
        QTest::newRow("upper") << ".TXT" << "box.txt";
        QTest::newRow("fine") << ".docx" << "box.docx";
    }
    void extensionTraversal()
    {
        QFETCH(QString, extension);
        QFETCH(QString, expectedName);
        const QString dec = freshDir(QStringLiteral("dec"));
        const QString container = path(QStringLiteral("box.bin.simple"));
        writeFile(container, makeContainer(_aes, kPassword, "data", extension).bytes());
        const QString file = reader(dec).decryptFileSimple(container, kPassword);
        // Whatever the stored extension, the output stays directly inside dec, and dec holds only
        // that one file.
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(dec).absoluteFilePath());
        QCOMPARE(QFileInfo(file).fileName(), expectedName);
        QCOMPARE(entries(dec), QStringList{expectedName});
        // The reported extension is expectedName from its first dot onward, for example .bin or
        // .txt.
        QCOMPARE(reader(dec).decryptFileSimpleToData(container, kPassword).fileExtension,
                 expectedName.mid(expectedName.indexOf(u'.')));
    }

    void unusualButValid()
    {
        const QString dec = freshDir(QStringLiteral("dec"));
        const QString c = path(QStringLiteral("odd.simple"));
        // A carriage return after the magic is tolerated.
        ContainerParts crlf = makeContainer(_aes, kPassword, "crlf", QStringLiteral(".txt"));
        // Appends the carriage return to the magic line only; the metadata and body are left
        // untouched.
        crlf.magicLine += '\r';
        writeFile(c, crlf.bytes());
        QVERIFY(readFile(reader(dec).decryptFileSimple(c, kPassword)) == "crlf");
        // Streamed with a chunk size other than 64 KiB, and a short last chunk.
        const QByteArray plain = patternBytes(1000);
        // A chunk size of 300 splits 1000 bytes into three full chunks and a short last one of 100
        // bytes.
        writeFile(c, makeContainer(_aes, kPassword, plain, QStringLiteral(".bin"), 300).bytes());
        QVERIFY(reader(dec).decryptFileSimpleToData(c, kPassword).data == plain);
        // No "attachmentsAccess" at all: saving is allowed.
        ContainerParts bare = makeContainer(_aes, kPassword, "x", QString());
        // Replaces the metadata with one that has no attachmentsAccess and no originalSize at all.
        bare.metadataLine = R"({"originalExtension":".txt"})";
        writeFile(c, bare.bytes());
        QVERIFY(reader(dec).isAllowSave(c));
        QVERIFY(reader(dec).decryptFileSimpleToData(c, kPassword).allowExport);
        // readMetadata hands the JSON back unchanged, so its dump matches the written line byte
        // for byte.
        QCOMPARE(QString::fromStdString(reader(dec).readMetadata(c).dump()), QStringLiteral(R"({"originalExtension":".txt"})"));
    }

    void passwords()
    {
        const QString dec = freshDir(QStringLiteral("dec"));
        const QString c = path(QStringLiteral("pw.simple"));
        // A chunk size of 4 makes this a streamed container, so every wrong-password case below
        // goes through the chunk walk.
        writeFile(c, makeContainer(_aes, kPassword, "secret", QStringLiteral(".txt"), 4).bytes());
        // The password with its last character dropped.
        QCOMPARE(errorKey([&] { reader(dec).decryptFileSimple(c, QStringLiteral("пароль1A")); }),
                 QStringLiteral("svc_aes_data_decryption_failed"));
        QCOMPARE(errorKey([&] { reader(dec).decryptFileSimpleToData(c, QStringLiteral("wrong")); }),
                 QStringLiteral("svc_aes_data_decryption_failed"));
        // An empty password gives different keys depending on the entry point: the file path
        // reports it as required, the data path as empty.
        QCOMPARE(errorKey([&] { reader(dec).decryptFileSimple(c, QString()); }),
                 QStringLiteral("svc_feat_simple_password_required_decryption"));
        QCOMPARE(errorKey([&] { reader(dec).decryptFileSimpleToData(c, QString()); }),
                 QStringLiteral("svc_feat_simple_password_empty"));
        // The password is used as given: no trimming.
        QCOMPARE(errorKey([&] { reader(dec).decryptFileSimple(c, kPassword + u' '); }),
                 QStringLiteral("svc_aes_data_decryption_failed"));
        // No refused decryption may leave anything in the output folder.
        QCOMPARE(entries(dec), QStringList());

        writeFile(path(QStringLiteral("small")), "abc");
        const QString out = freshDir(QStringLiteral("out"));
        QCOMPARE(errorKey([&] { writer(out).encryptFileSimple(path(QStringLiteral("small")), QString(), {}, true, false, {}); }),
                 QStringLiteral("svc_feat_simple_password_required_encryption"));
        writeFile(path(QStringLiteral("empty")), QByteArray());
        // An empty source file is refused with the encryption-failure key, not a read error.
        QCOMPARE(errorKey([&] { writer(out).encryptFileSimple(path(QStringLiteral("empty")), kPassword, {}, true, false, {}); }),
                 QStringLiteral("svc_aes_data_encryption_failed"));
        // A source that does not exist is refused as a read failure.
        QCOMPARE(errorKey([&] { writer(out).encryptFileSimple(path(QStringLiteral("missing")), kPassword, {}, true, false, {}); }),
                 QStringLiteral("svc_io_read_failed"));
        QCOMPARE(entries(out), QStringList());
    }

    // Streamed containers: the chunk walk's own refusals.
    void streamedRefusals_data()
    {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<int>("cut");        // bytes cut from the end of the body
        QTest::addColumn<QString>("toFile");
        QTest::addColumn<QString>("toData");
        // With originalSize 1000 and chunk size 300 the body is three steps of 300 + 28 and one of
        // 100 + 28, 984 + 128 = 1112 bytes.
        const QByteArray base = R"({"originalExtension":".bin","originalSize":1000,)";
        QTest::newRow("chunkSize missing") << base + R"("x":1})" << 0
            << "svc_feat_simple_invalid_metadata_chunk_size" << "svc_feat_simple_corrupted_chunk_size";
        QTest::newRow("chunkSize zero") << base + R"("chunkSize":0})" << 0
            << "svc_feat_simple_invalid_metadata_chunk_size" << "svc_feat_simple_corrupted_chunk_size";
        QTest::newRow("chunkSize negative") << base + R"("chunkSize":-300})" << 0
            << "svc_feat_simple_invalid_metadata_chunk_size" << "svc_feat_simple_corrupted_chunk_size";
        QTest::newRow("chunkSize text") << base + R"("chunkSize":"300"})" << 0
            << "svc_feat_simple_invalid_metadata_chunk_size" << "svc_feat_simple_corrupted_chunk_size";
        // 4294967296 is larger than the whole body, so it is refused before any chunk is read.
        QTest::newRow("chunkSize beyond body") << base + R"("chunkSize":4294967296})" << 0
            << "svc_feat_simple_invalid_metadata_chunk_size" << "svc_feat_simple_corrupted_chunk_size";
        // Cutting 128 bytes removes the last step entirely, leaving 900 bytes of plaintext against
        // the stated 1000.
        QTest::newRow("last chunk dropped") << base + R"("chunkSize":300})" << (100 + 28)
            << "svc_feat_simple_invalid_encrypted_data_too_short" << "svc_feat_simple_corrupted_data_insufficient";
        // Cutting 118 bytes leaves 10 bytes of the last step, fewer than the 28 any step needs.
        QTest::newRow("last step under 28 bytes") << base + R"("chunkSize":300})" << (100 + 28 - 10)
            << "svc_feat_simple_invalid_chunk_too_short" << "svc_feat_simple_corrupted_invalid_chunk";
        // Cutting 50 bytes leaves 78, enough to attempt decryption, which then fails
        // authentication.
        QTest::newRow("last step cut inside") << base + R"("chunkSize":300})" << 50
            << "svc_aes_data_decryption_failed" << "svc_aes_data_decryption_failed";
    }
    void streamedRefusals()
    {
        QFETCH(QByteArray, metadata);
        QFETCH(int, cut);
        QFETCH(QString, toFile);
        QFETCH(QString, toData);
        const QString dec = freshDir(QStringLiteral("dec"));
        // Starts from a valid streamed container, then swaps in the row's metadata and trims the
        // body by the row's cut.
        ContainerParts parts = makeContainer(_aes, kPassword, patternBytes(1000), QStringLiteral(".bin"), 300);
        parts.metadataLine = metadata;
        parts.body.chop(cut);
        const QString c = path(QStringLiteral("streamed.simple"));
        writeFile(c, parts.bytes());
        QCOMPARE(errorKey([&] { reader(dec).decryptFileSimple(c, kPassword); }), toFile);
        QCOMPARE(errorKey([&] { reader(dec).decryptFileSimpleToData(c, kPassword); }), toData);
        // The digest path must refuse with the same keys as the data path.
        QCOMPARE(errorKey([&] { reader(dec).decryptFileSimpleToDigest(c, kPassword); }), toData);
        QCOMPARE(entries(dec), QStringList());
    }

    // A disk that fills up in the middle leaves neither a partial container nor
    // partial plaintext.
    void writeFailureLeavesNothing()
    {
        const QString out = freshDir(QStringLiteral("out"));
        const QString dec = freshDir(QStringLiteral("dec"));
        // One byte over the threshold, so the container is streamed and roughly 10 MiB long.
        const QByteArray plain = patternBytes(10485761);
        writeFile(path(QStringLiteral("big.bin")), plain);
        // This container is written before the limit is lowered; it is the input for the
        // decryption that must fail.
        const QString container = writer(out).encryptFileSimple(path(QStringLiteral("big.bin")), kPassword, {}, true, false, {});
        const QString out2 = freshDir(QStringLiteral("out2"));

        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        // With SIGXFSZ ignored, a write past the file-size limit returns an error instead of
        // terminating the test process.
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // A 3 MiB cap stops both the 10 MiB container and its decrypted output partway through.
        small.rlim_cur = 3 * 1024 * 1024;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        const QString encryptKey = errorKey([&] {
            writer(out2).encryptFileSimple(path(QStringLiteral("big.bin")), kPassword, {}, true, false, {});
        });
        const QString decryptKey = errorKey([&] { reader(dec).decryptFileSimple(container, kPassword); });
        // The limit and the signal handler are restored before any QCOMPARE, because a failing
        // comparison returns from the function early.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        QCOMPARE(encryptKey, QStringLiteral("svc_io_write_failed"));
        QCOMPARE(decryptKey, QStringLiteral("svc_io_write_failed"));
        // The partial container and the partial plaintext must both be removed after the failure.
        QCOMPARE(entries(out2), QStringList());
        QCOMPARE(entries(dec), QStringList());
    }

    void outputFolderIsCreatedButMustBeAFolder()
    {
        writeFile(path(QStringLiteral("small")), "abc");
        // None of a, b or Quillora exists yet; the writer creates the whole chain.
        const QString nested = path(QStringLiteral("a/b/Quillora"));
        QVERIFY(QFileInfo(writer(nested).encryptFileSimple(path(QStringLiteral("small")), kPassword, {}, true, false, {}))
                    .isFile());
        // A regular file sitting where the output folder should be makes encryption fail with a
        // write error.
        writeFile(path(QStringLiteral("notadir")), "x");
        QCOMPARE(errorKey([&] {
                     writer(path(QStringLiteral("notadir"))).encryptFileSimple(path(QStringLiteral("small")), kPassword, {},
                                                                            true, false, {});
                 }),
                 QStringLiteral("svc_io_write_failed"));
    }
};

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestSimpleContainer)
#include "tst_simple_container.moc"
