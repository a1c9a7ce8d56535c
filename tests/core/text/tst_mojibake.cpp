/*
 * Tests MojibakeRepair: its reverse Windows-1251 table, checked against the system iconv tool,
 * repair of text misread once or twice, detection of misread text, strict UTF-8 decoding and the
 * artifact score. misread() makes test inputs by converting UTF-8 bytes with iconv as if they were
 * CP1251, so iconv must be on the PATH.
 */
#include "core/text/MojibakeRepair.h"

#include <QProcess>
#include <QtTest>

using namespace quillora;

namespace {

// The text a Windows-1251 reader makes of these UTF-8 bytes.
QString misread(const QString& text)
{
    QString out;
    QProcess iconv;
    // Converting UTF-8 bytes from CP1251 gives what a reader assuming that code page would show;
    // applying it twice gives the double-misread row.
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP1251"), QStringLiteral("-t"), QStringLiteral("UTF-8")});
    iconv.write(text.toUtf8());
    iconv.closeWriteChannel();
    iconv.waitForFinished();
    return QString::fromUtf8(iconv.readAllStandardOutput());
}

} // namespace

class TstMojibake : public QObject {
    Q_OBJECT
private slots:
    void tableMatchesIconv()
    {
        QByteArray bytes;
        // Every byte from 0x80 to 0xFF except 0x98 is sent through iconv.
        for (int b = 0x80; b <= 0xFF; ++b)
            if (b != 0x98)
                bytes.append(static_cast<char>(b));
        QProcess iconv;
        iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP1251"), QStringLiteral("-t"), QStringLiteral("UTF-8")});
        iconv.write(bytes);
        iconv.closeWriteChannel();
        QVERIFY(iconv.waitForFinished());
        const QList<uint> decoded = QString::fromUtf8(iconv.readAllStandardOutput()).toUcs4();
        // One code point per byte keeps the positions aligned for the loop below.
        QCOMPARE(decoded.size(), bytes.size());
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const int expected = static_cast<unsigned char>(bytes[i]);
            // A code point above 0xFF must map back through windows1251Byte to its byte; a lower
            // one equals the byte value itself.
            if (decoded[i] > 0xFF)
                QCOMPARE(MojibakeRepair::windows1251Byte(decoded[i]), expected);
            else
                QCOMPARE(static_cast<int>(decoded[i]), expected);
        }
        // A character outside the table gives -1.
        QCOMPARE(MojibakeRepair::windows1251Byte(0x2713), -1);
    }

    void repairTable_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString hello = QStringLiteral("Привет");
        QTest::newRow("misread once") << misread(hello) << hello;
        QTest::newRow("misread twice") << misread(misread(hello)) << hello;
        QTest::newRow("sentence") << misread(QStringLiteral("Файл зашифрован — готово")) << QStringLiteral("Файл зашифрован — готово");
        // Text that is not misread must come back unchanged: Latin, Cyrillic, a check mark next to
        // Р, the replacement character, other Latin scripts and emoji.
        QTest::newRow("ascii") << QStringLiteral("Plain text 123") << QStringLiteral("Plain text 123");
        QTest::newRow("russian") << QStringLiteral("Расшифровка с паролем Сергея") << QStringLiteral("Расшифровка с паролем Сергея");
        QTest::newRow("check mark") << QStringLiteral("Р ✓ С") << QStringLiteral("Р ✓ С");
        QTest::newRow("replacement char") << QStringLiteral("\uFFFD") << QStringLiteral("\uFFFD");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("german") << QStringLiteral("Schließen Größe") << QStringLiteral("Schließen Größe");
        QTest::newRow("turkish") << QStringLiteral("Dili değiştir ş ı") << QStringLiteral("Dili değiştir ş ı");
        QTest::newRow("emoji") << QStringLiteral("ok 😀") << QStringLiteral("ok 😀");
    }
    void repairTable()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(MojibakeRepair::repairIfNeeded(input), expected);
    }

    void detection_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("looks");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("ascii") << QStringLiteral("hello") << false;
        QTest::newRow("pattern B") << QStringLiteral("Ã©") << true;
        QTest::newRow("pattern C") << QStringLiteral("Д±") << true;
        QTest::newRow("one Р only") << QStringLiteral("Рим") << true;  // Р is in the first class
        // Latin-1 letters alone are not flagged.
        QTest::newRow("latin-1 letters") << QStringLiteral("café") << false;
    }
    void detection()
    {
        QFETCH(QString, input);
        QFETCH(bool, looks);
        QCOMPARE(MojibakeRepair::looksLikeMojibake(input), looks);
    }

    void strictDecoderRefusesMalformedUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("overlong") << QByteArray("\xC0\xAF");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("truncated") << QByteArray("\xE2\x80");
        QTest::newRow("above max") << QByteArray("\xF4\x90\x80\x80");
        QTest::newRow("stray continuation") << QByteArray("\x80");
    }
    void strictDecoderRefusesMalformedUtf8()
    {
        QFETCH(QByteArray, bytes);
        QString out;
        // Each row is malformed, so the strict decoder returns false.
        QVERIFY(!MojibakeRepair::decodeUtf8Strict(bytes, out));
    }

    void artifactScoreCountsEachKind()
    {
        // Text with no artifacts scores zero.
        QCOMPARE(MojibakeRepair::artifactScore(QStringLiteral("plain")), 0);
        // Ã (class G) + "Д±" (pattern I, twice) + "Р\u045F" (one H substring)
        QCOMPARE(MojibakeRepair::artifactScore(QStringLiteral("Ã Д± Р\u045F")), 1 + 2 + 1 + 1);
    }
};

QTEST_GUILESS_MAIN(TstMojibake)
#include "tst_mojibake.moc"
