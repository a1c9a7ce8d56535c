/*
 * Tests geographic trust. The quality score of a single fix, the LocationInfo JSON record and its
 * truncated fingerprint, fuzzy fingerprint comparison, the strict and balanced threshold profiles
 * and how they are read from settings, distance functions, and the three-sample acquisition that
 * combines permission handling, per-sample checks, best-sample choice and drift. Every
 * time-dependent check runs against a FakeClock set to kNow, so fix ages are exact. Acquisition is
 * driven by a scripted FakePositionSource and a pause callback, so no real waiting happens.
 */
#include "support/FakePosition.h"
#include "support/Fakes.h"

#include "core/platform/CredentialStore.h"
#include "core/trust/GeoDistance.h"
#include "core/trust/GeoTrust.h"
#include "core/trust/TrustSettings.h"

#include <QtTest>

#include <cmath>

using namespace quillora;
using namespace quillora::test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// A fixed UTC instant, so the timestamp in the JSON record and every fix age are deterministic.
const QDateTime kNow = QDateTime(QDate(2026, 5, 1), QTime(13, 45, 30), Qt::UTC);

// Builds a fix at one fixed point whose timestamp is ageMs before kNow. A negative age therefore
// gives a timestamp in the future.
PositionFix fixAt(double accuracy, qint64 ageMs, double altitude, double speed, bool mocked)
{
    PositionFix f;
    f.latitude = 48.1173;
    f.longitude = 11.5167;
    f.accuracy = accuracy;
    f.timestamp = kNow.addMSecs(-ageMs);
    f.altitude = altitude;
    f.speed = speed;
    f.isMocked = mocked;
    return f;
}

// A store whose every read throws, used to show that threshold resolution falls back instead of
// propagating the error.
class CountedFailingStore final : public CredentialStore {
public:
    std::optional<QString> read(const QString&, const QString&) override { throw std::runtime_error("locked"); }
    void write(const QString&, const QString&, const QString&) override {}
    void remove(const QString&, const QString&) override {}
    QStringList keys(const QString&) override { return {}; }
    bool encryptedAtRest() const override { return true; }
};

} // namespace

class TestGeoTrust : public QObject {
    Q_OBJECT

private slots:
    void qualityScore_data()
    {
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<double>("altitude");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("mocked");
        QTest::addColumn<int>("score");
        QTest::newRow("accurate fresh real with altitude") << 5.0 << 0LL << 100.0 << 0.0 << false << 100;
        // Accuracy up to 10 m keeps the full 100, and 10.5 m already drops to 90.
        QTest::newRow("accuracy exactly 10 starts at 100") << 10.0 << 0LL << kNaN << 0.0 << false << 100;
        QTest::newRow("accuracy 10.5 starts at 90") << 10.5 << 0LL << kNaN << 0.0 << false << 90;
        // 60 m at 15 s with altitude scores 65 and clamps nothing; 120 m at 61 s, mocked and
        // without altitude, is clamped at 0, never negative.
        QTest::newRow("60 m 15 s old with altitude") << 60.0 << 15000LL << 10.0 << 0.0 << false << 65;
        QTest::newRow("120 m 61 s mocked no altitude clamps") << 120.0 << 61000LL << kNaN << 0.0 << true << 0;
        // The two 20 m rows show the altitude bonus is 5 points (95 against 90) and applies down
        // to -11000 m inclusive.
        QTest::newRow("altitude -11000 gets the bonus") << 20.0 << 0LL << -11000.0 << 0.0 << false << 95;
        QTest::newRow("altitude -11001 does not") << 20.0 << 0LL << -11001.0 << 0.0 << false << 90;
        // Age is truncated to whole seconds before it is penalised, so 10.9 s is treated like 10 s
        // and costs nothing. 11 s costs 10 points and 31 s costs 30.
        QTest::newRow("age 10.9 s truncates to 10") << 5.0 << 10900LL << kNaN << 0.0 << false << 100;
        QTest::newRow("age 11 s") << 5.0 << 11000LL << kNaN << 0.0 << false << 90;
        QTest::newRow("age 31 s") << 5.0 << 31000LL << kNaN << 0.0 << false << 70;
        QTest::newRow("future timestamp costs nothing") << 5.0 << -120000LL << kNaN << 0.0 << false << 100;
        // Speed above 50 m/s costs 15 points; exactly 50 costs nothing.
        QTest::newRow("fast") << 5.0 << 0LL << kNaN << 50.1 << false << 85;
        QTest::newRow("50 m/s is not fast") << 5.0 << 0LL << kNaN << 50.0 << false << 100;
        // NaN accuracy or speed is not penalised.
        QTest::newRow("unknown accuracy and speed cost nothing") << kNaN << 0LL << kNaN << kNaN << false << 100;
        // A mocked fix that is otherwise perfect, with altitude, scores only 55.
        QTest::newRow("mocked otherwise perfect") << 5.0 << 0LL << 1.0 << 0.0 << true << 55;
        QTest::newRow("101 m") << 101.0 << 0LL << kNaN << 0.0 << false << 40;
    }
    void qualityScore()
    {
        QFETCH(double, accuracy);
        QFETCH(qint64, ageMs);
        QFETCH(double, altitude);
        QFETCH(double, speed);
        QFETCH(bool, mocked);
        QFETCH(int, score);
        FakeClock clock;
        clock.setUtc(kNow);
        EnhancedGeoService geo(clock);
        QCOMPARE(geo.calculateQualityScore(fixAt(accuracy, ageMs, altitude, speed, mocked)), score);
    }

