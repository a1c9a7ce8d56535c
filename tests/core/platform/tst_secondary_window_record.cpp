/*
 * Tests that a secondary window record survives build-then-parse unchanged, and how the parser
 * treats malformed JSON. The round trip uses every byte value and a non-ASCII file name with
 * quotes, so both byte encoding and string escaping are exercised. The data table separates three
 * outcomes. Input that is not a JSON object gives no record. A data array holding anything other
 * than integers from 0 to 255 gives a record flagged dataValid false. Mode is present only when it
 * is a top-level string.
 */
#include "core/platform/SecondaryWindowRecord.h"

#include <QtTest>

using namespace quillora;

class TstSecondaryWindowRecord : public QObject {
    Q_OBJECT
private slots:
    void roundTrip()
    {
        SecondaryWindowRecord r;
        r.mode = QStringLiteral("text_editor");
        // Covers all 256 byte values, including 0 and values above 127, which turn negative as
        // char.
        for (int i = 0; i < 256; ++i)
            r.data.append(static_cast<char>(i));
        r.fileName = QStringLiteral("Отчёт \"q\"");
        r.fileExtension = QStringLiteral(".txt");
        r.originalEncryptedPath = QStringLiteral("/x/y.combined");
        const auto back = parseSecondaryWindowRecord(buildSecondaryWindowRecord(r));
        QVERIFY(back);
        QCOMPARE(back->mode, r.mode);
        QCOMPARE(back->data, r.data);
        QCOMPARE(back->fileName, r.fileName);
        QCOMPARE(back->fileExtension, r.fileExtension);
        QCOMPARE(back->originalEncryptedPath, r.originalEncryptedPath);
        QVERIFY(back->dataValid);
    }

    // Each row gives the raw JSON and three expectations: whether a record comes back, whether its
    // data is valid, and whether mode is set.
    void oddRecords_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<bool>("dataValid");
        QTest::addColumn<bool>("hasMode");
        QTest::newRow("not json") << QByteArray("hello") << false << true << false;
        QTest::newRow("list") << QByteArray("[1,2]") << false << true << false;
        QTest::newRow("truncated") << QByteArray(R"({"data":[1,2)") << false << true << false;
        QTest::newRow("empty object") << QByteArray("{}") << true << true << false;
        QTest::newRow("mode not text") << QByteArray(R"({"mode":3})") << true << true << false;
        // 256 is one past the byte range, so the array is rejected even though 1 is valid.
        QTest::newRow("byte out of range") << QByteArray(R"({"data":[1,256]})") << true << false << false;
        QTest::newRow("negative byte") << QByteArray(R"({"data":[-1]})") << true << false << false;
        QTest::newRow("nested list") << QByteArray(R"({"data":[[1]]})") << true << false << false;
        // Only a top-level "mode" key counts; the same key inside a nested object is ignored.
        QTest::newRow("nested mode ignored") << QByteArray(R"({"x":{"mode":"text_editor"}})") << true << true << false;
    }
    void oddRecords()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, parsed);
        QFETCH(bool, dataValid);
        QFETCH(bool, hasMode);
        const auto r = parseSecondaryWindowRecord(json);
        QCOMPARE(r.has_value(), parsed);
        // dataValid and mode are checked only when parsing produced a record.
        if (r) {
            QCOMPARE(r->dataValid, dataValid);
            QCOMPARE(r->mode.has_value(), hasMode);
        }
    }
};

QTEST_GUILESS_MAIN(TstSecondaryWindowRecord)
#include "tst_secondary_window_record.moc"
