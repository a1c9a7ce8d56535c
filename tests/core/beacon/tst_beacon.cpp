// The beacon block: its JSON, the block around it, finding it again, and the
// files it must not be found in.

#include "core/beacon/EncryptedFileBeacon.h"
#include "core/codec/CompactJson.h"
#include "core/text/LocalizedError.h"
#include "support/Fakes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace quillora;
using namespace quillora::test;

namespace {

// Runs during static initialization, before any test slot, so the local-time created_at that
// createBeacon derives from the clock is formatted in UTC and the expected strings hold on any
// machine.
const bool kUtcZone = [] {
    qputenv("TZ", "UTC");
    tzset();
    return true;
}();

// Lists an object's keys in the order the Json iterates them; the QStringList comparisons are
// order-sensitive, so they check the order in which the beacon writes its fields, not just which
// fields exist.
QStringList keysOf(const codec::Json& object)
{
    QStringList keys;
    for (const auto& [key, value] : object.items())
        keys << QString::fromStdString(key);
    return keys;
}

// QVERIFY returns from this void helper on failure, so a file that cannot be opened fails the
// calling slot; the QFile is closed when it goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestBeacon : public QObject {
    Q_OBJECT

    FakeClock _clock{1'765'000'000'123'000};
    // Holds every file the slots write; it is removed with its contents when the test object is
    // destroyed.
    QTemporaryDir _dir;

    // Every beacon is built from the same fixed clock and the same three flags, so beacon_id and
    // created_at are identical across slots; content() shows how these flags come out in metadata.
    codec::Json beaconFor(const QString& name, const QString& type = QStringLiteral("combined"))
    {
        return EncryptedFileBeacon::createBeacon(_clock, _clock.isoNowLocal(), type, true, false, true, name);
    }

private slots:
    void content()
    {
        // The path is reduced to its base name, and the upper-case extension still maps to
        // document.
        const codec::Json b = beaconFor(QStringLiteral("/home/u/Report.DOCX"), QStringLiteral("military"));
        QCOMPARE(keysOf(b), (QStringList{"signature", "version", "beacon_id", "created_at", "metadata",
                                         "notification_config", "security"}));
        QCOMPARE(b["signature"].get<std::string>(), "QUILLORA_BEACON");
        QCOMPARE(b["version"].get<std::string>(), "v2.0");
        // beacon_id is the clock value in milliseconds: 1765000000123000 µs / 1000 =
        // 1765000000123.
        QCOMPARE(b["beacon_id"].get<std::string>(), "1765000000123");
        QCOMPARE(b["created_at"].get<std::string>(), "2025-12-06T05:46:40.123");
        QCOMPARE(keysOf(b["metadata"]),
                 (QStringList{"original_filename", "encryption_time", "encryption_type", "has_temporal_constraints",
                              "has_geo_constraints", "has_visual_password", "sender_info", "file_size_category"}));
        QCOMPARE(b["metadata"]["original_filename"].get<std::string>(), "Report.DOCX");
        QCOMPARE(b["metadata"]["file_size_category"].get<std::string>(), "document");
        QCOMPARE(b["metadata"]["has_geo_constraints"].get<bool>(), true);
        QCOMPARE(b["metadata"]["has_temporal_constraints"].get<bool>(), false);
        QCOMPARE(keysOf(b["notification_config"]),
                 (QStringList{"title", "body", "action", "priority", "sound", "vibration_pattern"}));
        QCOMPARE(b["security"]["requires_military_clearance"].get<bool>(), true);
        // The combined type leaves requires_military_clearance false, unlike military.
        QCOMPARE(beaconFor(QStringLiteral("a.txt"))["security"]["requires_military_clearance"].get<bool>(), false);
    }

    void categories_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("category");
        // Extension matching ignores case and uses only the last suffix (a.b.jpeg); an unlisted
        // extension such as pdf and a name without one both fall back to file.
        QTest::newRow("docx upper") << "Report.DOCX" << "document";
        QTest::newRow("jpeg") << "a.b.jpeg" << "image";
        QTest::newRow("mov") << "clip.mov" << "video";
        QTest::newRow("flac") << "x.flac" << "audio";
        QTest::newRow("7z") << "x.7z" << "archive";
        QTest::newRow("pdf") << "x.pdf" << "file";
        QTest::newRow("none") << "README" << "file";
    }

    void categories()
    {
        QFETCH(QString, name);
        QFETCH(QString, category);
        QCOMPARE(EncryptedFileBeacon::fileSizeCategory(name), category);
    }

