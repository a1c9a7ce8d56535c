/*
 * Pins down how incomingFileKind classifies a path and how AppEvents filters openFile events.
 * Names are matched case-insensitively, with .timeenc and .geo_encrypted taking precedence over
 * .enc, and "combined" counting anywhere in the path unless the name ends in .enc. When the file
 * exists, a recognized leading header decides the kind whatever the name; otherwise the name
 * decides. No widgets are needed, so the test runs under a core application.
 */
#include "features/home/IncomingFiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

// Registers the enum with the meta-type system so QTest data columns and QFETCH can carry it.
Q_DECLARE_METATYPE(quillora::IncomingFileKind)

class TstIncomingFiles : public QObject {
    Q_OBJECT

private slots:
    void kindsByExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<IncomingFileKind>("kind");
        // These paths don't exist on disk, so only the name can decide.
        QTest::newRow("capsule") << QString::fromUtf8("/in/letter.QZCAPS") << IncomingFileKind::Capsule;
        QTest::newRow("simple, any case") << QString::fromUtf8("/in/Report.SIMPLE") << IncomingFileKind::Simple;
        QTest::newRow("aes") << QString::fromUtf8("/in/a.aes") << IncomingFileKind::Simple;
        QTest::newRow("timeenc before enc") << QString::fromUtf8("/in/a.timeenc") << IncomingFileKind::TimeLegacy;
        QTest::newRow("geo before enc") << QString::fromUtf8("/in/a.geo_encrypted") << IncomingFileKind::GeolocationLegacy;
        QTest::newRow("enc") << QString::fromUtf8("/in/a.enc") << IncomingFileKind::FileLegacy;
        // A final .enc outranks a combined part earlier in the name.
        QTest::newRow("combined then enc ends with enc") << QString::fromUtf8("/in/x.combined.enc") << IncomingFileKind::FileLegacy;
        QTest::newRow("combined anywhere") << QString::fromUtf8("/in/data.combined.bak") << IncomingFileKind::Combined;
        // The marker is found in a directory component too, not only in the file name.
        QTest::newRow("combined in a folder name") << QString::fromUtf8("/in/old.combined/notes.txt") << IncomingFileKind::Combined;
        QTest::newRow("text") << QString::fromUtf8("/in/notes.txt") << IncomingFileKind::None;
        // A bare word matching a known suffix is not an extension, so it yields None.
        QTest::newRow("no extension") << QString::fromUtf8("/in/simple") << IncomingFileKind::None;
    }
    void kindsByExtension()
    {
        QFETCH(QString, path);
        QFETCH(IncomingFileKind, kind);
        QCOMPARE(incomingFileKind(path), kind);
    }

    // What the first bytes prove wins over the name; the name stays the fallback.
    void magicBeforeExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<IncomingFileKind>("kind");
        // Each row writes a real file whose first bytes either carry a known header or don't.
        QTest::newRow("capsule named .enc") << "letter.enc" << QByteArray("QZCAPS1 {\"v\":2}\n")
                                            << IncomingFileKind::Capsule;
        QTest::newRow("combined named .txt") << "a.txt" << QByteArray("===ENCRYPTED_beaconStart===\n{}\n")
                                             << IncomingFileKind::Combined;
        QTest::newRow("simple named .combined") << "a.combined" << QByteArray("SIMPLE_V2\nAAAA\n{}\n")
                                                << IncomingFileKind::Simple;
        // This content has no recognized header, so the .timeenc name decides.
        QTest::newRow("no magic: by name") << "a.timeenc" << QByteArray("EXT:.pdf\nTIME:1\n")
                                           << IncomingFileKind::TimeLegacy;
        QTest::newRow("no magic, no known name") << "a.txt" << QByteArray("hello\n") << IncomingFileKind::None;
    }
    void magicBeforeExtension()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(IncomingFileKind, kind);
        // Fresh directory per row, removed with its file when the row ends.
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before classifying so the bytes are on disk when the file is examined.
        file.close();
        QCOMPARE(incomingFileKind(file.fileName()), kind);
    }

    void openFileEventTakesATextOrAMapWithPath()
    {
        AppEvents events;
        QSignalSpy spy(&events, &AppEvents::openFileRequested);
        // A string payload is trimmed of surrounding whitespace, as the first emission shows.
        QVERIFY(events.deliver(QStringLiteral("openFile"), QStringLiteral("  /a/b.simple ")));
        QVERIFY(events.deliver(QStringLiteral("openFile"), QVariantMap{{QStringLiteral("path"), QStringLiteral("/c.enc")}}));
        // Refused from here on: a map without path, a non-string path, a blank string, a
        // non-string payload and another event name; each returns false and emits nothing.
        QVERIFY(!events.deliver(QStringLiteral("openFile"), QVariantMap{{QStringLiteral("file"), QStringLiteral("/c")}}));
        QVERIFY(!events.deliver(QStringLiteral("openFile"), QVariantMap{{QStringLiteral("path"), 7}}));
        QVERIFY(!events.deliver(QStringLiteral("openFile"), QStringLiteral("   ")));
        QVERIFY(!events.deliver(QStringLiteral("openFile"), 42));
        QVERIFY(!events.deliver(QStringLiteral("closeFile"), QStringLiteral("/a")));
        // Only the two accepted deliveries emitted.
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/a/b.simple"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("/c.enc"));
    }
};

QTEST_GUILESS_MAIN(TstIncomingFiles)
#include "tst_incoming_files.moc"