    void locationInfoRecord()
    {
        FakeClock clock;
        clock.setUtc(kNow);
        EnhancedGeoService geo(clock);
        // 8 m accuracy at 2 s with an altitude of -11000 m keeps the full score. A heading of 0.0
        // is a real value and is kept in the JSON.
        PositionFix f = fixAt(8.0, 2000, -11000.0, 0.0, false);
        f.heading = 0.0;
        const LocationInfo withAll = geo.getEnhancedLocationInfo(f);
        // The record is compared as exact JSON text, so field order, the fractional ".0" on whole
        // numbers and the millisecond UTC timestamp ending in Z are all fixed. The timestamp is
        // kNow minus the 2 s age.
        QCOMPARE(QString::fromStdString(withAll.toJson().dump()),
                 QStringLiteral(R"({"latitude":48.1173,"longitude":11.5167,"accuracy":8.0,)"
                                R"("timestamp":"2026-05-01T13:45:28.000Z","altitude":-11000.0,"heading":0.0,)"
                                R"("isMocked":false,"qualityScore":100})"));
        // An altitude below -11000 m and a negative heading are both dropped from the record, and
        // a dropped altitude leaves no key in the JSON.
        f.altitude = -11001.0;
        f.heading = -1.0;
        const LocationInfo bare = geo.getEnhancedLocationInfo(f);
        QVERIFY(!bare.altitude && !bare.heading);
        QCOMPARE(bare.qualityScore, 100);
        QVERIFY(!bare.toJson().contains("altitude"));
    }