    void blockRoundTrip()
    {
        // The name carries the end marker and a newline to show that neither can end the block
        // early.
        const codec::Json b = beaconFor(QStringLiteral("x===ENCRYPTED_beaconEnd===\ny.txt"));
        const QByteArray block = EncryptedFileBeacon::beaconBlock(b);
        QVERIFY(block.startsWith("===ENCRYPTED_beaconStart===\n{\"signature\""));
        QVERIFY(block.endsWith("}\n===ENCRYPTED_beaconEnd===\n"));
        // The marker in the name is escaped away: only the real one remains.
        QCOMPARE(block.count("===ENCRYPTED_beaconEnd==="), 1);
        QVERIFY(block.contains("\\u003d\\u003d\\u003dENCRYPTED_beaconEnd"));
        const QByteArray file = block + "{\"envelopes\":{}}\npayload";
        QVERIFY(EncryptedFileBeacon::extractBeacon(file).value() == b);
        // blockEnd is the offset of the newline that closes the end marker, the last byte of the
        // block: for a block of N bytes, N - 1.
        QCOMPARE(EncryptedFileBeacon::blockEnd(file).value(), block.size() - 1);
        // Without a start marker there is no block, so there is no end either.
        QVERIFY(!EncryptedFileBeacon::blockEnd("{\"envelopes\":{}}\n").has_value());
    }

    // A writer that does not escape "=" is still read: the end marker only
    // counts at the start of a line.
    void unescapedMarkerInsideTheJson()
    {
        const QByteArray file = "===ENCRYPTED_beaconStart===\n{\"signature\":\"QUILLORA_BEACON\",\"n\":\"a "
                                "===ENCRYPTED_beaconEnd=== b\"}\n===ENCRYPTED_beaconEnd===\nrest";
        const auto b = EncryptedFileBeacon::extractBeacon(file);
        QVERIFY(b.has_value());
        QCOMPARE((*b)["n"].get<std::string>(), "a ===ENCRYPTED_beaconEnd=== b");
        // blockEnd points at the newline after the line-start marker, so what follows from there
        // is "\nrest".
        QCOMPARE(file.mid(EncryptedFileBeacon::blockEnd(file).value()), QByteArray("\nrest"));
    }

    void notABeacon_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray start = "===ENCRYPTED_beaconStart===\n";
        // The end marker is searched for only within the first 4096 bytes; here it lies past 5000
        // filler bytes.
        QTest::newRow("no end marker in 4096 bytes")
            << start + "{\"signature\":\"QUILLORA_BEACON\"}\n" + QByteArray(5000, 'x') + "\n===ENCRYPTED_beaconEnd===\n";
        // A well-formed object with another signature is still not a beacon.
        QTest::newRow("other signature") << start + "{\"signature\":\"SOMEONE\"}\n===ENCRYPTED_beaconEnd===\n";
        QTest::newRow("not JSON") << start + "{oops\n===ENCRYPTED_beaconEnd===\n";
        // Empty text and a JSON array are refused as well: the beacon must be an object.
        QTest::newRow("empty") << start + "\n===ENCRYPTED_beaconEnd===\n";
        QTest::newRow("array") << start + "[1]\n===ENCRYPTED_beaconEnd===\n";
        QTest::newRow("nothing") << QByteArray();
    }

    void notABeacon()
    {
        QFETCH(QByteArray, bytes);
        // Each malformed input gives an empty optional rather than an exception, whether read from
        // memory, from a file or through getFileInfo.
        QVERIFY(!EncryptedFileBeacon::extractBeacon(bytes).has_value());
        const QString path = _dir.filePath(QStringLiteral("n.bin"));
        writeFile(path, bytes);
        QVERIFY(!EncryptedFileBeacon::extractBeaconFromFile(path).has_value());
        QVERIFY(!EncryptedFileBeacon::getFileInfo(path).has_value());
    }

    void embedAndFileInfo()
    {
        const QString path = _dir.filePath(QStringLiteral("payload.combined"));
        writeFile(path, "{\"envelopes\":{}}\nBODY");
        const codec::Json b = beaconFor(QStringLiteral("clip.mp4"));
        EncryptedFileBeacon::embedBeaconInFile(path, b);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Embedding puts the block in front of the file's existing content, checked here byte for
        // byte.
        QCOMPARE(f.readAll(), EncryptedFileBeacon::beaconBlock(b) + "{\"envelopes\":{}}\nBODY");
        const codec::Json info = EncryptedFileBeacon::getFileInfo(path).value();
        // getFileInfo wraps the parsed beacon with the file's size, modification time, path and
        // name, in this key order.
        QCOMPARE(keysOf(info), (QStringList{"beacon", "file_size", "modified", "file_path", "file_name"}));
        QCOMPARE(info["file_name"].get<std::string>(), "payload.combined");
        QCOMPARE(info["beacon"]["metadata"]["file_size_category"].get<std::string>(), "video");
        try {
            // A missing target is reported as a LocalizedError with this key instead of a file
            // being created.
            EncryptedFileBeacon::embedBeaconInFile(_dir.filePath(QStringLiteral("missing")), b);
            QFAIL("embedded into nothing");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_beacon_file_not_exists"));
        }
    }
};

// Builds a main that runs the slots in order without a GUI application.
QTEST_GUILESS_MAIN(TestBeacon)
#include "tst_beacon.moc"
