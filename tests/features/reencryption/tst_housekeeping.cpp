/*
 * Tests the housekeeping around temporary plaintext: MemoryManager's age-based cleanup of the
 * temporary root and the cache, and the start-up sweep that clears leftovers, unfinished writes
 * and working copies. Each test starts from an emptied root and builds files with make(), which
 * backdates modification times against the FakeClock. The code under test then runs with the same
 * clock, seeded random source and LiveTempFiles registry. Holds in that registry mark work in
 * progress that cleanup must leave alone. InstanceLock decides whether another instance is
 * running, and links placed in the root check that nothing beyond it is reached.
 */
#include "core/storage/LiveTempFiles.h"
#include "features/reencryption/AutoReencryptionService.h"
#include "features/reencryption/MemoryManager.h"
#include "features/reencryption/StartupSweep.h"
#include "features/reencryption/TempFileWatcher.h"
#include "support/Fakes.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

#include <sys/time.h>

using namespace quillora;
using namespace quillora::test;

namespace {

// One minute in milliseconds, so the ages and cutoffs below read in minutes.
constexpr qint64 kMinute = 60'000;

// Encryptor for tests that need a service object but never expect encryption to run; any call
// throws.
class NoEncryptor final : public ReencryptionEncryptor {
public:
    QString encrypt(const QString&, const QString&, const ReencryptionParameters&) override
    {
        throw std::runtime_error("not here");
    }
};

// A container whose header records a window ending at `end` (the payload
// does not matter to the sweep).
QByteArray containerEndingAt(const QDateTime& end)
{
    // A one-line JSON header, a newline, then 64 filler bytes. Only endTime varies between calls;
    // the scheduled time stays fixed.
    return QByteArrayLiteral("{\"originalExtension\":\".txt\",\"envelopes\":{\"time\":{\"scheduledTime\":"
                             "\"2020-01-01T00:00:00.000\",\"endTime\":\"")
        + end.toString(Qt::ISODateWithMs).toUtf8() + QByteArrayLiteral("\",\"hasTimeFrames\":\"true\"}}}\n")
        + QByteArray(64, 'x');
}

} // namespace

class TstHousekeeping : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Shared fake time: make() backdates files against it and the code under test reads "now" from
    // it, so ages are exact.
    FakeClock _clock;
    // Fixed seed, so any random choices made by the code under test repeat from run to run.
    SeededRandom _random{3};
    // Registry of files and folders in use; a Hold placed here must keep an entry from being
    // removed.
    LiveTempFiles _live;

    // The root is a subfolder of the temporary dir, so tests can put "outside" files beside it
    // that cleanup must not reach.
    QString root() const { return _dir.filePath(QStringLiteral("root")); }

    // The start-up sweep over the test's root with the test's fakes.
    StartupSweepContext sweepContext()
    {
        // Only the common fields are set here; output folders, container folders, the reencryption
        // service and the watcher are added by the tests that need them.
        StartupSweepContext context;
        context.tempRoot = root();
        context.clock = &_clock;
        context.random = &_random;
        context.live = &_live;
        return context;
    }

    // A file `ageMs` old by the test's clock.
    QString make(const QString& relative, qint64 ageMs, const QByteArray& bytes = "plain")
    {
        // Relative names may contain folders, which are created first so nested cases such as work
        // folders can be built.
        const QString path = root() + '/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The default content "plain" is 5 bytes, which temporaryFileCutoffs expects as the freed
        // size.
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        // setFileTime works on an open file, so the file is reopened just to backdate its
        // modification time to now minus ageMs.
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite))
            qFatal("cannot open %s", qPrintable(path));
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(_clock.nowMillis() - ageMs), QFileDevice::FileModificationTime);
        return path;
    }

