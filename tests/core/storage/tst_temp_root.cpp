/*
 * Tests TempRoot, the per-user private temporary folder. The folder must be created with mode 0700
 * and its files with 0600 and unique names, and a loose mode must be tightened. A symlinked or
 * foreign-owned root must be refused. The default location comes from XDG_RUNTIME_DIR, or else the
 * system temp folder plus the user id. It also checks that StorageStatisticsService sizes and
 * clears only the root. secureDeleteFile must overwrite in place and never follow a link. modeOf
 * and inodeOf use lstat, so a link is inspected itself and not its target.
 */
#include "core/platform/KnownFolders.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/StorageService.h"
#include "core/storage/TempRoot.h"
#include "core/text/LocalizedError.h"

#include "support/Fakes.h"

#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillora;
using test::readFile;
using test::writeFile;

namespace {

// The 07777 mask keeps the setuid, setgid and sticky bits, so a stray special bit fails the 0700
// comparison. If lstat fails, st stays zeroed and the result is 0.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Comparing inodes tells an overwrite in place apart from a file that was replaced.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}


} // namespace

class TstTempRoot : public QObject {
    Q_OBJECT
private slots:
    void createdPrivateWithPrivateFiles()
    {
        QTemporaryDir base;
        const TempRoot root(base.path() + QStringLiteral("/quillora"));
        // ensure() creates the folder and returns its path.
        QCOMPARE(root.ensure(), root.path());
        QCOMPARE(modeOf(root.path()), mode_t(0700));
        const QString file = root.createFile(QStringLiteral("enc_temp_"), QStringLiteral(".bin"));
        QVERIFY(file.startsWith(root.path() + QStringLiteral("/enc_temp_")));
        QCOMPARE(modeOf(file), mode_t(0600));
        // Two requests with the same prefix and suffix must give different names.
        QVERIFY(file != root.createFile(QStringLiteral("enc_temp_"), QStringLiteral(".bin")));
        QCOMPARE(modeOf(root.createDirectory(QStringLiteral("work_"))), mode_t(0700));

        // A loose mode left by someone is tightened.
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        root.ensure();
        QCOMPARE(modeOf(root.path()), mode_t(0700));
    }

    void defaultPathIsPerUser()
    {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
        QCOMPARE(KnownFolders::systemTempRoot(), QStringLiteral("/run/user/4242/quillora"));
        qunsetenv("XDG_RUNTIME_DIR");
        // Without XDG_RUNTIME_DIR the root goes under the temp path with the user id appended; uid
        // 1000 with a temp path of /tmp gives /tmp/quillora-1000.
        QCOMPARE(KnownFolders::systemTempRoot(), QDir::tempPath() + QStringLiteral("/quillora-") + QString::number(::getuid()));
        // The variable is restored only if it was set before; an empty value counts as unset.
        if (!saved.isEmpty())
            qputenv("XDG_RUNTIME_DIR", saved);
    }

    void refusesASymlinkedRoot()
    {
        QTemporaryDir base;
        const QString elsewhere = base.path() + QStringLiteral("/elsewhere");
        QDir().mkpath(elsewhere);
        const QString link = base.path() + QStringLiteral("/quillora");
        QVERIFY(QFile::link(elsewhere, link));
        // Both ensure() and createFile() refuse, and the link target staying empty shows nothing
        // was written through the link.
        QVERIFY_THROWS_EXCEPTION(LocalizedError, TempRoot(link).ensure());
        QVERIFY_THROWS_EXCEPTION(LocalizedError, TempRoot(link).createFile(QStringLiteral("x")));
        QVERIFY(QDir(elsewhere).isEmpty());
    }

    void refusesAForeignOwnedRoot()
    {
        // Only root can give the folder to another user id.
        if (::getuid() != 0)
            QSKIP("needs root to give the folder away");
        QTemporaryDir base;
        const QString path = base.path() + QStringLiteral("/quillora");
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QVERIFY_THROWS_EXCEPTION(LocalizedError, TempRoot(path).ensure());
    }

    void clearingTouchesOnlyTheRoot()
    {
        QTemporaryDir systemTemp;  // stands for the shared system temp folder
        const QString planted = systemTemp.path() + QStringLiteral("/someone-elses.txt");
        writeFile(planted, "keep me");
        const TempRoot root(systemTemp.path() + QStringLiteral("/quillora-test"));
        root.ensure();
        writeFile(root.createFile(QStringLiteral("a")), "secret one");
        const QString sub = root.createDirectory(QStringLiteral("d"));
        writeFile(sub + QStringLiteral("/b"), "secret two");
        // A link inside the root to a file outside it: the link goes, the file stays.
        QVERIFY(QFile::link(planted, root.path() + QStringLiteral("/link")));
        // 20 is "secret one" plus "secret two", ten bytes each, one of them in the subfolder. The
        // link is not followed, so the seven bytes of the planted file are not counted.
        QCOMPARE(root.size(), qint64(20));

        // Fields: documents, an empty downloads path, appdata, and the root as tempRoot.
        StorageStatisticsService stats(KnownFolders{systemTemp.path(), {}, systemTemp.path(), root.path()});
        QCOMPARE(stats.getCacheSize(), qint64(20));
        // Clearing empties the root but keeps the folder itself.
        QVERIFY(stats.clearCache(true));
        QVERIFY(QFileInfo(root.path()).isDir());
        QVERIFY(QDir(root.path()).isEmpty());
        QCOMPARE(readFile(planted), QByteArray("keep me"));
        QCOMPARE(stats.getCacheSize(), qint64(0));

        // A missing root is already clear, and clearing does not create it.
        const QString missing = systemTemp.path() + QStringLiteral("/missing");
        StorageStatisticsService none(KnownFolders{systemTemp.path(), {}, systemTemp.path(), missing});
        // A missing root reports success.
        QVERIFY(none.clearCache(false));
        QVERIFY(!QFileInfo::exists(missing));
    }

    void secureDeletePasses()
    {
        QTemporaryDir dir;
        test::SeededRandom random;
        const QString path = dir.path() + QStringLiteral("/plain.txt");
        const QByteArray original(200000, 'p');
        writeFile(path, original);
        const ino_t inode = inodeOf(path);  // same file, overwritten in place
        // With the options passed here the file is kept and filled with 0x55, on the same inode.
        QVERIFY(secureDeleteFile(path, kSecureDeletePasses, random, {false, 2}));
        QCOMPARE(readFile(path), QByteArray(original.size(), 0x55));
        QCOMPARE(inodeOf(path), inode);
        // With the default options the file is removed.
        QVERIFY(secureDeleteFile(path, kSecureDeletePasses, random));
        QVERIFY(!QFileInfo::exists(path));
        // A missing file counts as done; a missing folder is not created.
        QVERIFY(secureDeleteFile(dir.path() + QStringLiteral("/nope/x"), kSecureDeletePasses, random));
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/nope")));
    }

    void secureDeleteNeverFollowsALink()
    {
        QTemporaryDir dir;
        test::SeededRandom random;
        const QString target = dir.path() + QStringLiteral("/target.txt");
        writeFile(target, "precious");
        const QString link = dir.path() + QStringLiteral("/link");
        QVERIFY(QFile::link(target, link));
        // The link is removed and success is reported, while the target keeps its content.
        QVERIFY(secureDeleteFile(link, kSecureDeletePasses, random));
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(readFile(target), QByteArray("precious"));
        // Folders are not files.
        QVERIFY(!secureDeleteFile(dir.path(), kSecureDeletePasses, random));
    }
};

QTEST_GUILESS_MAIN(TstTempRoot)
#include "tst_temp_root.moc"
