// Which format a file is: the magic first, the name only for the formats
// without one.

#include "core/formats/FileFormats.h"

#include <QTest>

using namespace quillora;
using namespace quillora::formats;

// Registers std::optional<FileFormat> with Qt's metatype system so it can be a QTest data column
// fetched by QFETCH.
Q_DECLARE_METATYPE(std::optional<quillora::formats::FileFormat>)

namespace {

using Found = std::optional<FileFormat>;

// A single JSON header line holding an envelopes object and ended by a newline. The row without
// envelopes shows that this key is what marks the combined format.
const QByteArray kCombinedLine = R"({"originalExtension":".txt","envelopes":{"password":{}}})"
                                 "\n";

} // namespace

class TestFileFormats : public QObject {
    Q_OBJECT

private slots:
    // Magic headers win over any extension. The EXT: header-line formats are told apart only by
    // the extension, matched without regard to case, and only once a complete line is present.
    void detection_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Found>("format");
        QTest::newRow("capsule under any name") << QByteArray("QZCAPS1 {\"v\":2}\n") << "a.enc" << Found(FileFormat::capsule);
        QTest::newRow("beacon first") << QByteArray("===ENCRYPTED_beaconStart===\n{}\n") << "a.txt"
                                      << Found(FileFormat::combined);
        QTest::newRow("combined header line, no beacon") << kCombinedLine << "x" << Found(FileFormat::combined);
        QTest::newRow("JSON line without envelopes") << QByteArray("{\"a\":1}\n") << "x.combined" << Found();
        QTest::newRow("simple") << QByteArray("SIMPLE_V2\nc2FsdA==\n{}\n") << "x.combined" << Found(FileFormat::simple);
        QTest::newRow("simple streamed") << QByteArray("SIMPLE_V2_STREAMING\n") << "x" << Found(FileFormat::simple);
        QTest::newRow("header-line .enc by name") << QByteArray("EXT:.pdf\nSALT:AAAA\n") << "a.ENC"
                                                  << Found(FileFormat::enc);
        QTest::newRow(".timeenc by name") << QByteArray("EXT:.pdf\nTIME:1\n") << "a.timeenc" << Found(FileFormat::timeenc);
        QTest::newRow(".geo_encrypted by name") << QByteArray("EXT:.pdf\n") << "a.geo_encrypted"
                                                << Found(FileFormat::geoEncrypted);
        // With no newline the header line is incomplete, so even a matching .enc name detects
        // nothing.
        QTest::newRow("a name without a line") << QByteArray("EXT:.pdf") << "a.enc" << Found();
        // These names alone are not enough: the .simple and .qzcaps formats are only recognised by
        // their magic.
        QTest::newRow("a .simple name is no magic") << QByteArray("hello\n") << "a.simple" << Found();
        QTest::newRow("a .qzcaps name is no magic") << QByteArray("hello\n") << "a.qzcaps" << Found();
        QTest::newRow("nothing") << QByteArray() << "a.bin" << Found();
    }

    void detection()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, path);
        QFETCH(Found, format);
        // The data is compared as an optional, so an expected empty value also checks that nothing
        // was detected.
        QCOMPARE(detect(head, path), format);
    }

    void names()
    {
        QCOMPARE(formatName(FileFormat::geoEncrypted), QStringLiteral("geo_encrypted"));
        // Name matching ignores case and looks only at the last extension, so x.combined.enc
        // counts as enc.
        QCOMPARE(detectByName(QStringLiteral("/in/X.QZCAPS")), Found(FileFormat::capsule));
        QCOMPARE(detectByName(QStringLiteral("/in/x.combined.enc")), Found(FileFormat::enc));
        QCOMPARE(detectByName(QStringLiteral("/in/x.txt")), Found());
    }
};

// Starts the test runner without a GUI application.
QTEST_GUILESS_MAIN(TestFileFormats)
#include "tst_file_formats.moc"
