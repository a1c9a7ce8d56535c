/*
 * Tests for ViewerExport, which the tests drive in two steps: writeCopy puts a private copy of a
 * decrypted file under the temp root, and saveCopy places that copy in Downloads under a free
 * name. Each test builds its KnownFolders inside one temporary directory, and init wipes that
 * directory before every test, so saved names and leftover temp files always start from nothing.
 * Every exporter here is given the same seeded random source. Thrown LocalizedErrors are reduced
 * to their keys, so each refusal is checked by key.
 */
#include "core/platform/KnownFolders.h"
#include "core/text/LocalizedError.h"
#include "features/viewer/ViewerExport.h"

#include "support/Fakes.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace quillora;

class TstViewerExport : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // One fixed seed, shared by every exporter the tests build.
    test::SeededRandom _random{11};

    // All three folders sit under the temporary directory; with withDownloads false the downloads
    // path is empty, which missingDownloadsFolder uses to get the not-found error.
    KnownFolders folders(bool withDownloads = true) const
    {
        KnownFolders f;
        f.documents = _dir.filePath(QStringLiteral("Documents"));
        f.downloads = withDownloads ? _dir.filePath(QStringLiteral("Downloads")) : QString();
        f.tempRoot = _dir.filePath(QStringLiteral("tmp"));
        return f;
    }

    // Lists only files one level below the temp root, as "folder/file"; a file lying directly in
    // the root is not listed, and an empty result is how tests prove every copy was removed.
    QStringList tempFiles() const
    {
        QStringList out;
        const QString root = _dir.filePath(QStringLiteral("tmp"));
        for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& file : QDir(root + QLatin1Char('/') + folder).entryList(QDir::Files))
                out << folder + QLatin1Char('/') + file;
        return out;
    }

    // Returns the key of a LocalizedError thrown by work, or an empty string if work finished;
    // other exception types pass through.
    static QString errorKey(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const LocalizedError& e) {
            return e.key();
        }
        return {};
    }

private slots:
    void init()
    {
        // Removing and recreating the folder means Downloads does not exist at the start of each
        // test, so the tests also cover creating it.
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
    }

    // Three rounds with the same file must give report.pdf, report_1.pdf and report_2.pdf, because
    // each earlier save still occupies its name.
    void savesUnderFreeNames()
    {
        const auto file = DecryptedFileData::make("%PDF-1.4 report", ".pdf", QStringLiteral("report"));
        ViewerExport exporter(folders(), _random);
        QStringList saved;
        for (int i = 0; i < 3; ++i) {
            const QString copy = exporter.writeCopy(file, true);
            // The copy is private and keeps the file's own name.
            QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("report.pdf"));
            // The mask 0777 keeps only the permission bits, so 0600 means owner read and write and
            // nothing for group or others.
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0600u);
            // After saving, the private copy must be gone from its temp location.
            saved << QFileInfo(exporter.saveCopy(copy, file, true)).fileName();
            QVERIFY(!QFile::exists(copy));
        }
        QCOMPARE(saved, (QStringList{QStringLiteral("report.pdf"), QStringLiteral("report_1.pdf"),
                                      QStringLiteral("report_2.pdf")}));
        // The third save holds exactly the decrypted bytes.
        QCOMPARE(test::readFile(_dir.filePath(QStringLiteral("Downloads/report_2.pdf"))), file.data);
        QVERIFY(tempFiles().isEmpty());
    }

    void collisionNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("second");
        QTest::newRow("dotted name") << "a.b" << ".pdf" << "a_1.pdf";
        QTest::newRow("no extension") << "README" << "" << "README_1";
        QTest::newRow("separators in the name") << "../../etc/passwd" << ".txt" << "_1.txt";
    }
    void collisionNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, second);
        const auto file = DecryptedFileData::make("x", extension, name);
        ViewerExport exporter(folders(), _random);
        const QString first = exporter.saveCopy(exporter.writeCopy(file, true), file, true);
        QCOMPARE(QFileInfo(first).absolutePath(), QFileInfo(_dir.filePath(QStringLiteral("Downloads"))).absoluteFilePath());
        QCOMPARE(QFileInfo(exporter.saveCopy(exporter.writeCopy(file, true), file, true)).fileName(), second);
    }

    void refusedWithoutPermission()
    {
        const auto file = DecryptedFileData::make("secret", ".txt", QStringLiteral("notes"), false, false);
        ViewerExport exporter(folders(), _random);
        // With false as the second argument, writeCopy throws viewer_export_blocked and leaves no
        // temp file.
        QCOMPARE(errorKey([&] { exporter.writeCopy(file, false); }), QStringLiteral("viewer_export_blocked"));
        QVERIFY(tempFiles().isEmpty());
        // Even with a copy in hand, saving checks again.
        const QString copy = ViewerExport(folders(), _random).writeCopy(file, true);
        QCOMPARE(errorKey([&] { exporter.saveCopy(copy, file, false); }), QStringLiteral("viewer_export_blocked"));
        // A refused save must not even create the Downloads folder.
        QVERIFY(!QDir(_dir.filePath(QStringLiteral("Downloads"))).exists());
    }

    void missingDownloadsFolder()
    {
        const auto file = DecryptedFileData::make("x", ".txt", QStringLiteral("n"));
        ViewerExport exporter(folders(false), _random);
        const QString copy = exporter.writeCopy(file, true);
        // An empty downloads path gives viewer_save_folder_not_found, while a set path whose
        // folder is missing is created by the save.
        QCOMPARE(errorKey([&] { exporter.saveCopy(copy, file, true); }), QStringLiteral("viewer_save_folder_not_found"));
        // A Downloads folder that does not exist yet is created.
        ViewerExport other(folders(), _random);
        QVERIFY(QFile::exists(other.saveCopy(other.writeCopy(file, true), file, true)));
    }

    // The temp copy lives only as long as its exporter: leaving the inner block must remove it.
    void copiesGoWithTheExporter()
    {
        const auto file = DecryptedFileData::make("shared", ".txt", QStringLiteral("s"));
        {
            ViewerExport exporter(folders(), _random);
            exporter.writeCopy(file, true);
            QCOMPARE(tempFiles().size(), 1);
        }
        QVERIFY(tempFiles().isEmpty());
    }

    void sizeLimit()
    {
        // 2147483648 bytes (2^31) is still allowed; one byte more is too large.
        QVERIFY(!ViewerExport::isTooLarge(2147483648LL));
        QVERIFY(ViewerExport::isTooLarge(2147483649LL));
    }
};

QTEST_GUILESS_MAIN(TstViewerExport)
#include "tst_viewer_export.moc"