    void fingerprint()
    {
        LocationInfo info;
        info.latitude = 10;
        info.longitude = -0.5;
        info.accuracy = 5;
        info.qualityScore = 95;
        // Fields are joined with '|', and the result is cut to 32 bytes. For example,
        // "10.0|-0.5|5.0|95|" is 17 bytes, leaving 15 bytes of the timestamp: "2024-05-01T13:4".
        info.timestamp = QStringLiteral("2024-05-01T13:45:59.999+02:00");
        // The minute as written, no zone conversion, cut to 32 bytes.
        QCOMPARE(EnhancedGeoService::createLocationFingerprint(info),
                 QByteArray("10.0|-0.5|5.0|95|2024-05-01T13:4"));
        info.latitude = 1.5;
        info.longitude = 2.25;
        info.accuracy = 3;
        info.qualityScore = 7;
        info.timestamp = QStringLiteral("2024-05-01T13:45:12.345Z");
        QCOMPARE(EnhancedGeoService::createLocationFingerprint(info), QByteArray("1.5|2.25|3.0|7|2024-05-01T13:45:"));
        // A set altitude is inserted before the timestamp. Its "1.0|" takes 4 more bytes, so only
        // "2024-05-01T13" of the timestamp fits.
        info.altitude = 1.0;
        QCOMPARE(EnhancedGeoService::createLocationFingerprint(info), QByteArray("1.5|2.25|3.0|7|1.0|2024-05-01T13"));
        // A timestamp that does not parse makes the fingerprint throw rather than return a partial
        // value.
        info.timestamp = QStringLiteral("yesterday");
        QVERIFY_THROWS_EXCEPTION(LocalizedError, EnhancedGeoService::createLocationFingerprint(info));
    }

    void compareFingerprints_data()
    {
        QTest::addColumn<int>("storedLength");
        QTest::addColumn<int>("freshLength");
        QTest::addColumn<int>("differing");
        QTest::addColumn<bool>("match");
        QTest::newRow("identical") << 32 << 32 << 0 << true;
        // A 32-byte fingerprint tolerates 3 differing bytes but not 4. Different lengths never
        // match. At 10 bytes one difference is allowed; at 9 none is.
        QTest::newRow("3 of 32 differ") << 32 << 32 << 3 << true;
        QTest::newRow("4 of 32 differ") << 32 << 32 << 4 << false;
        QTest::newRow("31 against 32") << 31 << 32 << 0 << false;
        QTest::newRow("1 of 10 differs") << 10 << 10 << 1 << true;
        QTest::newRow("1 of 9 differs") << 9 << 9 << 1 << false;
    }
    void compareFingerprints()
    {
        QFETCH(int, storedLength);
        QFETCH(int, freshLength);
        QFETCH(int, differing);
        QFETCH(bool, match);
        const QByteArray stored(storedLength, 'a');
        QByteArray fresh(freshLength, 'a');
        // Changes every second byte from position 0, so the differing bytes are spread out and
        // stay within the shortest length used (9).
        for (int i = 0; i < differing; ++i)
            fresh[i * 2] = 'b';
        QCOMPARE(EnhancedGeoService::compareFingerprints(stored, fresh), match);
    }

    void profileFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("balanced");
        // The stored text is trimmed and compared without regard to case. Anything other than
        // "balanced", including empty text or no value at all, gives strict.
        QTest::newRow("Balanced with blanks") << QStringLiteral("  Balanced \t") << true;
        QTest::newRow("balanced") << QStringLiteral("balanced") << true;
        QTest::newRow("strict") << QStringLiteral("strict") << false;
        QTest::newRow("other word") << QStringLiteral("relaxed") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void profileFromText()
    {
        QFETCH(QString, text);
        QFETCH(bool, balanced);
        QCOMPARE(geoTrustProfileFromStorage(text) == GeoTrustProfile::balanced, balanced);
        QCOMPARE(geoTrustProfileFromStorage(std::nullopt), GeoTrustProfile::strict);
    }

    void resolvedThresholds()
    {
        InMemoryCredentialStore store;
        // With nothing stored the strict profile applies, with its 50 m accuracy limit.
        QCOMPARE(resolveGeoTrustThresholds(store).maxAccuracyMeters, 50.0);
        store.write(QStringLiteral("settings"), QStringLiteral("geo_trust_profile"), QStringLiteral(" BALANCED"));
        const GeoTrustThresholds balanced = resolveGeoTrustThresholds(store);
        QCOMPARE(balanced.maxAccuracyMeters, 120.0);
        QCOMPARE(balanced.maxFixAgeSeconds, 30);
        QCOMPARE(balanced.maxDriftMeters, 700.0);
        CountedFailingStore broken;
        // A store whose read throws still yields thresholds: the strict 20 s fix age.
        QCOMPARE(resolveGeoTrustThresholds(broken).maxFixAgeSeconds, 20);
    }

