#include "support/FakeConnectivity.h"
#include "support/FakeSntpServer.h"
#include "support/Fakes.h"

#include "core/platform/CredentialStore.h"
#include "core/text/LocalizedError.h"
#include "core/trust/OfflineManager.h"
#include "core/trust/SntpClient.h"
#include "core/trust/TrustedTimeService.h"

#include <QtTest>

// QTest::addColumn needs the behaviour struct registered as a metatype before it can be a data
// column.
Q_DECLARE_METATYPE(quillora::test::SntpServerBehaviour)

using namespace quillora;
using namespace quillora::test;

namespace {

// Half a millisecond past a whole one, so the fraction's rounding never
// crosses a millisecond.
constexpr qint64 kStartMicros = 1'781'000'000'000'500;
constexpr qint64 kHourMs = 3600 * 1000;
// A short limit for the refused cases, where the client waits until the limit runs out.
constexpr int kShortLimitMs = 300;

const QString kSettings = QStringLiteral("settings");
const QString kTime = QStringLiteral("trusted_time");

// Whole milliseconds only. Callers add 500 µs themselves to exercise the fraction.
qint64 micros(const QDateTime& t)
{
    return t.toMSecsSinceEpoch() * 1000;
}

// The OfflineManager over the real SNTP client, online, without background work.
struct WireRig {
    FakeClock clock{kStartMicros};
    InMemoryCredentialStore store;
    // A fixed seed keeps the client's random values the same on every run.
    SeededRandom random{3};
    FakeHostLookup lookup;
    SntpClient client{clock, random, lookup};
    FakeConnectivity online{true};
    OfflineManager offline;

    // Calling initialize in the constructor lets each test go straight to forceSyncTime.
    explicit WireRig(int timeLimitMs = 5000)
        : offline(store, clock, client, online,
                  {.ntpTimeLimitMs = timeLimitMs, .monitorIntervalMs = 0, .backgroundSync = false})
    {
        offline.initialize();
    }
    void setServers(const QStringList& servers)
    {
        // Servers are stored comma-joined under settings/ntp_servers. Two servers a and b become
        // "a,b".
        store.write(kSettings, QStringLiteral("ntp_servers"), servers.join(QLatin1Char(',')));
    }
    // Reads from the trusted_time namespace, where the manager keeps its score, offset and cache.
    // An absent key is an empty optional.
    std::optional<QString> key(const char* name) { return store.read(kTime, QString::fromLatin1(name)); }
};

} // namespace

