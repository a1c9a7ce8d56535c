/*
 * Checks the storage picker's widget-free helpers: which names get the container lock, how byte
 * counts print as megabytes, and how folder listings are sorted, hidden and filtered. It also
 * checks how BrowserPlace keeps its back history. The listing tests build real files and folders
 * in temporary directories.
 */
#include "core/text/LocalizedError.h"
#include "features/storage_picker/StoragePicker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;
using namespace quillora::storage_picker;

namespace {

// Creates a file of the given size, empty by default; an open failure is ignored.
void touch(const QString& path, qint64 size = 0)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.resize(size);
}

QStringList names(const QList<QFileInfo>& entries)
{
    QStringList out;
    for (const QFileInfo& info : entries)
        out << info.fileName();
    return out;
}

} // namespace

class TstStoragePicker : public QObject {
    Q_OBJECT

private slots:
    // The rows set the rule expected of looksLikeContainer: .combined in any case, and .zip only
    // when the file name itself holds secure or enc in any case. A folder named enc, a .simple
    // file and a .txt named secure do not count.
    void lockIcon_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("container");
        QTest::newRow("combined") << "/x/report.combined" << true;
        QTest::newRow("combined upper case") << "/x/REPORT.COMBINED" << true;
        QTest::newRow("secure zip") << "/x/my_secure_files.zip" << true;
        QTest::newRow("enc zip") << "/x/Photos-ENC.zip" << true;
        QTest::newRow("plain zip") << "/x/report.zip" << false;
        QTest::newRow("enc in the folder only") << "/enc/report.zip" << false;
        QTest::newRow("simple container") << "/x/notes.simple" << false;
        QTest::newRow("text") << "/x/secure.txt" << false;
    }
    void lockIcon()
    {
        QFETCH(QString, path);
        QFETCH(bool, container);
        QCOMPARE(looksLikeContainer(path), container);
    }

    // Sizes are bytes divided by 1048576, printed with two decimals: 5000 bytes is about 0.0048
    // and prints 0.00, and 2621440 is exactly 2.50.
    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << "0.00 MB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.00 MB";
        QTest::newRow("a bit") << qint64(5000) << "0.00 MB";
        QTest::newRow("two and a half") << qint64(2621440) << "2.50 MB";
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(sizeText(bytes), text);
    }

    // Folders come first, then files, each sorted without regard to case, giving a.txt, b.txt,
    // C.txt; dot entries, Android and AndroidData are left out. The filter is trimmed and matched
    // case-insensitively inside names, so " A" keeps A and a.txt, and an empty filter keeps all
    // five.
    void browserSortsFoldersFirstAndHidesDotAndAndroid()
    {
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("b.txt")));
        touch(dir.filePath(QStringLiteral("a.txt")));
        touch(dir.filePath(QStringLiteral("C.txt")));
        touch(dir.filePath(QStringLiteral(".hidden")));
        QDir(dir.path()).mkdir(QStringLiteral("A"));
        QDir(dir.path()).mkdir(QStringLiteral("z"));
        QDir(dir.path()).mkdir(QStringLiteral("Android"));
        QDir(dir.path()).mkdir(QStringLiteral("AndroidData"));
        QDir(dir.path()).mkdir(QStringLiteral(".cache"));
        QCOMPARE(names(browseEntries(dir.path())),
                 (QStringList{"A", "z", "a.txt", "b.txt", "C.txt"}));
        QCOMPARE(names(filtered(browseEntries(dir.path()), QStringLiteral(" A"))), (QStringList{"A", "a.txt"}));
        QCOMPARE(names(filtered(browseEntries(dir.path()), QStringLiteral("TXT"))), (QStringList{"a.txt", "b.txt", "C.txt"}));
        QCOMPARE(filtered(browseEntries(dir.path()), QString()).size(), 5);
    }

    // filesIn skips subfolders and throws a LocalizedError with reason directory_not_found for a
    // folder that does not exist.
    void tabsListFilesOnly()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        QVERIFY(filesIn(dir.path()).isEmpty());
        touch(dir.filePath(QStringLiteral("x.combined")));
        QCOMPARE(names(filesIn(dir.path())), QStringList{"x.combined"});
        try {
            filesIn(dir.filePath(QStringLiteral("gone")));
            QFAIL("a missing folder must fail");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.reason().key(), QStringLiteral("directory_not_found"));
        }
    }

    // open pushes the previous folder onto history and back pops it. Once history is exhausted,
    // back leaves the current folder empty; home empties both the current folder and the history.
    void backAndHome()
    {
        BrowserPlace place;
        place.open(QStringLiteral("/docs"));
        QCOMPARE(place.current(), QStringLiteral("/docs"));
        QVERIFY(place.history().isEmpty());
        place.open(QStringLiteral("/docs/a"));
        place.open(QStringLiteral("/docs/a/b"));
        QCOMPARE(place.history(), (QStringList{"/docs", "/docs/a"}));
        place.back();
        QCOMPARE(place.current(), QStringLiteral("/docs/a"));
        place.back();
        QCOMPARE(place.current(), QStringLiteral("/docs"));
        // Back from the first folder returns to the system folder list.
        place.back();
        QVERIFY(place.current().isEmpty());
        place.open(QStringLiteral("/docs"));
        place.open(QStringLiteral("/docs/a"));
        place.home();
        QVERIFY(place.current().isEmpty());
        QVERIFY(place.history().isEmpty());
    }
};

// No widgets are created, so a core application is enough.
QTEST_GUILESS_MAIN(TstStoragePicker)
#include "tst_storage_picker.moc"