    void singleFixTrust_data()
    {
        QTest::addColumn<bool>("balanced");
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("mocked");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("strict 50 m 20 s") << false << 50.0 << 20000LL << false << true;
        // Limits are inclusive and age is truncated, so 20.9 s passes the strict 20 s limit.
        QTest::newRow("strict 50 m 20.9 s") << false << 50.0 << 20900LL << false << true;
        QTest::newRow("strict 50.1 m") << false << 50.1 << 0LL << false << false;
        QTest::newRow("strict 21 s") << false << 5.0 << 21000LL << false << false;
        QTest::newRow("strict mocked") << false << 5.0 << 0LL << true << false;
        // Unknown (NaN) or infinite accuracy is not rejected by the accuracy limit; a mocked fix
        // always is.
        QTest::newRow("strict unknown accuracy passes") << false << kNaN << 0LL << false << true;
        QTest::newRow("strict infinite accuracy passes") << false << qInf() << 0LL << false << true;
        QTest::newRow("balanced 120 m 30 s") << true << 120.0 << 30000LL << false << true;
        QTest::newRow("balanced 120.1 m") << true << 120.1 << 0LL << false << false;
        QTest::newRow("balanced 31 s") << true << 5.0 << 31000LL << false << false;
    }
    void singleFixTrust()
    {
        QFETCH(bool, balanced);
        QFETCH(double, accuracy);
        QFETCH(qint64, ageMs);
        QFETCH(bool, mocked);
        QFETCH(bool, trusted);
        FakeClock clock;
        clock.setUtc(kNow);
        const auto& t = geoTrustThresholds(balanced ? GeoTrustProfile::balanced : GeoTrustProfile::strict);
        QCOMPARE(isTrustedGeoPosition(fixAt(accuracy, ageMs, kNaN, 0, mocked), t, clock), trusted);
    }

    void pickBestAndDrift()
    {
        // The first two fixes share 10 m accuracy, so the newer second one wins. The third is
        // newer than the first but at 12 m is worse, so it never replaces the best.
        const QList<PositionFix> fixes{makeFix(0, 0, kNow.addSecs(-2), 10), makeFix(0, 0.001, kNow, 10),
                                       makeFix(0, 0.002, kNow.addSecs(-1), 12)};
        // Equal accuracy: the newer wins; a worse one never replaces.
        QCOMPARE(pickBestGeoSample(fixes).longitude, 0.001);
        QCOMPARE(pickBestGeoSample({makeFix(0, 0, kNow, 20), makeFix(0, 1, kNow, 5)}).longitude, 1.0);
        QCOMPARE(computeMaxGeoDriftMeters({fixes.first()}), 0.0);
        // Drift is the largest distance between any two samples, here longitude 0 to 0.002. A
        // single sample drifts 0.
        QCOMPARE(computeMaxGeoDriftMeters(fixes), greatCircleDistanceMeters(0, 0, 0, 0.002));
    }

