// The fingerprint reader through the daemon's D-Bus interface, against a
// stand-in daemon on a private bus that this test starts.

#include "features/lock/BiometricAuth.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFutureWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

using namespace quillora;

namespace {

// Checks the fingerprint authenticator against objects that serve the fprintd manager and device
// interfaces on a private dbus-daemon, which initTestCase starts and cleanupTestCase stops. The
// registered objects live on the test thread, and the authenticator's calls run through offThread
// so this thread's event loop can keep answering during a blocking call. Each data row registers
// fresh objects and the service name on a new connection and removes them at the end. The manager
// hands out kDevicePath, and the device is registered at that same path, so the client reaches the
// device by following the manager's answer.
const QString kDevicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");

// Exports the manager interface. Turning hasReader off makes GetDefaultDevice answer with a
// NoSuchDevice error.
class FakeManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Manager")
public:
    bool hasReader = true;

public slots:
    QDBusObjectPath GetDefaultDevice()
    {
        // Once sendErrorReply has been called, QDBusContext sends the error and the returned path
        // is not delivered.
        if (!hasReader)
            sendErrorReply(QStringLiteral("net.reactivated.Fprint.Error.NoSuchDevice"), QStringLiteral("no reader"));
        return QDBusObjectPath(kDevicePath);
    }
};

class FakeDevice : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Device")
public:
    // An empty list makes ListEnrolledFingers fail with NoEnrolledPrints in the same way.
    QStringList enrolled{QStringLiteral("right-index-finger")};
    // What the finger on the reader gives, in order; the last one ends it.
    QStringList results{QStringLiteral("verify-match")};
    // Records each device method called, in order, with the finger appended to VerifyStart, so a
    // test can check the claim, verify and release sequence.
    QStringList calls;

public slots:
    QStringList ListEnrolledFingers(const QString&)
    {
        calls << QStringLiteral("ListEnrolledFingers");
        if (enrolled.isEmpty())
            sendErrorReply(QStringLiteral("net.reactivated.Fprint.Error.NoEnrolledPrints"), QStringLiteral("none"));
        return enrolled;
    }
    void Claim(const QString&) { calls << QStringLiteral("Claim"); }
    void Release() { calls << QStringLiteral("Release"); }
    void VerifyStart(const QString& finger)
    {
        calls << QStringLiteral("VerifyStart:") + finger;
        // The answer comes later, as a signal, the way a finger arrives.
        QTimer::singleShot(0, this, [this] {
            for (int i = 0; i < results.size(); ++i)
                emit VerifyStatus(results[i], i == results.size() - 1);
        });
    }
    void VerifyStop() { calls << QStringLiteral("VerifyStop"); }

signals:
    void VerifyStatus(const QString& result, bool done);
};

} // namespace

class TstFprintdBiometrics : public QObject {
    Q_OBJECT

    QProcess _daemon;
    QString _address;
    int _connections = 0;

    QDBusConnection connect(const QString& name)
    {
        // The counter makes every name unique, so each call opens its own connection instead of
        // sharing one.
        return QDBusConnection::connectToBus(_address, name + QString::number(++_connections));
    }

    // Runs a blocking call on a worker while this thread serves the stand-in.
    template <typename T, typename F>
    T offThread(F f)
    {
        QFutureWatcher<T> watcher;
        QSignalSpy done(&watcher, &QFutureWatcherBase::finished);
        watcher.setFuture(QtConcurrent::run(f));
        // QSignalSpy::wait spins this thread's event loop, and that is what lets the registered
        // objects answer the worker's calls. If it gives up after 60 s, result() then blocks until
        // the worker ends.
        if (!watcher.isFinished())
            done.wait(60000);
        return watcher.result();
    }

private slots:
    void initTestCase()
    {
        _daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        QVERIFY(_daemon.waitForStarted());
        // --print-address writes the bus address as the first line. The loop blocks until a whole
        // line is there, and it stops if the daemon stops producing output, which leaves the
        // address empty and fails the check below.
        while (!_daemon.canReadLine() && _daemon.waitForReadyRead(-1)) {
        }
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
        QVERIFY2(!_address.isEmpty(), "the private bus gave no address");
    }

