/*
 * Tests AutoReencryptionService: scheduling, replacement of a stored container, and failure
 * handling. Also covers TempFileWatcher's age thresholds and maintenance, and a path through the
 * combined writer and reader. FakeEncryptor records each call's source name and parameters, then
 * either writes a recognisable container or fails in a chosen way, so the tests check what the
 * service does with the result. Timers are driven by advancing the FakeClock and calling
 * checkTimers or runMaintenance. Completion is observed through the finished signals, which may
 * arrive before or after the call returns. The temporary root is removed before each test and must
 * be empty after any run.
 */
#include "../combined/CombinedTestKit.h"

#include "core/storage/LiveTempFiles.h"
#include "features/reencryption/AutoReencryptionService.h"
#include "features/reencryption/CombinedReencryptor.h"
#include "features/reencryption/TempFileWatcher.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Writes "NEW|<name of the source>|<end time>|<source bytes>" as the new
// container, or fails the way the test asks.
class FakeEncryptor final : public ReencryptionEncryptor {
public:
    // write produces a new container; fail throws; returnMissing reports a path that was never
    // written; returnElsewhere writes outside the output folder.
    enum class Mode { write, fail, returnMissing, returnElsewhere };
    Mode mode = Mode::write;
    QString elsewhere;
    // Recorded on every call, including failing ones, so tests can check what the service passed
    // in.
    QStringList sourceNames;
    QList<ReencryptionParameters> calls;

    QString encrypt(const QString& source, const QString& outputDirectory, const ReencryptionParameters& p) override
    {
        // Recording happens before the mode switch, so a failing call still counts in calls.
        sourceNames << QFileInfo(source).fileName();
        calls << p;
        switch (mode) {
        case Mode::fail:
            throw std::runtime_error("disk full");
        case Mode::returnMissing:
            // The reported path names a file that does not exist.
            return outputDirectory + QStringLiteral("/never-written.combined");
        case Mode::returnElsewhere: {
            // A real file, but not in the output folder the service asked for.
            const QString path = elsewhere + QStringLiteral("/stray.combined");
            writeFile(path, "stray");
            return path;
        }
        case Mode::write:
            break;
        }
        // Numbered by the call count, so the first call writes fresh_1.combined.
        const QString path = outputDirectory + QStringLiteral("/fresh_") + QString::number(calls.size()) + ".combined";
        // The source's name and the end time are embedded, so a test can check the copy's naming
        // and the end time passed in.
        writeFile(path, "NEW|" + QFileInfo(source).fileName().toUtf8() + '|' + p.endTime.toIsoString().toUtf8() + '|'
                            + readFile(source));
        return path;
    }
};

codec::IsoTime isoAt(const Clock& clock, qint64 offsetMs)
{
    // The offset is in milliseconds and the clock in microseconds, hence the factor 1000; for
    // example, -1000 gives one second before now.
    return codec::IsoTime::fromMicros(clock.nowMicros() + offsetMs * 1000, false);
}

ReencryptionParameters params(const QString& password, const QString& extension = QStringLiteral(".pdf"))
{
    // Only the password and the original extension are set; the tests expect the service to supply
    // the end time to the encryptor.
    ReencryptionParameters p;
    p.password = password;
    p.originalExtension = extension;
    return p;
}

} // namespace

class TstReencryption : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    FakeClock _clock;
    SeededRandom _random{5};

    QString out() const { return _dir.filePath(QStringLiteral("out")); }
    // Removed before each test and left for the service to create, so any leftover in it shows up.
    QString tempRoot() const { return _dir.filePath(QStringLiteral("tmp")); }

    // A stored container and its working copy.
    QString storedWithCopy(const QString& name, const QByteArray& container = "OLD CONTAINER",
                           const QByteArray& plain = "plain text")
    {
        const QString path = out() + '/' + name;
        writeFile(path, container);
        // The working copy sits at the path the combined reader would use for this container.
        writeFile(CombinedDecryptionLogic::workingCopyPath(path), plain);
        return path;
    }

    QStringList filesIn(const QString& folder) const
    {
        // Dirs is included so leftover folders also count as stray entries.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::Dirs);
    }

