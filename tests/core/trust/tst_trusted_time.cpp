/*
 * Tests OfflineManager and TrustedTimeService over fakes, with no network at all. Covered:
 * reliability scores, time estimates from a cached offset, rollback detection, server fallback,
 * background and monitor syncs, concurrent score updates, profile parsing and the JSON form of
 * results. Rig fixes the clock at kStartMs, lists two fake NTP servers and starts offline unless
 * asked otherwise. All state passes through the store: the trusted_time namespace holds score,
 * offset, cache, last sync and the trust snapshot, while settings holds the server list and the
 * profile. Tests that need the stored values read first call offline.initialize() after seeding
 * them, and before querying.
 */
#include "support/FakeConnectivity.h"
#include "support/FakeTrustedTime.h"
#include "support/Fakes.h"

#include "core/platform/CredentialStore.h"
#include "core/trust/OfflineManager.h"
#include "core/trust/TrustSettings.h"
#include "core/trust/TrustedTimeService.h"

#include <QtTest>

#include <limits>

#include <thread>

using namespace quillora;
using namespace quillora::test;

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
constexpr qint64 kStartMs = 1'781'000'000'000;
const QString kSettings = QStringLiteral("settings");
const QString kTime = QStringLiteral("trusted_time");

// The trusted clock over fakes: a fake clock, fake NTP and fake connectivity.
struct Rig {
    // FakeClock counts in microseconds, hence the × 1000.
    FakeClock clock{kStartMs * 1000};
    InMemoryCredentialStore store;
    FakeNetworkTime ntp{clock};
    FakeConnectivity connectivity;
    OfflineManager offline{store, clock, ntp, connectivity,
                           {.ntpTimeLimitMs = 100, .monitorIntervalMs = 0, .backgroundSync = false}};
    TrustedTimeService service{offline, store, clock};

    explicit Rig(bool online = false)
    {
        connectivity.setOnline(online);
        // ntp-a.test has no port and is expected to get 123. ntp-b.test carries 1123.
        store.write(kSettings, QStringLiteral("ntp_servers"), QStringLiteral("ntp-a.test,ntp-b.test:1123"));
    }
    std::optional<QString> key(const char* name) { return store.read(kTime, QString::fromLatin1(name)); }
    void setKey(const char* name, const QString& value) { store.write(kTime, QString::fromLatin1(name), value); }
    int score() { return offline.getReliabilityScore(); }
    // Only strict asks for a forced sync. Balanced uses whatever the manager already holds or can
    // estimate.
    TrustedTimeResult check(TimeTrustProfile p) { return service.getTrustedNow(p, p == TimeTrustProfile::strict); }
};

// Every read takes a little while, so an unserialised read-modify-write
// would lose updates.
class SlowStore final : public CredentialStore {
public:
    // The lock covers only the inner read, and the sleep comes after it. Four concurrent readers
    // therefore all see the old value unless OfflineManager serialises its read-modify-write. Each
    // would then write 80, ending at 80 instead of 20.
    std::optional<QString> read(const QString& ns, const QString& key) override
    {
        std::optional<QString> v;
        {
            std::lock_guard lock(_mutex);
            v = _inner.read(ns, key);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return v;
    }
    void write(const QString& ns, const QString& key, const QString& value) override
    {
        std::lock_guard lock(_mutex);
        _inner.write(ns, key, value);
    }
    void remove(const QString& ns, const QString& key) override
    {
        std::lock_guard lock(_mutex);
        _inner.remove(ns, key);
    }
    QStringList keys(const QString& ns) override
    {
        std::lock_guard lock(_mutex);
        return _inner.keys(ns);
    }
    bool encryptedAtRest() const override { return true; }

private:
    std::mutex _mutex;
    InMemoryCredentialStore _inner;
};

} // namespace

