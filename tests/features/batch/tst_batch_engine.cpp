// The per-file runs of the batch engine over a stand-in logic: how many files
// run at once, what one failure does, the order of results and progress, and
// the semaphore and lock underneath.

#include "BatchTestKit.h"

#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "features/batch/BatchOperations.h"
#include "support/Fakes.h"

#include <QSet>
#include <QTest>

#include <thread>

using namespace quillora;
using namespace quillora::test;

// Qt Test fixture: each private slot runs as one test, and a slot ending in _data feeds rows to
// the slot of the same stem. _prefs is the in-memory store that localization is started on.
class TestBatchEngine : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;

private slots:
    void initTestCase()
    {
        // Localization must be started on the preferences before a language is chosen. English is
        // fixed because several tests compare results against texts built with L::fmt and L::get.
        initializeLocalization(_prefs);
        AppLocalizationsService::instance().setLanguage(QStringLiteral("en"));
    }

    void concurrency_data()
    {
        // A negative size is never written: the path is made inside the directory, but no file is
        // created there.
        QTest::addColumn<QList<qint64>>("sizes");  // -1: a file that does not exist
        QTest::addColumn<int>("expected");
        // The rows expect 3 files at once while the summed size stays under 90 MiB, 2 from 90 MiB
        // to just under 170 MiB, and 1 at 170 MiB or more. A lone file gets 3 whatever its size. A
        // missing file adds nothing, so 89 MiB plus a missing file plus one byte still gives 3.
        QTest::newRow("one file of any size") << QList<qint64>{300 * kMiB} << 3;
        QTest::newRow("two of 50 MiB") << QList<qint64>{50 * kMiB, 50 * kMiB} << 2;
        QTest::newRow("just under 90 MiB") << QList<qint64>{45 * kMiB, 45 * kMiB - 1} << 3;
        QTest::newRow("exactly 90 MiB") << QList<qint64>{45 * kMiB, 45 * kMiB} << 2;
        QTest::newRow("just under 170 MiB") << QList<qint64>{85 * kMiB, 85 * kMiB - 1} << 2;
        QTest::newRow("exactly 170 MiB") << QList<qint64>{85 * kMiB, 85 * kMiB} << 1;
        QTest::newRow("many small files") << QList<qint64>{10, 20, 30, 40, 50, 60} << 3;
        QTest::newRow("a missing file counts as 0") << QList<qint64>{89 * kMiB, -1, 1} << 3;
        QTest::newRow("missing beside a large file") << QList<qint64>{170 * kMiB, -1} << 1;
    }

    void concurrency()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, expected);
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < sizes.size(); ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i);
            // Existing files come from sparseFile with the row's size; a missing one only gets its
            // path.
            paths << (sizes[i] < 0 ? dir.filePath(name) : sparseFile(dir, name, sizes[i]));
        }
        // resolveConcurrency is static and decides from the paths alone, before any logic is made.
        QCOMPARE(BatchOperationsSafe::resolveConcurrency(paths), expected);

        // The bound holds in a real run, and is reached when files allow it.
        FakeBatchLogicFactory factory;
        // The bound can only be reached when there are enough files. A single 300 MiB file expects
        // 3 but can have only 1 in flight, so the target is min(3, 1) = 1.
        factory.target = std::min<int>(expected, int(paths.size()));
        BatchOperationsSafe run(factory);
        const QList<BatchOperationResult> results = run.encryptMultipleFiles(paths, {}, {});
        QCOMPARE(results.size(), paths.size());
        // Equality checks both sides: the run never went over the bound, and it did reach it.
        QCOMPARE(factory.maxInFlight.load(), factory.target);
        QCOMPARE(factory.created.load(), int(paths.size()));  // one logic per file
        QStringList started = factory.started();
        // Start order depends on thread timing, so it is sorted. The generated names f0 to f5 sort
        // in the same order as paths; that would stop holding with ten or more files, since f10
        // sorts before f2.
        started.sort();
        QCOMPARE(started, paths);                              // each file exactly once
    }

    // Four 10-byte files would resolve to 3 on their own. The override must win over that, and the
    // peak in flight must equal the pinned value for both 1 and 2.
    void pinnedConcurrency()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 4; ++i)
            paths << sparseFile(dir, QStringLiteral("s%1").arg(i), 10);
        for (const int pinned : {1, 2}) {
            FakeBatchLogicFactory factory;
            factory.target = pinned;
            BatchOperationsSafe run(factory);
            run.setConcurrencyOverride(pinned);
            QCOMPARE(run.encryptMultipleFiles(paths, {}, {}).size(), 4);
            QCOMPARE(factory.maxInFlight.load(), pinned);
        }
    }

    void oneFailureDoesNotStopTheOthers()
    {
        QTemporaryDir dir;
        // The factory's logic makes only b_fail.txt fail; the other three must still succeed, both
        // when encrypting and when decrypting.
        const QStringList paths{sparseFile(dir, "a.txt", 10), sparseFile(dir, "b_fail.txt", 10),
                                sparseFile(dir, "c.txt", 10), sparseFile(dir, "d.txt", 10)};
        FakeBatchLogicFactory factory;
        factory.target = 3;
        // A seeded generator keeps random values repeatable, and the same one serves both passes.
        SeededRandom random(1);
        for (const bool encrypting : {true, false}) {
            // A fresh engine is built for each pass, over the same factory, with its temp root
            // inside the test directory.
            BatchOperations operations(factory, random, TempRoot(dir.filePath(QStringLiteral("tmp"))));
            const QList<BatchOperationResult> results = encrypting
                ? operations.encryptMultipleFilesSafe(paths, {})
                : operations.decryptMultipleFilesSafe(paths, {});
            QCOMPARE(results.size(), 4);
            QSet<QString> succeeded;
            for (const BatchOperationResult& r : results) {
                if (r.success) {
                    QVERIFY(!r.error);
                    QCOMPARE(r.fileName, QFileInfo(r.sourcePath).fileName());
                    // The output path comes from the factory's logic: the source path plus
                    // ".combined" when encrypting, the fixed text "shown" when decrypting.
                    QCOMPARE(*r.outputPath, encrypting ? r.sourcePath + ".combined" : QStringLiteral("shown"));
                    succeeded << r.fileName;
                    continue;
                }
                QCOMPARE(r.fileName, QStringLiteral("b_fail.txt"));
                QCOMPARE(r.sourcePath, paths[1]);
                QVERIFY(!r.outputPath);
                // errorKey keeps the bare key of the logic's error, while error holds it wrapped
                // in the operation's per-file message. toText wraps that once more into a result
                // line, so the file name appears at both levels.
                QCOMPARE(r.errorKey, QStringLiteral("error_wrong_password"));
                const QString wrapped = L::fmt(
                    encrypting ? "svc_feat_batch_encrypt_file_failed" : "svc_feat_batch_decrypt_file_failed",
                    {{"file", "b_fail.txt"}, {"error", L::get("error_wrong_password")}});
                QCOMPARE(*r.error, wrapped);
                QCOMPARE(r.toText(), L::fmt("svc_feat_batch_result_line_failed", {{"file", "b_fail.txt"}, {"error", wrapped}}));
            }
            // Compared as a set because results arrive in completion order, not input order.
            QCOMPARE(succeeded, (QSet<QString>{"a.txt", "c.txt", "d.txt"}));
        }
    }

    // The factory's logic finishes first_slow.txt later than second.txt. With both running at
    // once, the one that finishes later comes second in the results.
    void resultsComeInOrderOfCompletion()
    {
        QTemporaryDir dir;
        const QStringList paths{sparseFile(dir, "first_slow.txt", 10), sparseFile(dir, "second.txt", 10)};
        FakeBatchLogicFactory factory;
        factory.target = 2;
        BatchOperationsSafe run(factory);
        const QList<BatchOperationResult> results = run.encryptMultipleFiles(paths, {}, {});
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].fileName, QStringLiteral("second.txt"));
        QCOMPARE(results[1].fileName, QStringLiteral("first_slow.txt"));
    }

    void progressComesOneCallAtATime()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 5; ++i)
            paths << sparseFile(dir, QStringLiteral("p%1.txt").arg(i), 10);
        FakeBatchLogicFactory factory;
        factory.target = 3;
        // inside counts callbacks running at this moment; a value above one means two calls
        // overlapped. The yield widens the window in which another worker could enter.
        std::atomic<int> inside{0};
        bool overlapped = false;
        QStringList labels;
        QList<int> positions;
        BatchOperationsSafe run(factory);
        run.encryptMultipleFiles(paths, {}, [&](int current, int total, const QString& label) {
            if (++inside > 1)
                overlapped = true;
            QCOMPARE(total, 5);
            labels << label;
            positions << current;
            std::this_thread::yield();
            --inside;
        });
        QVERIFY(!overlapped);
        // Per file: its name, then the logic's progress in whole percent.
        for (int i = 0; i < 5; ++i) {
            const QString name = QStringLiteral("p%1.txt").arg(i);
            QVERIFY(labels.contains(name));
            QVERIFY(labels.contains(name + " (50%)"));
            QVERIFY(labels.contains(name + " (100%)"));
        }
        // Five files with three calls each (name, 50%, 100%) give 15 calls, and every position
        // from 1 to 5 appears among them.
        QCOMPARE(positions.size(), 15);
        QCOMPARE(QSet<int>(positions.begin(), positions.end()), (QSet<int>{1, 2, 3, 4, 5}));
    }

    // The progress callback throws on every call, yet the file must still be reported as a
    // success, so the exception stops inside the engine.
    void aThrowingProgressDoesNotFailTheFile()
    {
        QTemporaryDir dir;
        FakeBatchLogicFactory factory;
        BatchOperationsSafe run(factory);
        const auto results = run.encryptMultipleFiles({sparseFile(dir, "x.txt", 1)}, {},
                                                      [](int, int, const QString&) { throw std::runtime_error("ui"); });
        QCOMPARE(results.size(), 1);
        QVERIFY(results[0].success);
    }

    // With no paths there are no results, and no logic is needed to get there.
    void emptyInputGivesNoResults()
    {
        FakeBatchLogicFactory factory;
        BatchOperationsSafe run(factory);
        QVERIFY(run.encryptMultipleFiles({}, {}, {}).isEmpty());
    }

    void resultText()
    {
        // succeeded takes the source path, the output path and the name, in that order. The text
        // shows only the output file name a.combined, not its directory.
        BatchOperationResult ok = BatchOperationResult::succeeded("/in/a.txt", "/out/x/a.combined", "a.txt");
        QCOMPARE(ok.toText(), L::fmt("svc_feat_batch_result_line_success", {{"file", "a.txt"}, {"result", "a.combined"}}));
        // Without an output path, the success line shows the localized unknown-path text instead.
        ok.outputPath.reset();
        QCOMPARE(ok.toText(), L::fmt("svc_feat_batch_result_line_success",
                                     {{"file", "a.txt"}, {"result", L::get("svc_feat_batch_result_path_unknown")}}));
        // A default result is a failure with no error, and its line shows the localized
        // unknown-error text.
        BatchOperationResult bad;
        bad.fileName = "b";
        QCOMPARE(bad.toText(), L::fmt("svc_feat_batch_result_line_failed",
                                      {{"file", "b"}, {"error", L::get("svc_feat_batch_result_error_unknown")}}));
    }

    void parameterDefaults()
    {
        // encryptionOptions(bool) turns secureDecryption on only when both its argument and the
        // field are true. The default decryption mode is and_.
        BatchParameters p;
        QVERIFY(p.encryptionOptions(true).secureDecryption);
        QVERIFY(!p.encryptionOptions(false).secureDecryption);
        QVERIFY(p.encryptionOptions(true).allowSave);
        QVERIFY(!p.encryptionOptions(true).militaryGrade);
        QCOMPARE(p.decryptionRequest().mode, DecryptionMode::and_);
        p.secureDecryption = false;
        // With only the latitude set, the request carries no latitude. Once the longitude is set
        // too, the position is passed, here with longitude 2.5.
        p.targetLatitude = 1.5;  // half a position is no position
        QVERIFY(!p.encryptionOptions(true).secureDecryption);
        QVERIFY(!p.decryptionRequest().latitude);
        p.targetLongitude = 2.5;
        QCOMPARE(*p.decryptionRequest().longitude, 2.5);
    }

    // The main thread takes the only permit, then four waiters queue one at a time. A single
    // release must reach them in the order they queued, each passing the permit on in turn.
    void semaphoreServesWaitersInOrder()
    {
        SafeSemaphore semaphore(1);
        semaphore.acquire();
        QList<int> order;
        std::mutex orderMutex;
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&, i] {
                semaphore.acquire();
                {
                    std::lock_guard lock(orderMutex);
                    order << i;
                }
                semaphore.release();
            });
            // Each waiter joins the queue before the next one starts.
            while (semaphore.waiting() != i + 1)
                std::this_thread::yield();
        }
        semaphore.release();
        for (auto& t : waiters)
            t.join();
        // Order 0 to 3 shows first in, first served. The permit is back at the end, so available
        // is 1.
        QCOMPARE(order, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(semaphore.available(), 1);
    }

    void noReleaseIsDropped()
    {
        // Many releases racing each other: every permit comes back.
        SafeSemaphore semaphore(3);
        // 200 rounds of three acquires followed by three releases on separate threads. A lost
        // release would leave fewer than 3 permits in some round.
        for (int round = 0; round < 200; ++round) {
            for (int i = 0; i < 3; ++i)
                semaphore.acquire();
            std::vector<std::thread> releasers;
            for (int i = 0; i < 3; ++i)
                releasers.emplace_back([&] { semaphore.release(); });
            for (auto& t : releasers)
                t.join();
            QCOMPARE(semaphore.available(), 3);
        }
        // And never beyond the maximum.
        semaphore.release();
        QCOMPARE(semaphore.available(), 3);
    }

    // Mutex works with std::lock_guard, so it offers lock and unlock. Four threads times 1000
    // increments must give 4000; a lost increment would show as less.
    void mutexSerialises()
    {
        Mutex mutex;
        int counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    std::lock_guard lock(mutex);
                    ++counter;
                }
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(counter, 4000);
    }
};

// A GUI-less main: a QCoreApplication runs the tests, since no widgets are used here.
QTEST_GUILESS_MAIN(TestBatchEngine)
#include "tst_batch_engine.moc"