private slots:
    void init()
    {
        QDir(out()).removeRecursively();
        QDir(tempRoot()).removeRecursively();
        QDir().mkpath(out());
    }

    // A past end time runs at once and starts no timer; the new container
    // takes the old one's place under its name, made from a copy named like
    // the source (extension kept) with the end time kept.
    void pastEndTimeRunsAtOnceAndReplaces()
    {
        FakeEncryptor encryptor;
        // The temporary root passed here is where the service stages its work; tests check it is
        // empty afterwards.
        AutoReencryptionService service(_clock, _random, encryptor, tempRoot());
        QSignalSpy finished(&service, &AutoReencryptionService::reencryptionFinished);
        const QString container = storedWithCopy(QStringLiteral("report.combined"));
        const codec::IsoTime end = isoAt(_clock, -1000);

        // An end time one second in the past, so the work starts at once instead of getting a
        // timer.
        service.scheduleAutoReencrypt(container, CombinedDecryptionLogic::workingCopyPath(container), end,
                                      params(QStringLiteral("Secret-pass1")));
        QCOMPARE(service.stats().activeTimers, 0);
        // The signal may already have been emitted during the call, so a count of one is accepted
        // before waiting.
        QVERIFY(finished.count() == 1 || finished.wait(30000));

        // Argument 1 of reencryptionFinished is the success flag.
        QCOMPARE(finished.first().at(1).toBool(), true);
        // The source name shows the copy was named "report" with the ".pdf" extension from the
        // parameters, not after the working copy.
        QCOMPARE(readFile(container), "NEW|report.pdf|" + end.toIsoString().toUtf8() + "|plain text");
        QCOMPARE(encryptor.calls.first().endTime, end);
        QCOMPARE(encryptor.calls.first().password, std::optional<QString>(QStringLiteral("Secret-pass1")));
        // The new container was moved onto the old name: no fresh_1 file and no working copy
        // remain.
        QCOMPARE(filesIn(out()), QStringList{QStringLiteral("report.combined")});
        QCOMPARE(filesIn(tempRoot()), QStringList{});
        const ReencryptionStats stats = service.stats();
        QCOMPARE(stats.trackedFiles, 0);
        QCOMPARE(stats.completedReencryptions, 1);
        QCOMPARE(stats.erroredReencryptions, 0);
    }

    // Scheduling one container again keeps one timer, the newer entry and
    // the entry's place in the list.
    void reschedulingKeepsOneTimerAndTheNewerEntry()
    {
        FakeEncryptor encryptor;
        AutoReencryptionService service(_clock, _random, encryptor, tempRoot());
        const QString a = out() + QStringLiteral("/a.combined");
        const QString b = out() + QStringLiteral("/b.combined");
        // Each scheduled path is the container followed by ".temp_decrypted", the working copy
        // naming used throughout these tests.
        service.scheduleAutoReencrypt(a, a + ".temp_decrypted", isoAt(_clock, 60'000), params("first-pass"));
        service.scheduleAutoReencrypt(b, b + ".temp_decrypted", isoAt(_clock, 90'000), params("other-pass"));
        const codec::IsoTime newer = isoAt(_clock, 120'000);
        // Rescheduling "a" replaces its entry in place: it stays first in the list, with the newer
        // end time.
        service.scheduleAutoReencrypt(a, a + ".temp_decrypted", newer, params("second-pass"));

        const ReencryptionStats stats = service.stats();
        QCOMPARE(stats.activeTimers, 2);
        QCOMPARE(stats.trackedFiles, 2);
        const QList<ScheduledReencryption> list = service.scheduledReencryptions();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].containerPath, a);
        QCOMPARE(list[0].endTime, newer.toIsoString());
        QVERIFY(list[0].isActive);
        QCOMPARE(list[1].containerPath, b);
    }

    void failureKeepsTheOldContainer_data()
    {
        QTest::addColumn<int>("mode");
        // The mode column holds the enum as an int; the test converts it back.
        QTest::newRow("writer fails") << int(FakeEncryptor::Mode::fail);
        QTest::newRow("reported container missing") << int(FakeEncryptor::Mode::returnMissing);
        QTest::newRow("container written elsewhere") << int(FakeEncryptor::Mode::returnElsewhere);
    }

    // Any failure: the stored container stays byte for byte, the plaintext goes.
    void failureKeepsTheOldContainer()
    {
        QFETCH(int, mode);
        FakeEncryptor encryptor;
        encryptor.mode = FakeEncryptor::Mode(mode);
        encryptor.elsewhere = _dir.filePath(QStringLiteral("elsewhere"));
        QDir().mkpath(encryptor.elsewhere);
        AutoReencryptionService service(_clock, _random, encryptor, tempRoot());
        QSignalSpy finished(&service, &AutoReencryptionService::reencryptionFinished);
        // 5000 patterned bytes, so a byte-for-byte comparison would catch any partial overwrite.
        const QByteArray old = patternBytes(5000, 3);
        const QString container = storedWithCopy(QStringLiteral("keep.combined"), old);

        // An end one millisecond in the past runs at once.
        service.scheduleAutoReencrypt(container, container + ".temp_decrypted", isoAt(_clock, -1), params("pass-word1"));
        QVERIFY(finished.count() == 1 || finished.wait(30000));

        QCOMPARE(finished.first().at(1).toBool(), false);
        QCOMPARE(readFile(container), old);
        // Whatever the failure, only the original container remains; the working copy and any
        // stray output are gone from out.
        QCOMPARE(filesIn(out()), QStringList{QStringLiteral("keep.combined")});
        QCOMPARE(filesIn(tempRoot()), QStringList{});
        QCOMPARE(service.stats().erroredReencryptions, 1);
        QCOMPARE(service.stats().trackedFiles, 0);
    }

    // Nothing to lock again: the entry goes, the container is not touched.
    void missingWorkingCopyDropsTheEntry()
    {
        FakeEncryptor encryptor;
        AutoReencryptionService service(_clock, _random, encryptor, tempRoot());
        const QString container = out() + QStringLiteral("/alone.combined");
        writeFile(container, "STORED");
        service.scheduleAutoReencrypt(container, container + ".temp_decrypted", isoAt(_clock, -1), params("pass-word1"));
        // Without a working copy the entry is dropped at scheduling time and the encryptor is
        // never called.
        QCOMPARE(service.stats().trackedFiles, 0);
        QVERIFY(encryptor.calls.isEmpty());
        QCOMPARE(readFile(container), "STORED");
    }

    // The entry's own timer: once the clock is past the end, a tick runs it.
    void timerRunsOnceTheEndHasPassed()
    {
        FakeEncryptor encryptor;
        AutoReencryptionService service(_clock, _random, encryptor, tempRoot());
        QSignalSpy finished(&service, &AutoReencryptionService::reencryptionFinished);
        const QString container = storedWithCopy(QStringLiteral("tick.combined"));
        service.scheduleAutoReencrypt(container, container + ".temp_decrypted", isoAt(_clock, 60'000), params("pass-word1"));
        // At exactly the scheduled moment the clock has not yet passed the end, so nothing runs.
        service.checkTimers();
        QVERIFY(encryptor.calls.isEmpty());
        // One millisecond past the 60-second end, the next tick runs it.
        _clock.advanceMillis(60'001);
        service.checkTimers();
        QVERIFY(finished.count() == 1 || finished.wait(30000));
        QVERIFY(readFile(container).startsWith("NEW|"));
    }

    // After stopService the entries are listed inactive, and the watcher's
    // maintenance still processes an expired one.
    void stoppedEntriesAreStillProcessedByMaintenance()
    {
        FakeEncryptor encryptor;
        AutoReencryptionService service(_clock, _random, encryptor, tempRoot());
        TempFileWatcher watcher(_clock, _random, service);
        QSignalSpy finished(&service, &AutoReencryptionService::reencryptionFinished);
        const QString container = storedWithCopy(QStringLiteral("stopped.combined"));
        service.scheduleAutoReencrypt(container, container + ".temp_decrypted", isoAt(_clock, 60'000), params("pass-word1"));
        // Stopping keeps the entry but removes its timer.
        service.stopService();

        QCOMPARE(service.stats().activeTimers, 0);
        QCOMPARE(service.stats().trackedFiles, 1);
        QCOMPARE(service.scheduledReencryptions().first().isActive, false);
        // A timer tick finds no timer to act for.
        _clock.advanceMillis(61'000);
        service.checkTimers();
        QVERIFY(encryptor.calls.isEmpty());

        // The watcher's maintenance looks at the service's entries, and runs the expired one even
        // though it has no timer.
        watcher.startWatching();
        watcher.runMaintenance();
        QVERIFY(finished.count() == 1 || finished.wait(30000));
        QVERIFY(readFile(container).startsWith("NEW|"));
        QVERIFY(!QFile::exists(container + ".temp_decrypted"));
    }

    void cancelRemovesTimerAndEntry()
    {
        FakeEncryptor encryptor;
        AutoReencryptionService service(_clock, _random, encryptor, tempRoot());
        const QString container = storedWithCopy(QStringLiteral("cancel.combined"));
        service.scheduleAutoReencrypt(container, container + ".temp_decrypted", isoAt(_clock, 60'000), params("pass-word1"));
        // Cancel removes both the entry and its timer, so even an all-timers expiry check two
        // minutes later does nothing.
        service.cancelAutoReencrypt(container);
        QCOMPARE(service.stats().trackedFiles, 0);
        QCOMPARE(service.stats().activeTimers, 0);
        _clock.advanceMillis(120'000);
        service.checkAllTimersExpiry();
        QVERIFY(encryptor.calls.isEmpty());
        QCOMPARE(readFile(container), "OLD CONTAINER");
    }

    void watcherThresholds_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("recent");
        QTest::addColumn<bool>("keptByMaintenance");
        // 599,000 ms is 9 whole minutes, under 10, so recent; 600,000 is exactly 10, not recent.
        QTest::newRow("9 min 59 s") << qint64(599'000) << true << true;
        QTest::newRow("10 min") << qint64(600'000) << false << true;
        // 3,659,000 ms is 60 whole minutes, not more than 60, so kept; 3,660,000 is 61, so
        // destroyed.
        QTest::newRow("60 min 59 s") << qint64(3'659'000) << false << true;
        QTest::newRow("61 min") << qint64(3'660'000) << false << false;
    }

    // Recent means under 10 whole minutes; idle more than 60 whole minutes is destroyed.
    void watcherThresholds()
    {
        QFETCH(qint64, ageMs);
        QFETCH(bool, recent);
        QFETCH(bool, keptByMaintenance);
        FakeEncryptor encryptor;
        AutoReencryptionService service(_clock, _random, encryptor, tempRoot());
        TempFileWatcher watcher(_clock, _random, service);
        QSignalSpy done(&watcher, &TempFileWatcher::maintenanceFinished);
        const QString copy = out() + QStringLiteral("/w.combined.temp_decrypted");
        writeFile(copy, "plain");
        watcher.watchFile(copy);
        // Age is counted from when watchFile registered the copy, so the clock moves only
        // afterwards.
        _clock.advanceMillis(ageMs);

        const WatchingStats stats = watcher.stats();
        QCOMPARE(stats.watchedFilesCount, 1);
        QCOMPARE(stats.recentFiles, recent ? 1 : 0);
        QCOMPARE(stats.oldFiles, recent ? 0 : 1);

        watcher.runMaintenance();
        // Maintenance reports completion through maintenanceFinished, so the result is checked
        // only after it arrives.
        QVERIFY(done.wait(30000));
        QCOMPARE(QFile::exists(copy), keptByMaintenance);
        // A destroyed copy is also dropped from the watch list.
        QCOMPARE(watcher.isWatched(copy), keptByMaintenance);
    }

    void watcherForgetsGoneFilesAndClearsAll()
    {
        FakeEncryptor encryptor;
        AutoReencryptionService service(_clock, _random, encryptor, tempRoot());
        TempFileWatcher watcher(_clock, _random, service);
        QSignalSpy done(&watcher, &TempFileWatcher::maintenanceFinished);
        const QString gone = out() + QStringLiteral("/gone.temp_decrypted");
        const QString kept = out() + QStringLiteral("/kept.temp_decrypted");
        writeFile(gone, "a");
        writeFile(kept, "b");
        watcher.watchFile(gone);
        watcher.watchFile(kept);
        // Removed behind the watcher's back; maintenance must notice and forget it.
        QFile::remove(gone);
        watcher.runMaintenance();
        QVERIFY(done.wait(30000));
        QVERIFY(!watcher.isWatched(gone));
        QVERIFY(watcher.isWatched(kept));

        // Clearing deletes the files still watched, not just the list.
        watcher.clearAllWatchedFiles();
        QVERIFY(!QFile::exists(kept));
        QCOMPARE(watcher.stats().watchedFilesCount, 0);

        watcher.startWatching();
        // A second startWatching is accepted, and one stopWatching ends watching.
        watcher.startWatching();
        QVERIFY(watcher.isWatching());
        watcher.stopWatching();
        QVERIFY(!watcher.isWatching());
    }

    void workingCopyOnlyForAnOpenWindowThatAllowsSaving_data()
    {
        QTest::addColumn<bool>("allowSave");
        QTest::addColumn<bool>("withEnd");
        QTest::addColumn<qint64>("endInMs");
        QTest::addColumn<bool>("written");
        QTest::newRow("open window, saving allowed") << true << true << qint64(60'000) << true;
        // With saving not allowed, or no end time, the reader writes no working copy and registers
        // nothing with the watcher.
        QTest::newRow("in-app only") << false << true << qint64(60'000) << false;
        QTest::newRow("no end time") << true << false << qint64(0) << false;
    }

    void workingCopyOnlyForAnOpenWindowThatAllowsSaving()
    {
        QFETCH(bool, allowSave);
        QFETCH(bool, withEnd);
        QFETCH(qint64, endInMs);
        QFETCH(bool, written);
        CombinedWorld world;
        FakeEncryptor encryptor;
        AutoReencryptionService service(world.clock, world.random, encryptor, world.dir.filePath(QStringLiteral("tmp")));
        TempFileWatcher watcher(world.clock, world.random, service);
        CombinedEncryptionOptions options;
        options.password = kStrongPassword;
        // The window started a minute ago, so decryption falls inside it.
        options.scheduledTime = isoAt(world.clock, -60'000);
        if (withEnd)
            options.endTime = isoAt(world.clock, endInMs);
        options.allowSave = allowSave;
        const QString container = world.encrypt(world.source(QStringLiteral("a.txt"), "secret"), options);
        CombinedDecryptionLogic reader(world.services());
        // Without this the reader would have no watcher to hand a working copy to.
        reader.setWorkingCopyWatch(&watcher);
        reader.decryptFileCombined(container, request(DecryptionMode::and_, kStrongPassword));
        const QString copy = CombinedDecryptionLogic::workingCopyPath(container);
        QCOMPARE(QFile::exists(copy), written);
        QCOMPARE(watcher.isWatched(copy), written);
    }

    // Through the real combined writer and reader: a window ending in two
    // seconds, decrypted with saving allowed, leaves a watched working copy;
    // once the end has passed the entry's own timer locks the container
    // again, the copy is gone, and the container opens with the same
    // conditions as before.
    void endToEndThroughTheCombinedContainer()
    {
        CombinedWorld world;
        const QString temp = world.dir.filePath(QStringLiteral("tmp"));
        // The real reencryptor, so the new container is a genuine combined container.
        CombinedReencryptor reencryptor(world.services());
        AutoReencryptionService service(world.clock, world.random, reencryptor, temp);
        TempFileWatcher watcher(world.clock, world.random, service);
        QSignalSpy finished(&service, &AutoReencryptionService::reencryptionFinished);

        UnlockServices services = world.services();
        // With the service as scheduler, encrypting a container with an end time schedules its
        // reencryption, as the timer count checks.
        services.scheduler = &service;
        const codec::IsoTime start = isoAt(world.clock, -60'000);
        const codec::IsoTime end = isoAt(world.clock, 2000);
        CombinedEncryptionOptions options;
        options.password = kStrongPassword;
        options.scheduledTime = start;
        options.endTime = end;
        options.allowSave = true;
        const QByteArray plain = patternBytes(40'000, 9);
        const QString container = CombinedEncryptionLogic(services).encryptFileCombined(
            world.source(QStringLiteral("notes.txt"), plain), options);
        QCOMPARE(service.stats().activeTimers, 1);
        // Saved to prove later that the container was rewritten rather than left as it was.
        const QByteArray before = readFile(container);

        CombinedDecryptionLogic reader(services);
        reader.setWorkingCopyWatch(&watcher);
        const DecryptedFileData opened = reader.decryptFileCombined(container, request(DecryptionMode::and_, kStrongPassword));
        QCOMPARE(opened.data, plain);
        const QString copy = CombinedDecryptionLogic::workingCopyPath(container);
        QCOMPARE(readFile(copy), plain);
        QVERIFY(watcher.isWatched(copy));
        // The working copy must not be readable by group or others.
        QCOMPARE(QFileInfo(copy).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());

        // Past the end.
        world.clock.advanceMillis(3000);
        QVERIFY(finished.wait(60000));
        // Argument 0 is the container path, argument 1 the success flag.
        QCOMPARE(finished.first().at(0).toString(), container);
        QCOMPARE(finished.first().at(1).toBool(), true);
        QVERIFY(!QFile::exists(copy));
        QVERIFY(readFile(container) != before);
        QCOMPARE(service.stats().trackedFiles, 0);

        const codec::Json header = headerOf(container);
        // The rewritten header keeps the original extension, both window times and a password
        // envelope, so the same conditions apply.
        QCOMPARE(QString::fromStdString(header["originalExtension"].get<std::string>()), QStringLiteral(".txt"));
        const codec::Json& time = header["envelopes"]["time"];
        QCOMPARE(QString::fromStdString(time["scheduledTime"].get<std::string>()), start.toIsoString());
        QCOMPARE(QString::fromStdString(time["endTime"].get<std::string>()), end.toIsoString());
        QVERIFY(header["envelopes"].contains("password"));
        // Inside the window the same password opens it again; no copy is
        // made now that the window is over.
        const DecryptedFileData again = reader.decryptFileCombined(container, request(DecryptionMode::and_, kStrongPassword));
        QCOMPARE(again.data, plain);
        QCOMPARE(again.fileExtension, QStringLiteral(".txt"));
        // The window has ended, so this decryption writes no new working copy.
        QVERIFY(!QFile::exists(copy));
    }
};

// Test entry point running without a GUI application object.
QTEST_GUILESS_MAIN(TstReencryption)
#include "tst_reencryption.moc"