class TestTrustedTime : public QObject {
    Q_OBJECT

private slots:
    void firstOfflineStartBalanced()
    {
        Rig rig;
        const TrustedTimeResult r = rig.check(TimeTrustProfile::balanced);
        QVERIFY(!r.isTrusted);
        QVERIFY(!r.reliableTimeUsed);
        QCOMPARE(r.errorKey, QStringLiteral("time_policy_low_reliability"));
        // Starting from the default 50, having no cache costs 20, giving 30. That is below
        // balanced's minimum of 40, so the reading is refused and the score is passed as a
        // parameter.
        QCOMPARE(r.errorParams, (L10nParams{{QStringLiteral("score"), QStringLiteral("30")}}));
        QCOMPARE(r.timeReliabilityScore, 30);
        QCOMPARE(rig.key("time_reliability_score"), QStringLiteral("30"));
        QVERIFY(rig.ntp.queried().isEmpty());
    }

    void firstOfflineStartStrict()
    {
        Rig rig;
        const TrustedTimeResult r = rig.check(TimeTrustProfile::strict);
        QCOMPARE(r.errorKey, QStringLiteral("time_policy_sync_required"));
        // Strict offline needs a sync that cannot happen, so the result carries 0 and the stored
        // score is left alone.
        QCOMPARE(r.timeReliabilityScore, 0);
        QVERIFY(!r.errorParams);
        QVERIFY(!rig.key("time_reliability_score")); // the score is untouched
    }

