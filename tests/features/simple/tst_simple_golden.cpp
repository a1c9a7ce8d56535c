// With a seeded random source and a fixed clock the writers' output is fixed:
// any change of byte order, key order, number or time text shows up here.
// QUILLORA_UPDATE_GOLDEN=1 rewrites the fixtures (check the diff by hand).

#include "SimpleTestKit.h"

#include "core/crypto/Primitives.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/SimpleEncryptionLogic.h"
#include "support/Fakes.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {
// The fixture folder comes from the QUILLORA_FIXTURES_DIR build definition.
const QString kFixtures = QStringLiteral(QUILLORA_FIXTURES_DIR "/simple/");
constexpr qint64 kFixedMicros = 1797237015LL * 1'000'000 + 123'456; // 2026-12-14T08:30:15.123456Z
const QString kPassword = QString::fromUtf8("пароль1A!");

// Multi-line UTF-8 text including non-ASCII characters, repeated 40 times so the container is
// larger than a single short line.
QByteArray goldenPlaintext()
{
    return QString::fromUtf8("Quillora golden file ✓ — строка 1\nline 2\n").toUtf8().repeated(40);
}

bool updating()
{
    // Any value counts, including 0, because only the variable's presence is tested.
    return qEnvironmentVariableIsSet("QUILLORA_UPDATE_GOLDEN");
}
} // namespace

class TestSimpleGolden : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
    }

    void smallContainer()
    {
        SeededRandom random(2026);
        FakeClock clock(kFixedMicros);
        const QString source = _dir.filePath(QStringLiteral("letter.TXT"));
        writeFile(source, goldenPlaintext());
        SimpleEncryptionLogic logic(random, clock, _dir.filePath(QStringLiteral("out")));
        // Saving is disallowed and secure decryption enabled, and the instruction carries
        // surrounding whitespace, so all of these are fixed in the golden bytes.
        const QString container = logic.encryptFileSimple(source, kPassword, {}, false, true,
                                                          QString::fromUtf8(" Открой «вечером» 😀\t"));
        const QByteArray bytes = readFile(container);
        const QString golden = kFixtures + QStringLiteral("golden_v2.simple");
        // In update mode the fixtures are rewritten first, so the comparisons below then pass
        // against the new files.
        if (updating()) {
            writeFile(golden, bytes);
            // Characters 33 to 40 of the name are the random hex part, after the 17-character
            // prefix and the 16-character date and time block.
            writeFile(kFixtures + QStringLiteral("golden_v2.name"), QFileInfo(container).fileName().mid(33, 8).toLatin1() + '\n');
        }
        QCOMPARE(QFileInfo(container).fileName(), QStringLiteral("Quillora_Capsule_20261214_083015_%1.simple")
                                                      .arg(QString::fromLatin1(readFile(kFixtures + "golden_v2.name").trimmed())));
        QVERIFY2(bytes == readFile(golden), "the writer's bytes differ from golden_v2.simple");

        // And the committed file reads back.
        SimpleDecryptionLogic reader(random, _dir.filePath(QStringLiteral("dec")));
        // Reads the committed fixture rather than the freshly written container, so older files
        // stay readable.
        const DecryptedFileData data = reader.decryptFileSimpleToData(golden, kPassword);
        QVERIFY(data.data == goldenPlaintext());
        // The source was .TXT; the reader reports it in lower case.
        QCOMPARE(data.fileExtension, QStringLiteral(".txt"));
        QVERIFY(!data.allowExport);
        QVERIFY(data.secureDecryption);
    }

    void streamedContainer()
    {
        SeededRandom random(2027);
        FakeClock clock(kFixedMicros);
        const QString source = _dir.filePath(QStringLiteral("big.bin"));
        writeFile(source, patternBytes(10485761));
        SimpleEncryptionLogic logic(random, clock, _dir.filePath(QStringLiteral("out")));
        const QString container = logic.encryptFileSimple(source, kPassword, {}, true, false, QString());
        const QByteArray bytes = readFile(container);
        // 10 MiB is too big to commit: the header lines and the digest of the
        // whole container stand in for it.
        const qsizetype headerEnd = bytes.indexOf('\n', bytes.indexOf('\n', bytes.indexOf('\n') + 1) + 1) + 1;
        // The summary consists of the three header lines, the hex SHA-256 of the whole container
        // and its file name, each ending in a newline.
        const QByteArray summary = bytes.left(headerEnd) + crypto::sha256(bytes).toHex() + '\n'
            + QFileInfo(container).fileName().toUtf8() + '\n';
        const QString golden = kFixtures + QStringLiteral("golden_streaming.txt");
        if (updating())
            writeFile(golden, summary);
        // Compared as strings so a mismatch prints readable text.
        QCOMPARE(QString::fromUtf8(summary), QString::fromUtf8(readFile(golden)));
    }
};

QTEST_GUILESS_MAIN(TestSimpleGolden)
#include "tst_simple_golden.moc"