class TestSntp : public QObject {
    Q_OBJECT

private slots:
    void timestampsAcrossTheEraRollover_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QDateTime>("reference");
        // The instant when the NTP 32-bit seconds count since 1900 overflows.
        const QDateTime wrap(QDate(2036, 2, 7), QTime(6, 28, 16), Qt::UTC);
        QTest::newRow("today") << QDateTime(QDate(2026, 12, 16), QTime(8, 0, 0, 250), Qt::UTC)
                               << QDateTime(QDate(2026, 12, 16), QTime(8, 0), Qt::UTC);
        // Time and reference lie on opposite sides of the wrap, so the conversion must choose the
        // era nearest the reference.
        QTest::newRow("just after the wrap, clock just before") << wrap.addSecs(5) << wrap.addSecs(-3);
        QTest::newRow("just before the wrap, clock just after") << wrap.addSecs(-5) << wrap.addSecs(3);
        QTest::newRow("a year into the next era") << wrap.addDays(365) << wrap.addDays(365).addSecs(-60);
    }
    void timestampsAcrossTheEraRollover()
    {
        QFETCH(QDateTime, time);
        QFETCH(QDateTime, reference);
        // The 500 µs fraction goes through the binary NTP fraction. The round trip may be off by 1
        // µs from rounding, but by no more.
        const sntp::Timestamp t = sntp::fromUnixMicros(micros(time) + 500);
        const qint64 back = sntp::toUnixMicros(t, micros(reference));
        QVERIFY2(std::llabs(back - (micros(time) + 500)) <= 1, qPrintable(QString::number(back)));
        // For times at or past the wrap, the seconds field must have restarted below 2^31.
        if (time >= QDateTime(QDate(2036, 2, 7), QTime(6, 28, 16), Qt::UTC))
            QVERIFY(t.seconds < 0x80000000u); // the field really wrapped
    }

    void packetRoundTrip()
    {
        sntp::Packet p;
        // The header byte packs leap (2 bits), version (3 bits) and mode (3 bits): 2<<6 | 3<<3 | 4
        // = 128 + 24 + 4 = 156 = 0x9C.
        p.leap = 2;
        p.version = 3;
        p.mode = 4;
        p.stratum = 15;
        p.origin = {1, 2};
        p.receive = {3, 4};
        // All-ones seconds and a top-bit fraction test both halves of the timestamp at their
        // limits.
        p.transmit = {0xFFFFFFFFu, 0x80000000u};
        const QByteArray wire = sntp::encode(p);
        // 48 bytes is the fixed NTP header with no extension fields.
        QCOMPARE(wire.size(), 48);
        QCOMPARE(quint8(wire[0]), quint8(0x9C));
        const auto back = sntp::decode(wire);
        QVERIFY(back);
        QCOMPARE(back->transmit.raw(), p.transmit.raw());
        QCOMPARE(back->origin.raw(), p.origin.raw());
        QCOMPARE(back->leap, quint8(2));
        // A packet one byte short must not decode.
        QVERIFY(!sntp::decode(wire.left(47)));
    }

    // What the client accepts from a server on 127.0.0.1.
    void replies_data()
    {
        // Rows with accepted false expect no offset. Versions 3 and 4 pass and 2 fails, modes 3
        // and 5 fail, strata 0 and 16 fail while 15 passes, and leap 3, a zero transmit time and
        // silence all fail.
        QTest::addColumn<SntpServerBehaviour>("behaviour");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("expectedOffsetMs");
        SntpServerBehaviour b;
        b.offsetMs = 1234;
        QTest::newRow("genuine v4") << b << true << 1234LL;
        { auto v = b; v.version = 3; QTest::newRow("version 3") << v << true << 1234LL; }
        { auto v = b; v.version = 2; QTest::newRow("version 2") << v << false << 0LL; }
        { auto v = b; v.mode = 3; QTest::newRow("mode 3") << v << false << 0LL; }
        { auto v = b; v.mode = 5; QTest::newRow("broadcast mode") << v << false << 0LL; }
        { auto v = b; v.stratum = 0; QTest::newRow("kiss of death stratum 0") << v << false << 0LL; }
        { auto v = b; v.stratum = 16; QTest::newRow("unsynchronised stratum 16") << v << false << 0LL; }
        { auto v = b; v.stratum = 15; QTest::newRow("stratum 15") << v << true << 1234LL; }
        { auto v = b; v.leap = 3; QTest::newRow("leap alarm") << v << false << 0LL; }
        { auto v = b; v.zeroTransmit = true; QTest::newRow("zero transmit") << v << false << 0LL; }
        { auto v = b; v.silent = true; QTest::newRow("silence") << v << false << 0LL; }
        { auto v = b; v.wrongOrigin = true; QTest::newRow("spoof: wrong origin") << v << false << 0LL; }
        { auto v = b; v.replyFromOtherPort = true; QTest::newRow("spoof: other source port") << v << false << 0LL; }
        {
            auto v = b;
            v.wrongOrigin = true;
            v.genuineAfterSpoof = true;
            // A spoofed reply is dropped and the client keeps listening, so the genuine reply that
            // follows within the same request is used.
            QTest::newRow("spoof then genuine: the genuine counts") << v << true << 1234LL;
        }
        {
            auto v = b;
            v.replyFromOtherPort = true;
            v.genuineAfterSpoof = true;
            QTest::newRow("other port then genuine: the genuine counts") << v << true << 1234LL;
        }
    }
    void replies()
    {
        QFETCH(SntpServerBehaviour, behaviour);
        QFETCH(bool, accepted);
        QFETCH(qint64, expectedOffsetMs);
        FakeClock clock(kStartMicros);
        FakeSntpServer server(clock, behaviour);
        SeededRandom random(7);
        FakeHostLookup lookup;
        SntpClient client(clock, random, lookup);
        if (accepted) {
            // With no clock advance the delay is zero, so the result is exactly kStartMicros /
            // 1000 + 1234 for the genuine row.
            QCOMPARE(client.queryTimeMs(server.endpoint(), 5000), kStartMicros / 1000 + expectedOffsetMs);
        } else {
            try {
                client.queryTimeMs(server.endpoint(), kShortLimitMs);
                QFAIL("a reply was accepted");
            } catch (const LocalizedError& e) {
                QCOMPARE(e.key(), QStringLiteral("svc_ntp_no_answer"));
                // The first error parameter's value must be the server's setting string, naming
                // the server that failed.
                QCOMPARE(e.params().value(0).second, server.setting());
            }
        }
        // One request even in the spoof-then-genuine rows shows the client waits for a further
        // reply rather than sending again.
        QCOMPARE(server.requests(), 1);
        QVERIFY(lookup.asked().isEmpty()); // an address needs no look-up
    }

    // Our clock a second before the seconds field wraps, the server's just after.
    void answerAcrossTheRolloverOnTheWire()
    {
        const qint64 wrapMicros = micros(QDateTime(QDate(2036, 2, 7), QTime(6, 28, 16), Qt::UTC));
        // The clock stands one second before the wrap, plus 500 µs. The server's 3 s offset puts
        // its answer 2 s after the wrap: wrapMicros − 1,000,000 + 500 + 3,000,000 = wrapMicros +
        // 2,000,500 µs.
        FakeClock clock(wrapMicros - 1'000'000 + 500);
        FakeSntpServer server(clock, {.offsetMs = 3000});
        SeededRandom random(9);
        FakeHostLookup lookup;
        SntpClient client(clock, random, lookup);
        QCOMPARE(client.queryTimeMs(server.endpoint(), 5000), (wrapMicros + 2'000'000 + 500) / 1000);
    }

    void nameIsLookedUp()
    {
        FakeClock clock(kStartMicros);
        FakeSntpServer server(clock);
        SeededRandom random(1);
        FakeHostLookup lookup;
        // The name resolves to the fake server's loopback address. A name the fake does not know
        // must throw.
        lookup.add(QStringLiteral("time.example"), QHostAddress(QStringLiteral("127.0.0.1")));
        SntpClient client(clock, random, lookup);
        // With no behaviour given, the server adds no offset, so the answer is the clock itself.
        QCOMPARE(client.queryTimeMs({QStringLiteral("time.example"), server.port()}, 5000), kStartMicros / 1000);
        QVERIFY_THROWS_EXCEPTION(LocalizedError, client.queryTimeMs({QStringLiteral("unknown.example"), 123}, 5000));
    }

    // The whole path: OfflineManager over the real client and a fake server.
    void acceptedAnswerSetsScoreAndCache()
    {
        WireRig rig;
        FakeSntpServer server(rig.clock, {.offsetMs = 90000});
        rig.setServers({server.setting()});
        QVERIFY(rig.offline.forceSyncTime());
        QCOMPARE(rig.offline.getReliabilityScore(), 100);
        QCOMPARE(rig.key("time_reliability_score"), QStringLiteral("100"));
        // The offset is kept as plain text milliseconds, here "90000".
        QCOMPARE(rig.key("system_time_offset"), QStringLiteral("90000"));
        // The last sync is recorded in system clock time, not in the server's corrected time.
        QCOMPARE(rig.key("last_sync_timestamp"), QString::number(kStartMicros / 1000));
        const QString cached = rig.key("cached_ntp_time").value_or(QString());
        QCOMPARE(QDateTime::fromString(cached, Qt::ISODateWithMs),
                 QDateTime::fromMSecsSinceEpoch(kStartMicros / 1000 + 90000, Qt::LocalTime));
        // The cached time is local-time text with no zone suffix, so it parses back as local time.
        QVERIFY(!cached.endsWith(QLatin1Char('Z')));
    }

    void skewOfADayIsIgnored()
    {
        WireRig rig;
        // A 25-hour offset is more than a day away from the clock and is refused. The −700 ms
        // server is accepted.
        FakeSntpServer skewed(rig.clock, {.offsetMs = 25 * kHourMs});
        FakeSntpServer good(rig.clock, {.offsetMs = -700});
        rig.setServers({skewed.setting()});
        QVERIFY(!rig.offline.forceSyncTime());
        // A failed forced sync with no cache leaves the score at 40.
        QCOMPARE(rig.offline.getReliabilityScore(), 40);
        QVERIFY(!rig.key("cached_ntp_time"));

        rig.setServers({skewed.setting(), good.setting()});
        QVERIFY(rig.offline.forceSyncTime());
        QCOMPARE(rig.key("system_time_offset"), QStringLiteral("-700"));
        // The skewed server is asked once per forceSyncTime because it is listed first both times.
        // The good server only in the second.
        QCOMPARE(skewed.requests(), 2);
        QCOMPARE(good.requests(), 1);
    }

    void silenceTimesOutAndTheNextServerAnswers()
    {
        // A 1500 ms overall limit. The silent server is asked only once before the client moves on
        // to the next server.
        WireRig rig(1500);
        FakeSntpServer silent(rig.clock, {.silent = true});
        FakeSntpServer good(rig.clock, {.offsetMs = 10});
        rig.setServers({silent.setting(), good.setting()});
        QVERIFY(rig.offline.forceSyncTime());
        QCOMPARE(silent.requests(), 1);
        QCOMPARE(rig.key("system_time_offset"), QStringLiteral("10"));
    }

    void strictCheckOverTheWire()
    {
        WireRig rig;
        FakeSntpServer server(rig.clock, {.offsetMs = 2500});
        rig.setServers({server.setting()});
        TrustedTimeService service(rig.offline, rig.store, rig.clock);
        // With strict and the force flag set, a sync runs first, so syncPerformed is true and the
        // time is the clock plus 2500.
        const TrustedTimeResult r = service.getTrustedNow(TimeTrustProfile::strict, true);
        QVERIFY(r.isTrusted);
        QVERIFY(r.syncPerformed);
        QCOMPARE(r.timeReliabilityScore, 100);
        QCOMPARE(r.reliableTimeUsed->toMSecsSinceEpoch(), kStartMicros / 1000 + 2500);
        // The trusted and system times of this reading are stored as a snapshot under
        // time_trust_last_*, which later readings compare against.
        QCOMPARE(rig.key("time_trust_last_trusted_ms"), QString::number(kStartMicros / 1000 + 2500));
        QCOMPARE(rig.key("time_trust_last_system_ms"), QString::number(kStartMicros / 1000));
    }
};

QTEST_GUILESS_MAIN(TestSntp)
#include "tst_sntp.moc"
