// Runs the other trust test programs (and through them quillora-cli) under
// strace and fails on any internet socket address other than 127.0.0.1.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The programs, and whether they must show loopback traffic (the others run
// on fakes alone, so an empty trace is right for them).
const QList<std::pair<QString, bool>> kTracedTests{
    {QStringLiteral("core_trust_tst_geo_trust"), false},   {QStringLiteral("core_trust_tst_trusted_time"), false},
    {QStringLiteral("core_trust_tst_sntp"), true},         {QStringLiteral("core_trust_tst_connectivity"), true},
    {QStringLiteral("core_trust_tst_nmea_source"), true},  {QStringLiteral("core_trust_tst_trust_cli"), true},
};

// The four system calls that carry a destination address. They are joined with commas into
// strace's trace= filter, so the log holds only connect and send calls and nothing else the
// program does.
const QStringList kTracedCalls{QStringLiteral("connect"), QStringLiteral("sendto"), QStringLiteral("sendmsg"),
                               QStringLiteral("sendmmsg")};

// Result of scanning one log. Each entry is a whole trimmed log line, added once per address
// matched in it, so a line naming two addresses appears twice.
struct Addresses {
    QStringList loopback;
    QStringList other;
};

// Every IPv4 and IPv6 address in a strace log of socket calls.
Addresses addressesIn(const QString& logPath)
{
    static const QRegularExpression v4(QStringLiteral(R"re(sin_addr=inet_addr\("([^"]+)"\))re"));
    // Captures the text address that strace prints for an AF_INET6 sockaddr inside
    // inet_pton(AF_INET6, "...", &sin6_addr).
    static const QRegularExpression v6(QStringLiteral(R"re(inet_pton\(AF_INET6,\s*"([^"]+)")re"));
    Addresses found;
    QFile log(logPath);
    // An unreadable or absent log gives two empty lists. The caller then sees no foreign traffic,
    // and only its check for loopback traffic can notice that nothing was read.
    if (!log.open(QIODevice::ReadOnly))
        return found;
    while (!log.atEnd()) {
        const QString line = QString::fromUtf8(log.readLine());
        // Both patterns are tried on every line. A line matching neither, such as an AF_UNIX
        // connect, adds nothing.
        for (const auto* re : {&v4, &v6}) {
            auto it = re->globalMatch(line);
            while (it.hasNext()) {
                const QString address = it.next().captured(1);
                const bool loopback = address == QLatin1String("127.0.0.1")
                    || address == QLatin1String("::ffff:127.0.0.1");
                (loopback ? found.loopback : found.other) << line.trimmed();
            }
        }
    }
    return found;
}

} // namespace

class TestLoopbackOnly : public QObject {
    Q_OBJECT

    QString _strace;

private slots:
    void initTestCase()
    {
        _strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        // A missing strace fails the test case, while an strace that cannot trace skips it.
        QVERIFY2(!_strace.isEmpty(), "strace is missing (scripts/deps.sh installs it)");
        QProcess probe;
        // The probe traces no calls while running true. It only checks that ptrace is allowed
        // here, since a refused attach gives a non-zero exit.
        probe.start(_strace, {QStringLiteral("-qq"), QStringLiteral("-e"), QStringLiteral("trace=none"),
                              QStringLiteral("true")});
        probe.waitForFinished(30000);
        if (probe.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("strace cannot trace here: ") + QString::fromLocal8Bit(probe.readAllStandardError())));
    }

    // The log reader itself, on lines as strace writes them.
    void foreignAddressesAreFound()
    {
        QTemporaryDir dir;
        QFile log(dir.filePath(QStringLiteral("sample.log")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        // Four lines: a foreign IPv4 connect, a loopback IPv4 sendto, a foreign IPv6 connect and
        // an AF_UNIX connect. The expected split is 1 loopback and 2 other, and the Unix socket
        // path is not counted.
        log.write("101 connect(7, {sa_family=AF_INET, sin_port=htons(443), sin_addr=inet_addr(\"203.0.113.9\")}, 16) = -1\n"
                  "101 sendto(8, \"\"..., 48, 0, {sa_family=AF_INET, sin_port=htons(123), sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 48\n"
                  "102 connect(9, {sa_family=AF_INET6, sin6_port=htons(443), sin6_flowinfo=htonl(0), "
                  "inet_pton(AF_INET6, \"2001:db8::1\", &sin6_addr), sin6_scope_id=0}, 28) = -1\n"
                  "103 connect(3, {sa_family=AF_UNIX, sun_path=\"/run/dbus/system_bus_socket\"}, 110) = 0\n");
        log.close();
        const Addresses a = addressesIn(log.fileName());
        QCOMPARE(a.loopback.size(), 1);
        QCOMPARE(a.other.size(), 2);
    }

    void tracedTestsTalkToLoopbackOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("talks");
        for (const auto& [name, talks] : kTracedTests)
            QTest::newRow(qPrintable(name)) << name << talks;
    }
    void tracedTestsTalkToLoopbackOnly()
    {
        QFETCH(QString, name);
        QFETCH(bool, talks);
        // Each traced program must sit in the same directory as this test's own executable.
        const QString binary = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        QVERIFY2(QFileInfo::exists(binary), qPrintable(QStringLiteral("build %1 first").arg(name)));
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("trace.log"));
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // LeakSanitizer cannot run under ptrace; the untraced runs check leaks.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        // Keeps any existing options. "abort_on_error=1" becomes
        // "abort_on_error=1:detect_leaks=0", and an empty value becomes "detect_leaks=0".
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        // -f follows forked children, so a CLI started by a traced test is traced too. -s 0 keeps
        // payload strings out of the log, though sockaddrs are still printed as fields. -o writes
        // the trace to its own file, apart from the program's merged output.
        p.start(_strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-s"), QStringLiteral("0"),
                          QStringLiteral("-e"), QStringLiteral("trace=") + kTracedCalls.join(QLatin1Char(',')),
                          QStringLiteral("-o"), log, binary});
        QVERIFY(p.waitForStarted());
        QVERIFY2(p.waitForFinished(300000), "the traced test did not finish");
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                 qPrintable(QStringLiteral("%1 failed under strace:\n%2").arg(name, QString::fromLocal8Bit(p.readAll().right(4000)))));
        const Addresses a = addressesIn(log);
        // At most the first 10 offending lines go into the message.
        QVERIFY2(a.other.isEmpty(), qPrintable(QStringLiteral("traffic off the loopback:\n") + a.other.mid(0, 10).join(u'\n')));
        // For programs marked as talking, an empty loopback list means the trace caught nothing,
        // so an empty other list would prove nothing.
        if (talks)
            QVERIFY2(!a.loopback.isEmpty(), "no loopback traffic seen: the trace is not working");
    }
};

QTEST_GUILESS_MAIN(TestLoopbackOnly)
#include "tst_loopback_only.moc"
