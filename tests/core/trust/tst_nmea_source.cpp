#include "support/FakePositionNmeaServer.h"
#include "support/Fakes.h"

#include "core/platform/PositionSource.h"
#include "core/text/LocalizedError.h"
#include "core/trust/GeoTrust.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;

class TestNmeaSource : public QObject {
    Q_OBJECT

private slots:
    // The Qt NMEA source reading a receiver that streams over TCP on 127.0.0.1.
    void fixFromLoopbackReceiver()
    {
        FakePositionNmeaServer receiver({.latitude = 48.1173, .longitude = -11.5167, .altitude = 545.4, .hdop = 1.0,
                                         .speedKnots = 10.0, .course = 84.4});
        // The second argument is the UERE that the accuracy check below relies on: 2 × HDOP 1.0 ×
        // 5.0 = 10.0 metres.
        const auto source = QtPositionSource::nmea(receiver.source(), 5.0);
        // Two seconds of slack, so a timestamp taken just before this line still passes the check
        // below.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
        const PositionFix fix = source->getCurrentPosition(PositionAccuracy::high, 10000);
        QVERIFY(std::abs(fix.latitude - 48.1173) < 1e-6);
        QVERIFY(std::abs(fix.longitude + 11.5167) < 1e-6);
        QCOMPARE(fix.altitude, 545.4);
        QVERIFY(!fix.isMocked); // a live receiver
        QCOMPARE(fix.accuracy, 10.0); // Qt reports 2 x HDOP x UERE
        // 10 knots is 10 × 1852 m / 3600 s, about 5.144 m/s, checked to within a millimetre per
        // second.
        QVERIFY(std::abs(fix.speed - 10.0 * 1852.0 / 3600.0) < 1e-3);
        QVERIFY(std::abs(fix.heading - 84.4) < 1e-9);
        QVERIFY(fix.timestamp >= before);
        QCOMPARE(fix.timestamp.timeSpec(), Qt::UTC);
        QVERIFY(receiver.connections() >= 1);

        // Scored and judged like any other fix.
        SystemClock clock;
        const LocationInfo info = EnhancedGeoService(clock).getEnhancedLocationInfo(fix);
        QCOMPARE(info.qualityScore, 100);
        QVERIFY(info.altitude);
        QVERIFY(isTrustedGeoPosition(fix, geoTrustThresholds(GeoTrustProfile::strict), clock));
    }

    void silentReceiverTimesOut()
    {
        FakePositionNmeaServer receiver({}, 100, true);
        const auto source = QtPositionSource::nmea(receiver.source());
        try {
            // A 300 ms limit keeps the timeout case short, and reaching the next line means a fix
            // arrived.
            source->getCurrentPosition(PositionAccuracy::high, 300);
            QFAIL("a fix arrived");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_location_timeout"));
        }
    }

    void replayedLogIsMocked()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("track.nmea"));
        QFile log(path);
        QVERIFY(log.open(QIODevice::WriteOnly));
        const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
        // Three sentence sets one second apart, all at the same position.
        for (int i = 0; i < 3; ++i)
            log.write(FakePositionNmeaServer::sentencesFor({.latitude = -33.5, .longitude = 151.25}, t.addSecs(i)));
        log.close();
        const auto source = QtPositionSource::nmea(path);
        const PositionFix fix = source->getCurrentPosition(PositionAccuracy::high, 10000);
        QVERIFY(fix.isMocked);
        QCOMPARE(fix.latitude, -33.5);
        QCOMPARE(fix.longitude, 151.25);
        // No UERE is passed for a file source, so accuracy is NaN and must be tested with isnan,
        // not compared.
        QVERIFY(std::isnan(fix.accuracy)); // no UERE given: unknown
        FakeClock clock;
        clock.setUtc(t);
        // The clock is set to the log's own start time, yet the mocked fix with unknown accuracy
        // is still not trusted under balanced.
        QVERIFY(!isTrustedGeoPosition(fix, geoTrustThresholds(GeoTrustProfile::balanced), clock));
    }
};

QTEST_GUILESS_MAIN(TestNmeaSource)
#include "tst_nmea_source.moc"