    void cleanupTestCase()
    {
        // Terminating and waiting keeps the daemon from outliving the test process.
        _daemon.terminate();
        _daemon.waitForFinished();
    }

    void unavailableWithoutTheDaemon()
    {
        // This runs before any row registers the fprintd service, so nobody on the private bus
        // answers and both calls report no fingerprint.
        FprintdBiometricAuth auth(connect(QStringLiteral("client")));
        QVERIFY(!auth.isAvailable());
        QVERIFY(!auth.authenticate(QStringLiteral("reason")));
    }

    void unavailableWithoutABus()
    {
        // A path that does not exist gives an unconnected connection. The authenticator still
        // constructs and reports unavailable.
        FprintdBiometricAuth auth(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                QStringLiteral("nowhere")));
        QVERIFY(!auth.isAvailable());
    }

    void availabilityAndVerification_data()
    {
        QTest::addColumn<bool>("reader");
        QTest::addColumn<QStringList>("enrolled");
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("recognised");
        const QStringList finger{QStringLiteral("right-index-finger")};
        QTest::newRow("match") << true << finger << QStringList{QStringLiteral("verify-match")} << true << true;
        // A retry-scan status is not final, so the match after it decides. A disconnect counts as
        // not recognised.
        QTest::newRow("retry, then match")
            << true << finger << QStringList{QStringLiteral("verify-retry-scan"), QStringLiteral("verify-match")} << true
            << true;
        QTest::newRow("no match") << true << finger << QStringList{QStringLiteral("verify-no-match")} << true << false;
        QTest::newRow("reader unplugged")
            << true << finger << QStringList{QStringLiteral("verify-disconnected")} << true << false;
        // With no enrolled finger or no reader, the authenticator is unavailable and authenticate
        // returns false too.
        QTest::newRow("no finger enrolled") << true << QStringList{} << QStringList{QStringLiteral("verify-match")}
                                             << false << false;
        QTest::newRow("no reader") << false << finger << QStringList{QStringLiteral("verify-match")} << false << false;
    }

    void availabilityAndVerification()
    {
        QFETCH(bool, reader);
        QFETCH(QStringList, enrolled);
        QFETCH(QStringList, results);
        QFETCH(bool, available);
        QFETCH(bool, recognised);

        QDBusConnection daemon = connect(QStringLiteral("daemon"));
        FakeManager manager;
        manager.hasReader = reader;
        FakeDevice device;
        device.enrolled = enrolled;
        device.results = results;
        QVERIFY(daemon.registerObject(QString::fromLatin1(FprintdBiometricAuth::kManagerPath), &manager,
                                      QDBusConnection::ExportAllSlots));
        // The device also exports its signals, since the verification result arrives as
        // VerifyStatus and not as a method reply.
        QVERIFY(daemon.registerObject(kDevicePath, &device,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(daemon.registerService(QString::fromLatin1(FprintdBiometricAuth::kService)));

        // Each worker lambda holds its own copy of the pointer, so the authenticator stays alive
        // for as long as either call runs.
        auto auth = std::make_shared<FprintdBiometricAuth>(connect(QStringLiteral("client")));
        QCOMPARE(offThread<bool>([auth] { return auth->isAvailable(); }), available);
        QCOMPARE(offThread<bool>([auth] { return auth->authenticate(QStringLiteral("unlock")); }), recognised);
        if (available) {
            // The reader is claimed for the check and always given back.
            QVERIFY(device.calls.contains(QStringLiteral("Claim")));
            QVERIFY(device.calls.contains(QStringLiteral("VerifyStart:any")));
            // Release is expected last for every available row, including no match and a
            // disconnected reader.
            QCOMPARE(device.calls.last(), QStringLiteral("Release"));
        }
        // Releasing the name and both paths lets the next row's fresh connection register them
        // again.
        daemon.unregisterService(QString::fromLatin1(FprintdBiometricAuth::kService));
        daemon.unregisterObject(kDevicePath);
        daemon.unregisterObject(QString::fromLatin1(FprintdBiometricAuth::kManagerPath));
    }
};

QTEST_GUILESS_MAIN(TstFprintdBiometrics)
#include "tst_fprintd_biometrics.moc"
