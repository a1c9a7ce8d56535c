/*
 * Tests how StorageService lays out its folders from a KnownFolders set made of documents,
 * downloads, app data and the temporary root, all inside one private temporary base. It covers the
 * fallbacks for an unusable documents folder or a missing downloads folder, and moving a file into
 * the output folder. It also checks StorageStatisticsService's byte formatting and usage ratio.
 */
#include "core/storage/StorageService.h"
#include "core/text/LocalizedError.h"

#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;
using test::readFile;
using test::writeFile;

class TstStorageService : public QObject {
    Q_OBJECT

    QTemporaryDir _base;
    // Fields in order: documents, downloads, appdata, tempRoot. _base lives as long as the test
    // object, so files left by one slot are still there in the next.
    KnownFolders folders() const
    {
        return {_base.path() + QStringLiteral("/Documents"), _base.path() + QStringLiteral("/Downloads"),
                _base.path() + QStringLiteral("/appdata"), _base.path() + QStringLiteral("/tmproot")};
    }

private slots:
    void foldersAreCreatedOnEveryRequest()
    {
        StorageService s(folders());
        const QString storage = s.getStorageDirectory();
        QCOMPARE(storage, folders().documents + QStringLiteral("/quillora_storage"));
        // The storage folder is deleted here, and the next request must create both it and
        // decrypted again, so folders are made on each request.
        QVERIFY(QDir(storage).removeRecursively());
        QCOMPARE(s.getDecryptedDirectory(), storage + QStringLiteral("/decrypted"));
        QVERIFY(QFileInfo(storage + QStringLiteral("/decrypted")).isDir());
        QCOMPARE(s.getOutputDirectory(), folders().downloads + QStringLiteral("/Quillora"));
        QCOMPARE(s.getSystemFolders().size(), 1);
        QCOMPARE(s.getSystemFolders().first().toString(), QStringLiteral("App Documents"));
    }

    void unusableDocumentsMovesStorageToTheTemporaryRoot()
    {
        KnownFolders f = folders();
        f.documents = _base.path() + QStringLiteral("/not-a-folder");
        // A regular file occupies the documents path, so storage cannot be created there and goes
        // to the temporary root.
        writeFile(f.documents, "x");
        StorageService s(f);
        QCOMPARE(s.getStorageDirectory(), f.tempRoot + QStringLiteral("/quillora_storage"));
    }

    void noDownloadsWritesIntoDocuments()
    {
        KnownFolders f = folders();
        // An empty downloads path makes documents stand in for it.
        f.downloads.clear();
        StorageService s(f);
        QCOMPARE(s.getDownloadsDirectory(), f.documents);
        QCOMPARE(s.getOutputDirectory(), f.documents + QStringLiteral("/Quillora"));
    }

    void storeFileInStorage()
    {
        StorageService s(folders());
        const QString work = _base.path() + QStringLiteral("/work");
        QDir().mkpath(work);
        writeFile(work + QStringLiteral("/a.simple"), "new");
        // A stale file already sits at the destination; after the move it holds the new content
        // and the source is gone.
        writeFile(s.getOutputDirectory() + QStringLiteral("/a.simple"), "old");
        const QString moved = s.storeFileInStorage(work + QStringLiteral("/a.simple"));
        QCOMPARE(moved, s.getOutputDirectory() + QStringLiteral("/a.simple"));
        QCOMPARE(readFile(moved), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/a.simple")));

        // A file already in the output folder stays where it is, intact.
        QCOMPARE(s.storeFileInStorage(moved), moved);
        QCOMPARE(readFile(moved), QByteArray("new"));

        try {
            s.storeFileInStorage(work + QStringLiteral("/missing.simple"));
            QFAIL("a missing source must fail");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_image_file_not_found"));
            // The first parameter of the error carries the missing source path.
            QCOMPARE(e.params().first().second, work + QStringLiteral("/missing.simple"));
        }
    }

    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Counts below 1024 print as whole bytes, KB and MB with one decimal, and GB with two.
        // 1048575 is one byte short of 1024×1024, so it stays in KB and rounds up to "1024.0 KB";
        // the unit is chosen before rounding.
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1073741824") << qint64(1073741824) << "1.00 GB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(StorageStatisticsService::formatBytes(bytes), text);
    }

    void usagePercentage()
    {
        // A total of 0 gives 0 instead of a division. Usage above the total is capped at 1.0; 50
        // of 200 gives 0.25.
        QCOMPARE(StorageStatisticsService::getUsagePercentage(5, 0), 0.0);
        QCOMPARE(StorageStatisticsService::getUsagePercentage(300, 200), 1.0);
        QCOMPARE(StorageStatisticsService::getUsagePercentage(50, 200), 0.25);
        // The total is a fixed figure, 100 × 1024³, whatever the real disk.
        QCOMPARE(StorageStatisticsService::getTotalSpace(), qint64(107374182400));
    }
};

QTEST_GUILESS_MAIN(TstStorageService)
#include "tst_storage_service.moc"
