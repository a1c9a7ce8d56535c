// Re-encryption requests made on batch worker threads reach the scheduler on
// the GUI thread, through its event loop.

#include "../combined/CombinedTestKit.h"

#include "features/batch/BatchOperations.h"
#include "features/batch/QueuedReencryptionScheduler.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <thread>

using namespace quillora;
using namespace quillora::test;

namespace {

// Records each request with the thread it arrived on.
class ThreadRecordingScheduler final : public ReencryptionScheduler {
public:
    struct Call {
        QString path;
        QThread* thread;
    };
    QList<Call> calls;  // touched only on the GUI thread
    void scheduleAutoReencrypt(const QString& path, const QString&, const codec::IsoTime&,
                               const ReencryptionParameters&) override
    {
        calls.append({path, QThread::currentThread()});
    }
};

} // namespace

class TestBatchScheduler : public QObject {
    Q_OBJECT

private slots:
    void requestsArriveOnTheGuiThread()
    {
        ThreadRecordingScheduler target;
        QObject context;
        QueuedReencryptionScheduler queued(target, &context);
        std::thread worker([&] { queued.scheduleAutoReencrypt("/a.combined", "/a.tmp", {}, {}); });
        worker.join();
        // Queued, never called on the worker.
        QVERIFY(target.calls.isEmpty());
        QTRY_COMPARE(target.calls.size(), 1);
        QCOMPARE(target.calls[0].path, QStringLiteral("/a.combined"));
        QCOMPARE(target.calls[0].thread, QCoreApplication::instance()->thread());

        // Even from the GUI thread itself the call waits for the event loop.
        queued.scheduleAutoReencrypt("/b.combined", "/b.tmp", {}, {});
        QCOMPARE(target.calls.size(), 1);
        QTRY_COMPARE(target.calls.size(), 2);
    }

    void aGoneContextDropsTheRequest()
    {
        ThreadRecordingScheduler target;
        auto context = std::make_unique<QObject>();
        QueuedReencryptionScheduler queued(target, context.get());
        queued.scheduleAutoReencrypt("/pending.combined", "/p.tmp", {}, {});
        context.reset();  // the queued call goes with it
        queued.scheduleAutoReencrypt("/late.combined", "/l.tmp", {}, {});
        QCoreApplication::processEvents();
        QTest::qWait(20);
        QVERIFY(target.calls.isEmpty());
    }

    void batchEncryptionReachesTheGuiThread()
    {
        CombinedWorld world;
        ThreadRecordingScheduler target;
        QObject context;
        QueuedReencryptionScheduler queued(target, &context);
        UnlockServices services = world.services();
        services.scheduler = &queued;
        CombinedBatchLogicFactory factory(services);
        BatchOperations operations(factory, world.random, TempRoot(world.dir.filePath("tmp")));

        BatchParameters p;
        p.password = kStrongPassword;
        const QDateTime start = world.clock.nowLocal().addDays(-1);
        p.scheduledTime = codec::IsoTime::fromDateTime(start);
        p.endTime = codec::IsoTime::fromDateTime(start.addDays(3));
        const QStringList paths{world.source("x.txt", "x"), world.source("y.txt", "y"), world.source("z.txt", "z")};

        // The run blocks its caller, so it gets a thread of its own while the
        // GUI thread keeps its event loop turning.
        QList<BatchOperationResult> results;
        std::atomic<bool> done{false};
        std::thread runner([&] {
            results = operations.encryptMultipleFilesSafe(paths, p);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        runner.join();
        QTRY_COMPARE(target.calls.size(), 3);
        QStringList scheduled;
        for (const auto& call : target.calls) {
            QCOMPARE(call.thread, QCoreApplication::instance()->thread());
            scheduled << call.path;
        }
        QStringList written;
        for (const auto& r : results) {
            QVERIFY(r.success);
            written << *r.outputPath;
        }
        scheduled.sort();
        written.sort();
        QCOMPARE(scheduled, written);
    }
};

QTEST_GUILESS_MAIN(TestBatchScheduler)
#include "tst_batch_scheduler.moc"