    void distances()
    {
        // One degree of longitude on the equator of the 6 378 137 m sphere.
        QCOMPARE(greatCircleDistanceMeters(0, 0, 0, 1), 6378137.0 * M_PI / 180.0);
        QCOMPARE(greatCircleDistanceMeters(52.5, 13.4, 52.5, 13.4), 0.0);
        // Vincenty's own example: Flinders Peak to Buninyong, 54 972.271 m.
        const double lat1 = -(37 + 57 / 60.0 + 3.72030 / 3600.0), lon1 = 144 + 25 / 60.0 + 29.52440 / 3600.0;
        const double lat2 = -(37 + 39 / 60.0 + 10.15610 / 3600.0), lon2 = 143 + 55 / 60.0 + 35.38390 / 3600.0;
        // The ellipsoidal distance is rounded to whole metres, so Vincenty's 54 972.271 m comes
        // back as 54972.
        QCOMPARE(geodesicDistanceMeters(lat1, lon1, lat2, lon2), std::optional<double>(54972.0));
        QCOMPARE(geodesicDistanceMeters(0, 0, 0, 1), std::optional<double>(111319.0));
        QCOMPARE(geodesicDistanceMeters(10, 10, 10, 10), std::optional<double>(0.0));
        // Nearly antipodal: the iteration does not settle; that counts as outside.
        QVERIFY(!geodesicDistanceMeters(0, 0, 0.5, 179.7));
        QVERIFY(!isWithinGeodesicRadius(0, 0, 0.5, 179.7, 1e9));
        QVERIFY(!geodesicDistanceMeters(kNaN, 0, 0, 0));
        // 0.001 degrees of longitude at the equator is about 111.3 m, so it lies within 112 m but
        // not within 110 m.
        QVERIFY(isWithinGeodesicRadius(0, 0, 0, 0.001, 112));
        QVERIFY(!isWithinGeodesicRadius(0, 0, 0, 0.001, 110));
    }

    // The three-sample acquisition, one row per branch.
    void acquisition_data()
    {
        QTest::addColumn<bool>("serviceOn");
        QTest::addColumn<int>("permission");       // LocationPermission before asking
        QTest::addColumn<int>("afterRequest");     // and after asking once
        QTest::addColumn<QString>("script");       // per attempt: g good, f failure, m mocked, w wide, o old, d drifted
        QTest::addColumn<bool>("balanced");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        const int denied = int(LocationPermission::denied);
        const int deniedAlways = int(LocationPermission::deniedForever);
        const int granted = int(LocationPermission::whileInUse);
        QTest::newRow("service off") << false << granted << granted << QStringLiteral("ggg") << false << QStringLiteral("error_location") << 0;
        QTest::newRow("denied then granted") << true << denied << granted << QStringLiteral("ggg") << false << QStringLiteral("") << 3;
        QTest::newRow("denied twice") << true << denied << denied << QStringLiteral("ggg") << false << QStringLiteral("error_permission_required") << 0;
        QTest::newRow("denied for ever") << true << deniedAlways << granted << QStringLiteral("ggg") << false << QStringLiteral("error_permission_required") << 0;
        QTest::newRow("first fails") << true << granted << granted << QStringLiteral("fgg") << false << QStringLiteral("capsule_geo_confirm_failed") << 1;
        QTest::newRow("only the first arrives") << true << granted << granted << QStringLiteral("gff") << false << QStringLiteral("") << 3;
        QTest::newRow("one mocked") << true << granted << granted << QStringLiteral("ggm") << false << QStringLiteral("svc_geo_spoofing_detected") << 3;
        QTest::newRow("best too wide strict") << true << granted << granted << QStringLiteral("www") << false << QStringLiteral("svc_geo_quality_low") << 3;
        QTest::newRow("best too wide passes balanced") << true << granted << granted << QStringLiteral("www") << true << QStringLiteral("") << 3;
        QTest::newRow("best too old") << true << granted << granted << QStringLiteral("ooo") << false << QStringLiteral("svc_geo_quality_low") << 3;
        QTest::newRow("drift over strict") << true << granted << granted << QStringLiteral("ggd") << false << QStringLiteral("svc_geo_spoofing_detected") << 3;
        QTest::newRow("drift within balanced") << true << granted << granted << QStringLiteral("ggd") << true << QStringLiteral("") << 3;
    }
    void acquisition()
    {
        QFETCH(bool, serviceOn);
        QFETCH(int, permission);
        QFETCH(int, afterRequest);
        QFETCH(QString, script);
        QFETCH(bool, balanced);
        QFETCH(QString, error);
        QFETCH(int, requests);
        FakeClock clock;
        clock.setUtc(kNow);
        FakePositionSource source;
        source.serviceEnabled = serviceOn;
        source.permission = LocationPermission(permission);
        source.permissionAfterRequest = LocationPermission(afterRequest);
        // Turns the script into queued source results. The continue inside the switch continues
        // the for loop, so 'f' queues only a failure and no fix.
        for (QChar c : script) {
            PositionFix f = makeFix(48.0, 11.0, kNow, 8.0);
            switch (c.toLatin1()) {
            case 'f': source.enqueueFailure(); continue;
            case 'm': f.isMocked = true; break;
            // 100 m breaks the strict 50 m limit but not the balanced 120 m one. 25 s is older
            // than the strict 20 s limit.
            case 'w': f.accuracy = 100.0; break;
            case 'o': f.timestamp = kNow.addSecs(-25); break;
            // The drifted sample is given 9 m so the 8 m good fixes remain best: the result point
            // stays at 11.0 while the drift decides.
            case 'd': f.longitude += 0.0065; f.accuracy = 9.0; break; // about 480 m east
            default: break;
            }
            source.enqueue(f);
        }
        QList<int> pauses;
        GeoAcquireOptions options;
        // Records the requested pauses instead of sleeping. Three requests must pause 350 ms
        // twice, once between each pair.
        options.pause = [&](int ms) { pauses << ms; };
        const auto& t = geoTrustThresholds(balanced ? GeoTrustProfile::balanced : GeoTrustProfile::strict);
        const GeoAcquireResult r = acquireTrustedMobileLocation(source, t, clock, options);
        // A point is returned exactly when no error key is set, and in every passing row it is the
        // good fix at 48, 11.
        QCOMPARE(r.errorKey, error);
        QCOMPARE(r.point.has_value(), error.isEmpty());
        if (r.point) {
            QCOMPARE(r.point->latitude, 48.0);
            QCOMPARE(r.point->longitude, 11.0);
        }
        // Service off, or permission not obtained, makes no position request at all. A failed
        // first attempt stops after one request, but later failures are tolerated: "gff" succeeds
        // on the first sample.
        QCOMPARE(source.requests().size(), requests);
        for (const auto& req : source.requests()) {
            QCOMPARE(req.accuracy, PositionAccuracy::high);
            // Every request asks for high accuracy with a 15 s limit.
            QCOMPARE(req.timeLimitMs, std::optional<int>(15000));
        }
        if (requests == 3)
            QCOMPARE(pauses, (QList<int>{350, 350}));
        // Permission is requested only when it starts as denied; deniedForever is never asked
        // again.
        QCOMPARE(source.permissionRequests(), permission == int(LocationPermission::denied) ? 1 : 0);
    }