private slots:
    void init()
    {
        // Emptying the root before each test and each data row keeps earlier files from changing
        // removal counts.
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        // Owner-only access on the root, matching a private temporary folder.
        QFile::setPermissions(root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void temporaryFileCutoffs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<qint64>("cutoffMs");
        QTest::addColumn<bool>("removed");
        // The rows at 59 and 61 minutes bracket the routine cutoff; those at 23 and 25 hours
        // bracket the aggressive one.
        const qint64 hour = MemoryManager::kRoutineCutoffMs;
        const qint64 day = MemoryManager::kAggressiveCutoffMs;
        QTest::newRow("media 59 min, routine") << "quillora_media_a.mp4" << 59 * kMinute << hour << false;
        QTest::newRow("media 61 min, routine") << "quillora_media_a.mp4" << 61 * kMinute << hour << true;
        // enc_temp_ entries go regardless of age: one minute old, or brand new inside such a
        // folder, both against the routine cutoff.
        QTest::newRow("enc_temp_ 1 min") << "enc_temp_x.bin" << kMinute << hour << true;
        QTest::newRow("inside an enc_temp_ folder, new") << "enc_temp_abc/report.pdf" << 0ll << hour << true;
        QTest::newRow("text window 23 h, aggressive") << "temp_window_n.txt" << 23 * 60 * kMinute << day << false;
        QTest::newRow("text window 25 h, aggressive") << "temp_window_n.txt" << 25 * 60 * kMinute << day << true;
        // Files inside prefixed work folders are judged by their own age: 2 hours goes, 10 minutes
        // stays.
        QTest::newRow("buffer 2 h") << "sombrevale_decrypt_q/large_file_buffer.tmp" << 120 * kMinute << hour << true;
        QTest::newRow("batch work file 2 h") << "sombrevale_batch_k/part.bin" << 120 * kMinute << hour << true;
        QTest::newRow("batch work file 10 min") << "sombrevale_batch_k/part.bin" << 10 * kMinute << hour << false;
        QTest::newRow("in a viewer subfolder") << "viewer/quillora_media_v.png" << 90 * kMinute << hour << true;
        // Names without a known prefix stay even at 48 hours; the prefix must start the name, so
        // "my_enc_temp_file" is not matched.
        QTest::newRow("not ours, 48 h") << "export_x/report.pdf" << 48 * 60 * kMinute << hour << false;
        QTest::newRow("not ours, enc_temp_ inside name") << "my_enc_temp_file" << 48 * 60 * kMinute << hour << false;
    }

    void temporaryFileCutoffs()
    {
        QFETCH(QString, name);
        QFETCH(qint64, ageMs);
        QFETCH(qint64, cutoffMs);
        QFETCH(bool, removed);
        // Exactly one 5-byte file is created per row, so a removal must report 1 file and 5 bytes,
        // and a kept file 0 and 0.
        const QString path = make(name, ageMs);
        // An empty cache path, because only the temporary root is under test here.
        MemoryManager manager(root(), {}, _clock, _random, _live);
        const CleanupResult result = manager.cleanTemporaryFiles(cutoffMs);
        QCOMPARE(!QFile::exists(path), removed);
        QCOMPARE(result.removedFiles, removed ? 1 : 0);
        QCOMPARE(result.freedBytes, removed ? qint64(5) : qint64(0));
    }

    // Work in flight is never pulled away, and nothing outside the root is
    // touched, not even through a link inside it.
    void heldAndOutsideFilesStay()
    {
        const QString held = make(QStringLiteral("enc_temp_running/source.pdf"), 0);
        const QString heldFile = make(QStringLiteral("enc_temp_single"), 0);
        const QString outside = _dir.filePath(QStringLiteral("enc_temp_outside"));
        writeFile(outside, "foreign");
        // A link in the root whose name matches a temporary prefix and which points at a file
        // outside; removing the link is allowed, but the target must survive.
        QFile::link(outside, root() + QStringLiteral("/quillora_media_link"));
        QDir().mkpath(_dir.filePath(QStringLiteral("elsewhere")));
        writeFile(_dir.filePath(QStringLiteral("elsewhere/quillora_media_z")), "foreign");
        // A link to an outside folder named like a work folder; cleanup must not descend through
        // it into "elsewhere".
        QFile::link(_dir.filePath(QStringLiteral("elsewhere")), root() + QStringLiteral("/sombrevale_batch_link"));
        // The folder hold covers everything beneath it; the file hold covers a single entry.
        const LiveTempFiles::Hold folderHold(QFileInfo(held).absolutePath(), _live);
        const LiveTempFiles::Hold fileHold(heldFile, _live);

        MemoryManager manager(root(), {}, _clock, _random, _live);
        // Advancing 48 hours after creation makes every file older than any cutoff, so only the
        // holds and link handling can keep them.
        _clock.advanceMillis(48 * 60 * kMinute);
        manager.cleanTemporaryFiles(MemoryManager::kRoutineCutoffMs);
        QVERIFY(QFile::exists(held));
        QVERIFY(QFile::exists(heldFile));
        QCOMPARE(readFile(outside), QByteArray("foreign"));
        QCOMPARE(readFile(_dir.filePath(QStringLiteral("elsewhere/quillora_media_z"))), QByteArray("foreign"));
    }

    void emptiedWorkFoldersGo()
    {
        make(QStringLiteral("sombrevale_batch_old/a.bin"), 120 * kMinute);
        MemoryManager manager(root(), {}, _clock, _random, _live);
        // Creating a.bin set the folder's own modification time to the creation moment. utimes
        // moves both its access and modification times back 120 minutes, in whole seconds, so the
        // folder counts as old once it is emptied.
        const qint64 old = (_clock.nowMillis() - 120 * kMinute) / 1000;
        const struct timeval times[2] = {{time_t(old), 0}, {time_t(old), 0}};
        ::utimes(QFile::encodeName(root() + QStringLiteral("/sombrevale_batch_old")).constData(), times);
        // An empty folder whose own time is left as created; it must survive even though it holds
        // nothing.
        QDir().mkpath(root() + QStringLiteral("/sombrevale_batch_fresh"));
        manager.cleanTemporaryFiles(MemoryManager::kRoutineCutoffMs);
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/sombrevale_batch_old")));
        QVERIFY(QFileInfo::exists(root() + QStringLiteral("/sombrevale_batch_fresh")));
    }

    void cacheAndEstimate()
    {
        const QString cache = _dir.filePath(QStringLiteral("cache"));
        QDir().mkpath(cache + QStringLiteral("/tiles/12"));
        const QString stale = cache + QStringLiteral("/tiles/12/old.png");
        const QString fresh = cache + QStringLiteral("/tiles/12/new.png");
        writeFile(stale, "x");
        writeFile(fresh, "y");
        QFile f(stale);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // 13 and 11 hours bracket the cache cutoff: only the stale tile is removed.
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(_clock.nowMillis() - 13 * 60 * kMinute),
                      QFileDevice::FileModificationTime);
        f.close();
        QFile g(fresh);
        QVERIFY(g.open(QIODevice::ReadWrite));
        g.setFileTime(QDateTime::fromMSecsSinceEpoch(_clock.nowMillis() - 11 * 60 * kMinute),
                      QFileDevice::FileModificationTime);
        g.close();
        // 3 MiB plus 100 bytes, the only file in the emptied root, so the estimate reports 3 MB.
        make(QStringLiteral("big.bin"), 0, QByteArray(3 * 1024 * 1024 + 100, 'z'));

        MemoryManager manager(root(), cache, _clock, _random, _live);
        QCOMPARE(manager.cleanCache(MemoryManager::kCacheCutoffMs).removedFiles, 1);
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(fresh));
        QCOMPARE(manager.refreshEstimate(), 3);
        // A root that does not exist yields the kUnreadableEstimateMb value instead of a size.
        MemoryManager missing(_dir.filePath(QStringLiteral("no-such-root")), {}, _clock, _random, _live);
        QCOMPARE(missing.refreshEstimate(), MemoryManager::kUnreadableEstimateMb);
    }

    void secondInitializeStartsNoTimers()
    {
        MemoryManager manager(root(), {}, _clock, _random, _live);
        QVERIFY(!manager.isInitialized());
        // A second initialize must not start more timers; the count stays at two.
        manager.initialize();
        manager.initialize();
        QCOMPARE(manager.runningTimers(), 2);
    }

    // Alone, the sweep empties the root (except what this process holds); with
    // another instance running it leaves the root alone.
    void sweepOfTheRoot()
    {
        make(QStringLiteral("temp_window_left.txt"), 0);
        make(QStringLiteral("export_q/report.pdf"), 0);
        // A held file in a subfolder: the sweep keeps it and the folder holding it.
        const QString kept = make(QStringLiteral("viewer/held.png"), 0);
        const LiveTempFiles::Hold hold(kept, _live);
        StartupSweepContext context = sweepContext();

        {
            // Holding this lock shared stands in for another running instance, so the sweep's lock
            // cannot be exclusive.
            InstanceLock other(root());
            other.holdShared();
            InstanceLock mine(root());
            const StartupSweepReport report = sweepLeftoversAtStart(context, mine);
            QVERIFY(report.otherInstanceRunning);
            // With another instance present the sweep removes nothing, not even an unheld
            // leftover.
            QVERIFY(QFile::exists(root() + QStringLiteral("/temp_window_left.txt")));
        }
        // The earlier locks were released at the end of the block, so this sweep runs alone.
        InstanceLock mine(root());
        const StartupSweepReport report = sweepLeftoversAtStart(context, mine);
        QVERIFY(!report.otherInstanceRunning);
        // Only "viewer" is left, because it holds the held file; the unheld text copy and the
        // export folder are gone.
        QCOMPARE(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("viewer")});
        QVERIFY(QFile::exists(kept));
        // Held shared now: a later start sees this instance running.
        InstanceLock later(root());
        QVERIFY(!later.tryExclusive());
    }

    // Everything a killed run can leave (share and export copies, text window
    // copies, media files, nested folders) goes; links are removed, never
    // followed, so nothing outside the root is touched; a root that is itself
    // a link is not swept at all.
    void sweepStaysInsideTheRoot()
    {
        const QString outside = _dir.filePath(QStringLiteral("outside"));
        QDir(outside).removeRecursively();
        QDir().mkpath(outside + QStringLiteral("/folder"));
        writeFile(outside + QStringLiteral("/victim.txt"), "keep me");
        writeFile(outside + QStringLiteral("/folder/inner.txt"), "keep me too");

        make(QStringLiteral("export_a/report.pdf"), 0);
        make(QStringLiteral("share_b/photo.jpg"), 0);
        make(QStringLiteral("temp_window_c_notes.txt"), 0);
        make(QStringLiteral("in-use/media_d.mp4"), 0);
        // A deeply nested file, so removal must reach several levels down.
        make(QStringLiteral("in-use/edit_e/deep/er/doc.txt"), 0);
        QVERIFY(QFile::link(outside + QStringLiteral("/victim.txt"), root() + QStringLiteral("/link_to_file")));
        QVERIFY(QFile::link(outside + QStringLiteral("/folder"), root() + QStringLiteral("/link_to_folder")));
        // A link nested inside a folder being removed must itself be removed without following it.
        QVERIFY(QFile::link(outside + QStringLiteral("/folder"), root() + QStringLiteral("/in-use/nested_link")));

        StartupSweepContext context = sweepContext();
        {
            InstanceLock lock(root());
            const StartupSweepReport report = sweepLeftoversAtStart(context, lock);
            // Six top-level entries: export_a, share_b, the text window copy, in-use, link_to_file
            // and link_to_folder. The nested link is removed as part of in-use.
            QCOMPARE(report.temporaryEntriesRemoved, 6);
        }
        // System is included so a dangling link left in the root would still be listed.
        QCOMPARE(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList());
        QCOMPARE(readFile(outside + QStringLiteral("/victim.txt")), QByteArray("keep me"));
        QCOMPARE(readFile(outside + QStringLiteral("/folder/inner.txt")), QByteArray("keep me too"));

        // The root given as a link to another folder: nothing there is touched.
        const QString linkedRoot = _dir.filePath(QStringLiteral("linked-root"));
        // Clears any entry left at this path by an earlier run so the link can be created.
        QFile::remove(linkedRoot);
        QVERIFY(QFile::link(outside, linkedRoot));
        // The same context with its root swapped for the link; the sweep must refuse to work
        // through it.
        context.tempRoot = linkedRoot;
        InstanceLock lock(linkedRoot);
        sweepLeftoversAtStart(context, lock);
        QCOMPARE(readFile(outside + QStringLiteral("/victim.txt")), QByteArray("keep me"));
        QVERIFY(QFile::exists(outside + QStringLiteral("/folder/inner.txt")));
    }

    // A write killed before it was complete, on a file system that cannot
    // keep it nameless, stays under the writer's temporary name: the next
    // start removes exactly those, and only when no other instance runs.
    void sweepOfUnfinishedWrites()
    {
        const QString out = _dir.filePath(QStringLiteral("outputs"));
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        // The writer's temporary form: a hidden prefix, 16 hex digits and ".part". Each kept name
        // differs in one way: a non-hex middle, no prefix, an extra suffix, or an unrelated
        // extension.
        const QString unfinished = out + QStringLiteral("/.quillora-0123456789abcdef.part");
        writeFile(unfinished, "half of a plaintext");
        const QStringList kept{QStringLiteral(".quillora-notes.part"), QStringLiteral("report.part"),
                               QStringLiteral(".quillora-0123456789abcdef.part.txt"), QStringLiteral("a.simple")};
        for (const QString& name : kept)
            writeFile(out + QLatin1Char('/') + name, "mine");

        StartupSweepContext context = sweepContext();
        context.outputFolders = {out};
        {
            InstanceLock other(root());
            other.holdShared();
            InstanceLock mine(root());
            // While another instance holds the lock, an unfinished write may belong to it, so none
            // is removed.
            QCOMPARE(sweepLeftoversAtStart(context, mine).unfinishedWritesRemoved, 0);
            QVERIFY(QFile::exists(unfinished));
        }
        InstanceLock mine(root());
        // Alone, exactly the one unfinished file goes.
        QCOMPARE(sweepLeftoversAtStart(context, mine).unfinishedWritesRemoved, 1);
        // Sorted on both sides because entryList order and the kept list's order need not match.
        QStringList left = QDir(out).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(left, expected);
    }

    // Working copies left beside their containers after a restart: an ended
    // window (or an unreadable container) destroys the copy, an open one
    // hands it to the watcher.
    void sweepOfWorkingCopies()
    {
        const QString out = _dir.filePath(QStringLiteral("out"));
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        // The window end times are set relative to the fake clock's local time, matching how the
        // header values are written.
        const QDateTime now = _clock.nowLocal();
        // Ended a minute ago: its working copy is destroyed.
        writeFile(out + QStringLiteral("/ended.combined"), containerEndingAt(now.addSecs(-60)));
        writeFile(out + QStringLiteral("/ended.combined.temp_decrypted"), "plain 1");
        // Ends in an hour: its copy is handed to the watcher.
        writeFile(out + QStringLiteral("/open.combined"), containerEndingAt(now.addSecs(3600)));
        writeFile(out + QStringLiteral("/open.combined.temp_decrypted"), "plain 2");
        // A copy without a container, and a copy beside an unreadable container, are both
        // destroyed.
        writeFile(out + QStringLiteral("/orphan.combined.temp_decrypted"), "plain 3");
        writeFile(out + QStringLiteral("/garbage.combined"), "not a container");
        writeFile(out + QStringLiteral("/garbage.combined.temp_decrypted"), "plain 4");

        NoEncryptor encryptor;
        AutoReencryptionService service(_clock, _random, encryptor, root());
        TempFileWatcher watcher(_clock, _random, service);
        StartupSweepContext context = sweepContext();
        context.containerFolders = {out};
        context.reencryption = &service;
        context.watch = &watcher;
        InstanceLock lock(root());
        const StartupSweepReport report = sweepLeftoversAtStart(context, lock);
        // Three destroyed (ended, orphan, garbage) and one watched (open).
        QCOMPARE(report.workingCopiesDestroyed, 3);
        QCOMPARE(report.workingCopiesWatched, 1);
        QCOMPARE(QDir(out).entryList({QStringLiteral("*.temp_decrypted")}, QDir::Files),
                 QStringList{QStringLiteral("open.combined.temp_decrypted")});
        QVERIFY(watcher.isWatched(out + QStringLiteral("/open.combined.temp_decrypted")));
        // All three container files remain; only working copies are affected.
        QCOMPARE(QDir(out).entryList({QStringLiteral("*.combined")}, QDir::Files).size(), 3);
    }
};

// Test entry point running without a GUI application object.
QTEST_GUILESS_MAIN(TstHousekeeping)
#include "tst_housekeeping.moc"
