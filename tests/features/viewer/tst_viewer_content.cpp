/*
 * Tests the viewer's content model: how DecryptedFileData::make normalises a raw extension, how
 * viewerKindOf picks a view, the size text, the JSON record handed to a viewer window, and the
 * auto-close delay. Most slots are data-driven, each row feeding one call with one expected
 * result. The record tests build a record with buildViewerWindowRecord, read it back with
 * parseViewerWindowRecord, and list which malformed inputs make parsing return nothing.
 */
#include "core/codec/IsoTime.h"
#include "core/content/DecryptedFileData.h"
#include "features/viewer/ViewerContent.h"
#include "features/viewer/ViewerWindowRecord.h"

#include "support/Fakes.h"

#include <QtTest>

using namespace quillora;

class TstViewerContent : public QObject {
    Q_OBJECT

private slots:
    // Only the text after the last path separator and last dot is kept, in lower case. A result
    // with a space, a non-ASCII letter or more than 12 letters becomes empty. Control characters
    // are stripped first, and when nothing is left the name's extension is used. A lone dot or a
    // trailing dot gives no extension.
    void normalisesExtensions_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare word") << "PDF" << "x" << ".pdf";
        QTest::newRow("dotted") << ".Pdf" << "x" << ".pdf";
        QTest::newRow("whole windows path") << "C:\\docs\\report.DOCX" << "x" << ".docx";
        QTest::newRow("whole unix path") << "/home/a/report.DOCX" << "x" << ".docx";
        QTest::newRow("double extension") << "tar.gz" << "x" << ".gz";
        QTest::newRow("space") << ".my ext" << "x" << "";
        QTest::newRow("13 letters") << ".abcdefghijklm" << "x" << "";
        QTest::newRow("12 letters") << ".abcdefghijkl" << "x" << ".abcdefghijkl";
        QTest::newRow("empty takes the name's") << "" << "photo.jpeg" << ".jpeg";
        QTest::newRow("controls only takes the name's") << QString::fromUtf8("\x01\x1f\x7f") << "a/b/photo.PNG" << ".png";
        QTest::newRow("controls removed") << QString::fromUtf8(".p\x01" "df") << "x" << ".pdf";
        QTest::newRow("nothing anywhere") << "" << "README" << "";
        QTest::newRow("lone dot") << "." << "x" << "";
        QTest::newRow("other letters") << QString::fromUtf8(".pdé") << "x" << "";
        QTest::newRow("path without extension") << "/tmp/noext" << "x" << "";
        QTest::newRow("trailing dot") << "file." << "x" << "";
    }
    void normalisesExtensions()
    {
        QFETCH(QString, raw);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The three-argument make is expected to keep the name unchanged, leave secure decryption
        // off and allow export.
        const DecryptedFileData data = DecryptedFileData::make("x", raw, name);
        QCOMPARE(data.fileExtension, expected);
        QCOMPARE(data.fileName, name);
        QVERIFY(!data.secureDecryption);
        QVERIFY(data.allowExport);
    }

    void choosesTheViewByExtension_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        using K = ViewerContentKind;
        // The fields are set directly, bypassing make, so the row with notes.MD shows that
        // viewerKindOf itself falls back to the name's extension. No extension anywhere gives
        // Other.
        const std::initializer_list<std::tuple<const char*, const char*, K>> cases{
            {".txt", "a", K::Text},          {".config", "a", K::Text},       {".webp", "a", K::Image},
            {".svg", "a", K::Svg},           {".3gp", "a", K::Video},         {".alac", "a", K::Audio},
            {".gz", "a", K::Archive},        {".7z", "a", K::Archive},        {".pdf", "a", K::Pdf},
            {".dotx", "a", K::WordProcessor}, {".odp", "a", K::Presentation}, {".xltx", "a", K::Spreadsheet},
            {".exe", "a", K::Other},         {"", "a", K::Other},             {"", "notes.MD", K::Text},
        };
        // Row names join extension and name, so the two rows with an empty extension stay
        // distinct.
        for (const auto& [ext, name, kind] : cases)
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(ext), QLatin1String(name))))
                << QString::fromLatin1(ext) << QString::fromLatin1(name) << int(kind);
    }
    void choosesTheViewByExtension()
    {
        QFETCH(QString, extension);
        QFETCH(QString, name);
        QFETCH(int, kind);
        DecryptedFileData data;
        data.fileExtension = extension;
        data.fileName = name;
        // The kind travels through the table as an int column, so the computed kind is cast the
        // same way before comparing.
        QCOMPARE(int(viewerKindOf(data)), kind);
    }

    void writesSizes()
    {
        // Below 1024 the size is shown in whole bytes. From there each unit is a power of 1024
        // with one decimal: 1536 / 1024 = 1.5 KB, and 1610612736 / 1073741824 = 1.5 GB.
        QCOMPARE(viewerSizeText(0), QStringLiteral("0 B"));
        QCOMPARE(viewerSizeText(1023), QStringLiteral("1023 B"));
        QCOMPARE(viewerSizeText(1024), QStringLiteral("1.0 KB"));
        QCOMPARE(viewerSizeText(1536), QStringLiteral("1.5 KB"));
        QCOMPARE(viewerSizeText(1048576), QStringLiteral("1.0 MB"));
        QCOMPARE(viewerSizeText(1073741824LL * 3 / 2), QStringLiteral("1.5 GB"));
    }

    void windowRecordRoundTrips()
    {
        // The explicit length 8 keeps the leading zero byte, giving 0x00, 0xFF, then " hello". The
        // two false arguments are expected to turn export off.
        const auto file = DecryptedFileData::make(QByteArray("\x00\xff hello", 8), ".txt", "notes", false, false);
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
        const QByteArray json = buildViewerWindowRecord(file, end);
        // data is written as an array of byte values, so 0x00, 0xFF and the blank appear as 0, 255
        // and 32. The next check also fixes the key order and the compact formatting.
        QVERIFY(json.startsWith("{\"data\":[0,255,32,"));
        QVERIFY(json.contains(",\"fileName\":\"notes\",\"fileExtension\":\".txt\",\"allowExport\":false,\"endTime\":\""));
        const auto request = parseViewerWindowRecord(json);
        QVERIFY(request);
        QCOMPARE(request->file.data, file.data);
        QCOMPARE(request->file.fileName, QStringLiteral("notes"));
        QCOMPARE(request->file.fileExtension, QStringLiteral(".txt"));
        QVERIFY(request->file.secureDecryption);  // a window's record always is
        QVERIFY(!request->file.allowExport);
        // The epoch value carries a milliseconds part, so this checks that endTime keeps
        // millisecond precision.
        QCOMPARE(request->endTime->toMSecsSinceEpoch(), end.toMSecsSinceEpoch());
    }

    void windowRecordVariants_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("allowExport");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("hasEnd");
        // Nulls and missing keys fall back to defaults: export is allowed, there is no end time,
        // and a missing extension comes from fileName. Wrong types reject the whole record
        // instead: a string for allowExport, or a number or non-time text for endTime, as do a
        // byte of 256, broken JSON, bare whitespace and an array root. An endTime without a zone
        // offset is still accepted.
        QTest::newRow("nulls count as defaults")
            << QByteArray(R"({"data":[65],"fileName":"a","fileExtension":null,"allowExport":null,"endTime":null})")
            << true << true << "" << false;
        QTest::newRow("absent keys") << QByteArray(R"({"data":[65],"fileName":"a.PDF"})") << true << true << ".pdf" << false;
        QTest::newRow("raw extension path") << QByteArray(R"({"data":[],"fileName":"a","fileExtension":"C:\\x\\y.Docx"})")
                                            << true << true << ".docx" << false;
        QTest::newRow("local end time") << QByteArray(R"({"data":[1],"fileName":"a","endTime":"2020-01-02T03:04:05"})")
                                        << true << true << "" << true;
        QTest::newRow("empty text") << QByteArray("  ") << false << false << "" << false;
        QTest::newRow("not json") << QByteArray("{\"data\":[1") << false << false << "" << false;
        QTest::newRow("array root") << QByteArray("[1,2]") << false << false << "" << false;
        QTest::newRow("byte out of range") << QByteArray(R"({"data":[256],"fileName":"a"})") << false << false << "" << false;
        QTest::newRow("export as text") << QByteArray(R"({"data":[1],"fileName":"a","allowExport":"false"})") << false
                                        << false << "" << false;
        QTest::newRow("end time not a time") << QByteArray(R"({"data":[1],"fileName":"a","endTime":"soon"})") << false
                                             << false << "" << false;
        QTest::newRow("end time a number") << QByteArray(R"({"data":[1],"fileName":"a","endTime":5})") << false << false
                                           << "" << false;
    }
    void windowRecordVariants()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QFETCH(bool, allowExport);
        QFETCH(QString, extension);
        QFETCH(bool, hasEnd);
        const auto request = parseViewerWindowRecord(json);
        QCOMPARE(request.has_value(), readable);
        // Rejected rows stop here, since the other columns describe only a parsed record.
        if (!readable)
            return;
        QCOMPARE(request->file.allowExport, allowExport);
        QCOMPARE(request->file.fileExtension, extension);
        QCOMPARE(request->endTime.has_value(), hasEnd);
    }

    void autoCloseIsArmedInSteps()
    {
        // The first argument is now and the second the end time. The delay is end minus now,
        // floored at 0, so 1250 - 1000 = 250.
        QCOMPARE(autoCloseDelayMs(1000, 500), 0);          // already past: at once
        QCOMPARE(autoCloseDelayMs(1000, 1000), 0);
        QCOMPARE(autoCloseDelayMs(1000, 1250), 250);
        // 100 days is 8640000000 ms, more than a 32-bit int can hold, and it is cut down to
        // kAutoCloseStepMs.
        QCOMPARE(autoCloseDelayMs(0, 100LL * 24 * 3600 * 1000), kAutoCloseStepMs);  // far away: look again later
    }
};

QTEST_GUILESS_MAIN(TstViewerContent)
#include "tst_viewer_content.moc"