    void acquisitionSwallowsUnexpectedFailures()
    {
        class Throwing final : public PositionSource {
        public:
            // The failure comes from the very first step, the service check, yet it surfaces only
            // as capsule_geo_confirm_failed.
            bool isLocationServiceEnabled() override { throw std::runtime_error("bus gone"); }
            LocationPermission checkPermission() override { return LocationPermission::whileInUse; }
            LocationPermission requestPermission() override { return LocationPermission::whileInUse; }
            PositionFix getCurrentPosition(PositionAccuracy, std::optional<int>) override { return {}; }
        } source;
        FakeClock clock;
        QCOMPARE(acquireTrustedMobileLocation(source, geoTrustThresholds(GeoTrustProfile::strict), clock).errorKey,
                 QStringLiteral("capsule_geo_confirm_failed"));
    }

    void fixedSourceIsMocked()
    {
        FakeClock clock;
        clock.setUtc(kNow);
        // Whatever fix it is given, the fixed source reports it as mocked with the clock's current
        // time, keeping the coordinates.
        FixedPositionSource fixed(makeFix(1, 2, kNow.addDays(-3)), clock);
        const PositionFix f = fixed.getCurrentPosition(PositionAccuracy::high, 15000);
        QVERIFY(f.isMocked);
        QCOMPARE(f.timestamp, kNow);
        QCOMPARE(f.latitude, 1.0);
    }
};

QTEST_GUILESS_MAIN(TestGeoTrust)
#include "tst_geo_trust.moc"
