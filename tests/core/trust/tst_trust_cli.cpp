#include "support/CliRunner.h"
#include "support/FakeConnectivity.h"
#include "support/FakePositionNmeaServer.h"
#include "support/FakeSntpServer.h"

#include "core/platform/Clock.h"

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// exitCode stays −1 when the process does not finish in time. json stays null when stdout is
// empty.
struct Run {
    int exitCode = -1;
    nlohmann::json json;
    QByteArray err;
};

} // namespace

// quillora-cli time and position, pointed at servers on 127.0.0.1.
class TestTrustCli : public QObject {
    Q_OBJECT

    QTemporaryDir _home;

    Run cli(const QStringList& args)
    {
        QProcess p;
        // A throwaway home without a session bus: the settings go to a file there.
        QProcessEnvironment env = test::throwawayHomeEnvironment(_home.path());
        // Without DISPLAY, no graphical session is reachable from the child.
        env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        // --json always goes before the subcommand and its arguments.
        p.start(qEnvironmentVariable("QUILLORA_CLI"), QStringList{QStringLiteral("--json")} + args);
        Run r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitCode();
        r.err = p.readAllStandardError();
        const QByteArray out = p.readAllStandardOutput().trimmed();
        if (!out.isEmpty())
            r.json = nlohmann::json::parse(out.toStdString(), nullptr, false);
        return r;
    }

private slots:
    void initTestCase()
    {
        // The CLI path must come from the environment, since cli() starts whatever it names.
        QVERIFY(!qEnvironmentVariable("QUILLORA_CLI").isEmpty());
        QVERIFY(_home.isValid());
    }

    void timeOverTheWire()
    {
        SystemClock clock;
        FakeSntpServer ntp(clock, {.offsetMs = 1500});
        FakeHttpProbeServer probe(204);
        const QStringList common{QStringLiteral("--ntp-servers"), ntp.setting(), QStringLiteral("--probe-urls"),
                                 probe.url(), QStringLiteral("--dns-hosts"), QString(),
                                 QStringLiteral("--time-limit-ms"), QStringLiteral("2000")};
        const Run strict = cli(QStringList{QStringLiteral("time"), QStringLiteral("--profile"), QStringLiteral("strict")} + common);
        QCOMPARE(strict.exitCode, 0);
        QCOMPARE(strict.json["isTrusted"], true);
        QCOMPARE(strict.json["syncPerformed"], true);
        QCOMPARE(strict.json["timeReliabilityScore"], 100);
        QVERIFY(strict.json["errorKey"].is_null());
        const QDateTime used = QDateTime::fromString(QString::fromStdString(strict.json["reliableTimeUsed"]), Qt::ISODateWithMs);
        // Both the server and the CLI use the real clock, so the used time is only checked to
        // within 60 s of the clock plus 1500.
        QVERIFY(std::llabs(used.toMSecsSinceEpoch() - (clock.nowMillis() + 1500)) < 60000);
        QVERIFY(ntp.requests() >= 1);
        // At this point only the strict run has happened, and it must have hit the probe exactly
        // once.
        QCOMPARE(probe.requests(), 1);

        // Balanced without --force-sync: no forced sync, the time still comes from the server.
        const Run balanced = cli(QStringList{QStringLiteral("time"), QStringLiteral("--profile"), QStringLiteral("balanced")} + common);
        QCOMPARE(balanced.exitCode, 0);
        QCOMPARE(balanced.json["syncPerformed"], false);
        QCOMPARE(balanced.json["isTrusted"], true);
    }

    void timeOffline()
    {
        const QStringList offline{QStringLiteral("--probe-urls"), QString(), QStringLiteral("--dns-hosts"), QString()};
        const Run strict = cli(QStringList{QStringLiteral("time"), QStringLiteral("--profile"), QStringLiteral("strict")} + offline);
        QCOMPARE(strict.exitCode, 2);
        // With empty probe and DNS lists, strict cannot sync, so it exits 2 with
        // time_policy_sync_required and gives no time.
        QCOMPARE(strict.json["errorKey"], "time_policy_sync_required");
        QVERIFY(strict.json["reliableTimeUsed"].is_null());
        // The lenient profile, run without the offline options, must exit 1.
        QCOMPARE(cli({QStringLiteral("time"), QStringLiteral("--profile"), QStringLiteral("lenient")}).exitCode, 1);
    }

    void positionFromLoopbackReceiver()
    {
        FakePositionNmeaServer receiver({.latitude = 52.52, .longitude = 13.405, .altitude = 34.0, .hdop = 0.9});
        // With --uere 4 and HDOP 0.9, Qt's 2 × HDOP × UERE accuracy is 7.2 m, and the fix is still
        // expected to score 100 and be trusted under strict.
        const Run r = cli({QStringLiteral("position"), QStringLiteral("--nmea"), receiver.source(), QStringLiteral("--uere"),
                           QStringLiteral("4")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(std::abs(r.json["latitude"].get<double>() - 52.52) < 1e-6);
        QVERIFY(std::abs(r.json["longitude"].get<double>() - 13.405) < 1e-6);
        QCOMPARE(r.json["isMocked"], false);
        QCOMPARE(r.json["qualityScore"], 100);
        QCOMPARE(r.json["geoTrustProfile"], "strict");
        QCOMPARE(r.json["trusted"], true);

        FakePositionNmeaServer silent({}, 100, true);
        const Run none = cli({QStringLiteral("position"), QStringLiteral("--nmea"), silent.source(),
                              QStringLiteral("--time-limit-ms"), QStringLiteral("300")});
        QCOMPARE(none.exitCode, 3);
        // On a timeout the error goes to stderr as JSON carrying the localized key.
        QVERIFY(none.err.contains("\"key\":\"svc_location_timeout\""));
    }
};

QTEST_GUILESS_MAIN(TestTrustCli)
#include "tst_trust_cli.moc"