    void onlineWithWorkingServer_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::newRow("strict") << true;
        QTest::newRow("balanced") << false;
    }
    void onlineWithWorkingServer()
    {
        QFETCH(bool, strict);
        Rig rig(true);
        rig.ntp.setDefaultOffset(4200);
        const TrustedTimeResult r = rig.check(strict ? TimeTrustProfile::strict : TimeTrustProfile::balanced);
        QVERIFY(r.isTrusted);
        QVERIFY(!r.errorKey);
        QCOMPARE(r.timeReliabilityScore, 100);
        QCOMPARE(r.syncPerformed, strict);
        // The trusted time is the clock plus the fake's 4200 ms offset, and the snapshot keeps
        // both sides.
        QCOMPARE(r.reliableTimeUsed->toMSecsSinceEpoch(), kStartMs + 4200);
        QCOMPARE(rig.key("time_trust_last_system_ms"), QString::number(kStartMs));
        QCOMPARE(rig.key("time_trust_last_trusted_ms"), QString::number(kStartMs + 4200));
        QCOMPARE(rig.key("system_time_offset"), QStringLiteral("4200"));
        // The first listed server is asked first, with port 123 filled in.
        QCOMPARE(rig.ntp.queried().first(), (NetworkEndpoint{QStringLiteral("ntp-a.test"), 123}));
        // Nothing of this lives among the settings, so resetting them keeps it.
        QCOMPARE(rig.store.keys(kSettings), QStringList{QStringLiteral("ntp_servers")});
    }

    void firstServerFailingSecondAnswers()
    {
        Rig rig(true);
        rig.ntp.setFailing(QStringLiteral("ntp-a.test"));
        rig.ntp.setOffset(QStringLiteral("ntp-b.test"), -50);
        rig.offline.initialize();
        QVERIFY(rig.offline.forceSyncTime());
        // ntp-a fails, so the next server is used on its own port 1123, and its −50 ms offset is
        // stored.
        QCOMPARE(rig.ntp.queried().last(), (NetworkEndpoint{QStringLiteral("ntp-b.test"), 1123}));
        QCOMPARE(rig.key("system_time_offset"), QStringLiteral("-50"));
    }

    // After a trusted reading the system clock is set back.
    void rollback_data()
    {
        QTest::addColumn<qint64>("backMs");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("trusted");
        // Tolerances are 30 s for strict and 180 s for balanced (see profilesAndThresholds). 20 s
        // passes both, and 60 s fails strict only. One hour fails balanced offline, and it fails
        // strict too even though strict is online and syncs.
        QTest::newRow("20 s strict") << 20000LL << true << true << true;
        QTest::newRow("20 s balanced") << 20000LL << false << false << true;
        QTest::newRow("60 s strict") << 60000LL << true << true << false;
        QTest::newRow("60 s balanced") << 60000LL << false << false << true;
        QTest::newRow("1 h balanced offline") << kHourMs << false << false << false;
        QTest::newRow("1 h strict") << kHourMs << true << true << false;
    }
    void rollback()
    {
        QFETCH(qint64, backMs);
        QFETCH(bool, strict);
        QFETCH(bool, online);
        QFETCH(bool, trusted);
        Rig rig(true);
        // A first strict reading stores the snapshot at kStartMs, which the stepped-back clock is
        // compared against.
        QVERIFY(rig.check(TimeTrustProfile::strict).isTrusted);
        rig.connectivity.setOnline(online);
        rig.clock.advanceMillis(-backMs);
        const TrustedTimeResult r = rig.check(strict ? TimeTrustProfile::strict : TimeTrustProfile::balanced);
        QCOMPARE(r.isTrusted, trusted);
        if (!trusted) {
            QCOMPARE(r.errorKey, QStringLiteral("time_policy_sync_failed"));
            // A refused rollback keeps the score at 100. Only the reading is refused.
            QCOMPARE(r.timeReliabilityScore, 100);
            // A refused reading leaves the last snapshot alone.
            QCOMPARE(rig.key("time_trust_last_system_ms"), QString::number(kStartMs));
        }
    }

    void rollbackOfTheTrustedTimeAlone()
    {
        Rig rig(true);
        QVERIFY(rig.check(TimeTrustProfile::strict).isTrusted);
        // The system clock runs on; the network now says we are 10 minutes earlier.
        rig.clock.advanceMillis(1000);
        // The new trusted time falls about ten minutes behind the stored trusted snapshot while
        // the system clock moved forward. That is beyond balanced's 180 s.
        rig.ntp.setDefaultOffset(-10 * 60 * 1000);
        QCOMPARE(rig.check(TimeTrustProfile::balanced).errorKey, QStringLiteral("time_policy_sync_failed"));
    }

    void unreadableSnapshotSkipsItsTest()
    {
        Rig rig(true);
        rig.setKey("time_trust_last_system_ms", QStringLiteral("garbage"));
        // With the system snapshot unreadable, only the trusted side is compared. The stored
        // trusted time is one hour ahead of the new reading, so it looks like a rollback.
        rig.setKey("time_trust_last_trusted_ms", QString::number(kStartMs + kHourMs));
        QCOMPARE(rig.check(TimeTrustProfile::strict).errorKey, QStringLiteral("time_policy_sync_failed"));
        // Once both snapshot values are unreadable, neither check runs and the reading is trusted.
        rig.setKey("time_trust_last_trusted_ms", QStringLiteral(""));
        QVERIFY(rig.check(TimeTrustProfile::strict).isTrusted);
    }

    // Score changes, one event at a time, through the public operations.
    void scoreTable_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("expected");
        // Worked changes: accepted sets 100. A rejected sync costs 10 with a fresh cache and 30
        // with none. No cache costs 20, and a stale cache costs 15. Rejected with a stale cache
        // costs 25, and a fresh cache costs nothing. Scores floor at 0, so 5 − 20 gives 0, and
        // unreadable text starts from 50.
        QTest::newRow("95 + accepted") << QStringLiteral("95") << QStringLiteral("accepted") << 100;
        QTest::newRow("absent + accepted") << QStringLiteral("") << QStringLiteral("accepted") << 100;
        QTest::newRow("50 + rejected, fresh cache") << QStringLiteral("50") << QStringLiteral("rejected-fresh") << 40;
        QTest::newRow("50 + rejected, no cache") << QStringLiteral("50") << QStringLiteral("rejected") << 20;
        QTest::newRow("5 + no cache") << QStringLiteral("5") << QStringLiteral("nocache") << 0;
        QTest::newRow("unreadable counts as 50") << QStringLiteral("abc") << QStringLiteral("nocache") << 30;
        QTest::newRow("60 + cache a day old") << QStringLiteral("60") << QStringLiteral("stale") << 45;
        QTest::newRow("60 + rejected + cache a day old") << QStringLiteral("60") << QStringLiteral("rejected-stale") << 35;
        QTest::newRow("60 + fresh cache") << QStringLiteral("60") << QStringLiteral("fresh") << 60;
    }
    void scoreTable()
    {
        QFETCH(QString, stored);
        QFETCH(QString, event);
        QFETCH(int, expected);
        // Only the accepted and rejected events need a sync attempt, so only they run online.
        Rig rig(event.startsWith(QLatin1String("accepted")) || event.startsWith(QLatin1String("rejected")));
        if (!stored.isEmpty())
            rig.setKey("time_reliability_score", stored);
        // A stale cache is 25 hours old, and a fresh one 10 minutes old.
        const qint64 syncAgo = event.endsWith(QLatin1String("stale")) ? 25 * kHourMs : 10 * 60 * 1000;
        if (event.endsWith(QLatin1String("stale")) || event.endsWith(QLatin1String("fresh"))) {
            // The cached text does not matter while an offset is stored. The estimate uses the
            // offset 777.
            rig.setKey("cached_ntp_time", QStringLiteral("2026-06-09T10:00:00.000"));
            rig.setKey("last_sync_timestamp", QString::number(kStartMs - syncAgo));
            rig.setKey("system_time_offset", QStringLiteral("777"));
        }
        rig.offline.initialize();
        if (event.startsWith(QLatin1String("rejected")))
            rig.ntp.setDefaultOffset(std::nullopt);
        const QDateTime t = rig.offline.getReliableTime();
        QCOMPARE(rig.score(), expected);
        const bool fromCache = event.endsWith(QLatin1String("stale")) || event.endsWith(QLatin1String("fresh"));
        // A cache-based estimate is the clock plus 777. Otherwise the plain clock is used.
        QCOMPARE(t.toMSecsSinceEpoch(), fromCache ? kStartMs + 777 : kStartMs);
    }

    void skewedServersFallBackToTheCache()
    {
        Rig rig(true);
        rig.setKey("time_reliability_score", QStringLiteral("80"));
        rig.setKey("cached_ntp_time", QStringLiteral("2026-06-09T10:00:00.000"));
        rig.setKey("last_sync_timestamp", QString::number(kStartMs - 2 * kHourMs));
        rig.setKey("system_time_offset", QStringLiteral("-300"));
        // Both servers answer 25 hours off and are refused, so both are asked, and the estimate
        // falls back to the clock plus the cached −300.
        rig.ntp.setDefaultOffset(25 * kHourMs);
        rig.offline.initialize();
        QCOMPARE(rig.offline.getReliableTime().toMSecsSinceEpoch(), kStartMs - 300);
        // A two-hour-old cache counts as fresh here: 80 − 10 = 70, like the rejected-fresh row of
        // scoreTable.
        QCOMPARE(rig.score(), 70);
        QCOMPARE(rig.ntp.queried().size(), 2);
    }

    // The estimate is the clock plus the stored offset; the local-time text is
    // never read back while the offset is there, so zone changes cannot move it.
    void estimateFollowsTheOffset()
    {
        Rig rig;
        rig.setKey("cached_ntp_time", QStringLiteral("1999-01-01T00:00:00.000"));
        rig.setKey("last_sync_timestamp", QString::number(kStartMs - 5000));
        rig.setKey("system_time_offset", QStringLiteral("1500"));
        QCOMPARE(rig.offline.getReliableTime().toMSecsSinceEpoch(), kStartMs + 1500);
        // Without an offset the text plus the time elapsed is used.
        rig.store.remove(kTime, QStringLiteral("system_time_offset"));
        // The text is local time at the moment of the sync plus 1500 ms. Adding the 5000 ms
        // elapsed since the sync gives kStartMs + 1500 again.
        const QString text = QDateTime::fromMSecsSinceEpoch(kStartMs - 5000 + 1500, Qt::LocalTime)
                                 .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        rig.setKey("cached_ntp_time", text);
        QCOMPARE(rig.offline.getReliableTime().toMSecsSinceEpoch(), kStartMs + 1500);
    }

    // Stored values no clock could have written count as absent: the estimate
    // never does arithmetic on them (the sanitizer build aborts on overflow).
    void storedTimesOutOfRangeAreIgnored_data()
    {
        QTest::addColumn<QString>("sync");
        QTest::addColumn<QString>("offset");
        const QString fresh = QString::number(kStartMs - 5000);
        QTest::newRow("sync at the smallest time") << QString::number(std::numeric_limits<qint64>::min()) << QStringLiteral("1500");
        // Both rows have a plausible offset but a sync time that no clock could produce, so there
        // is no usable sync and the estimate is the plain clock.
        QTest::newRow("sync past year 9999") << QStringLiteral("253402300800000") << QStringLiteral("1500");
        // Both rows have a valid sync but an extreme offset, so the offset is dropped. The
        // estimate then comes from the 1999 text plus the 5000 ms elapsed since the sync.
        QTest::newRow("largest offset") << fresh << QString::number(std::numeric_limits<qint64>::max());
        QTest::newRow("smallest offset") << fresh << QString::number(std::numeric_limits<qint64>::min());
    }

    void storedTimesOutOfRangeAreIgnored()
    {
        QFETCH(QString, sync);
        QFETCH(QString, offset);
        Rig rig;
        rig.setKey("cached_ntp_time", QStringLiteral("1999-01-01T00:00:00.000"));
        rig.setKey("last_sync_timestamp", sync);
        rig.setKey("system_time_offset", offset);
        const qint64 estimate = rig.offline.getReliableTime().toMSecsSinceEpoch();
        if (offset == QLatin1String("1500"))
            QCOMPARE(estimate, kStartMs);  // no usable sync: the clock
        else
            QCOMPARE(estimate, QDateTime(QDate(1999, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch() + 5000);
    }

    void emptyListsMeanOfflineAtOnce()
    {
        Rig rig(true);
        // A whitespace-only list holds no servers, so the sync fails without asking anything, and
        // the score drops from 50 to 40.
        rig.store.write(kSettings, QStringLiteral("ntp_servers"), QStringLiteral(" "));
        rig.offline.initialize();
        QVERIFY(!rig.offline.forceSyncTime());
        QVERIFY(rig.ntp.queried().isEmpty());
        QCOMPARE(rig.score(), 40);
    }

    void statistics()
    {
        Rig rig(true);
        OfflineStats s = rig.offline.getOfflineStats();
        QVERIFY(!s.isOnline && !s.hasCachedTime && !s.lastSyncTime);
        // Before initialize, nothing is cached and the score reads as the default 50.
        QCOMPARE(s.reliabilityScore, 50);
        rig.offline.initialize();
        QVERIFY(rig.offline.forceSyncTime());
        s = rig.offline.getOfflineStats();
        QVERIFY(s.isOnline && s.hasCachedTime);
        QCOMPARE(s.lastSyncTime->toMSecsSinceEpoch(), kStartMs);
        QCOMPARE(s.reliabilityScore, 100);
        rig.connectivity.setOnline(false);
        QVERIFY(!rig.offline.isInternetAvailable());
        QVERIFY(!rig.offline.getOfflineStats().isOnline);
        // Once connectivity is lost, a forced sync fails at once.
        QVERIFY(!rig.offline.forceSyncTime());
    }

    void backgroundSyncWhenNeeded()
    {
        FakeClock clock(kStartMs * 1000);
        InMemoryCredentialStore store;
        store.write(kSettings, QStringLiteral("ntp_servers"), QStringLiteral("ntp.test"));
        FakeNetworkTime ntp(clock);
        FakeConnectivity connectivity(true);
        // backgroundSync is left at its default here, so initialize starts a sync that
        // waitUntilIdle waits for.
        OfflineManager offline(store, clock, ntp, connectivity, {.ntpTimeLimitMs = 100, .monitorIntervalMs = 0});
        offline.initialize();
        offline.waitUntilIdle();
        QCOMPARE(ntp.queried().size(), 1);
        QCOMPARE(offline.getReliabilityScore(), 100);
        // Synced a moment ago with a good score: nothing to do.
        clock.advanceMillis(kHourMs);
        offline.initialize();
        offline.waitUntilIdle();
        QCOMPARE(ntp.queried().size(), 1);
        clock.advanceMillis(1);
        offline.initialize();
        offline.waitUntilIdle();
        QCOMPARE(ntp.queried().size(), 2);
    }

    void monitorSyncsWhenComingOnline()
    {
        FakeClock clock(kStartMs * 1000);
        InMemoryCredentialStore store;
        store.write(kSettings, QStringLiteral("ntp_servers"), QStringLiteral("ntp.test"));
        FakeNetworkTime ntp(clock);
        FakeConnectivity connectivity(false);
        // With a 20 ms monitor interval, connectivity is polled repeatedly. The first poll that
        // finds the network online syncs once.
        OfflineManager offline(store, clock, ntp, connectivity, {.ntpTimeLimitMs = 100, .monitorIntervalMs = 20});
        offline.initialize();
        QVERIFY(!offline.isOnline());
        QTRY_VERIFY(connectivity.checks() >= 3);
        QVERIFY(ntp.queried().isEmpty());
        connectivity.setOnline(true);
        QTRY_VERIFY(offline.isOnline());
        QTRY_COMPARE(offline.getReliabilityScore(), 100);
        QCOMPARE(ntp.queried().size(), 1);
    }

    void scoreUpdatesAreSerialised()
    {
        FakeClock clock(kStartMs * 1000);
        SlowStore store;
        // Four callers each lose 20 for the missing cache: 100 − 4 × 20 = 20.
        store.write(kTime, QStringLiteral("time_reliability_score"), QStringLiteral("100"));
        FakeNetworkTime ntp(clock);
        FakeConnectivity offlineNet(false);
        OfflineManager offline(store, clock, ntp, offlineNet, {.monitorIntervalMs = 0, .backgroundSync = false});
        // Four callers at once, each wanting the cache that is not there: -20 each.
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] { offline.getReliableTime(); });
        for (auto& t : threads)
            t.join();
        QCOMPARE(offline.getReliabilityScore(), 20);
    }

    void profilesAndThresholds()
    {
        // Stored profile text is trimmed and matched without case. Unknown text such as "lenient"
        // and an absent value both fall back to strict.
        QCOMPARE(timeTrustProfileFromStorage(QStringLiteral(" Balanced ")), TimeTrustProfile::balanced);
        QCOMPARE(timeTrustProfileFromStorage(QStringLiteral("lenient")), TimeTrustProfile::strict);
        QCOMPARE(timeTrustProfileFromStorage(std::nullopt), TimeTrustProfile::strict);
        QCOMPARE(timeTrustThresholds(TimeTrustProfile::strict).minReliabilityScore, 70);
        QCOMPARE(timeTrustThresholds(TimeTrustProfile::strict).rollbackToleranceMs, 30000);
        QCOMPARE(timeTrustThresholds(TimeTrustProfile::balanced).minReliabilityScore, 40);
        QCOMPARE(timeTrustThresholds(TimeTrustProfile::balanced).rollbackToleranceMs, 180000);
        InMemoryCredentialStore store;
        // With no profile stored under settings, readTimeTrustProfile gives strict.
        QCOMPARE(readTimeTrustProfile(store), TimeTrustProfile::strict);
        store.write(kSettings, QStringLiteral("time_trust_profile"), QStringLiteral("BALANCED"));
        QCOMPARE(readTimeTrustProfile(store), TimeTrustProfile::balanced);
    }

    void resultAsJson()
    {
        const TrustedTimeResult ok = FakeTrustedTime::trusted(QDateTime::fromMSecsSinceEpoch(kStartMs, Qt::UTC), 100, true);
        // Keys come in a fixed order, the UTC time carries a Z suffix, and the absent error fields
        // are written as null.
        QCOMPARE(QString::fromStdString(ok.toJson().dump()),
                 QStringLiteral(R"({"isTrusted":true,"reliableTimeUsed":"2026-06-09T10:13:20.000Z",)"
                                R"("timeReliabilityScore":100,"syncPerformed":true,"errorKey":null,"errorParams":null})"));
        const TrustedTimeResult low = FakeTrustedTime::refused(QStringLiteral("time_policy_low_reliability"), 30,
                                                               {{QStringLiteral("score"), QStringLiteral("30")}});
        QCOMPARE(QString::fromStdString(low.toJson().dump()),
                 QStringLiteral(R"({"isTrusted":false,"reliableTimeUsed":null,"timeReliabilityScore":30,)"
                                R"("syncPerformed":false,"errorKey":"time_policy_low_reliability","errorParams":{"score":"30"}})"));
        // toError carries the result's error key into a LocalizedError.
        QCOMPARE(low.toError().key(), QStringLiteral("time_policy_low_reliability"));
    }
};

QTEST_GUILESS_MAIN(TestTrustedTime)
#include "tst_trusted_time.moc"
