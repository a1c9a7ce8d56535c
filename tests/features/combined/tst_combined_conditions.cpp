// The condition table: every envelope set, opened in `and` and `or`, with
// each condition met or not, gives either the plaintext or the key of the
// first condition that failed. Boundaries of the window, the radius and the
// signature's age follow.

#include "CombinedTestKit.h"

#include "core/trust/GeoDistance.h"

#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// One bit per condition: password, images, geolocation, time. A set is the OR of the conditions a
// container is locked with, and a `met` mask uses the same bits for the inputs that satisfy them.
constexpr int P = 1, I = 2, G = 4, T = 8;
// Each single condition, password with time, and all four. initTestCase encrypts one container per
// set.
const int kSets[] = {P, I, G, T, P | T, P | I | G | T};

const double kTargetLat = 55.7558;
const double kTargetLon = 37.6176;

// Letters always come out in the order P, I, G, T, so P | T (9) is named "PT" whichever way the
// mask was built.
QString setName(int set)
{
    QString name;
    if (set & P)
        name += u'P';
    if (set & I)
        name += u'I';
    if (set & G)
        name += u'G';
    if (set & T)
        name += u'T';
    return name;
}

// The key `and` reports for the first unmet condition, in the reader's order.
QString andKey(int set, int met)
{
    // The order in which `and` checks conditions. The first one in the set that is not met gives
    // the key. For set P|I|G|T with met = G (4), P is checked first and unmet, so the result is
    // "error_wrong_password". An empty key means every condition was met.
    const std::pair<int, const char*> order[] = {
        {P, "error_wrong_password"}, {I, "capsule_images_invalid"}, {G, "capsule_geo_not_met"}, {T, "capsule_time_not_met"}};
    for (const auto& [c, key] : order) {
        if ((set & c) && !(met & c))
            return QString::fromLatin1(key);
    }
    return QString();
}

} // namespace

// Every slot shares one world, so the trusted time left by one row carries into the next. Each
// slot therefore sets the time it needs, and signatureAge builds its own world before moving the
// clock.
class TestCombinedConditions : public QObject {
    Q_OBJECT

    CombinedWorld _w;
    // 3000 bytes of pattern with seed 3. The reference that every opening table row compares
    // against.
    QByteArray _plain = patternBytes(3000, 3);
    // Maps each set mask from kSets to the container encrypted with it.
    QHash<int, QString> _containers;
    QStringList _images;
    // Same count and same sizes as _images (2000 and 2001 bytes) but other seeds, so only the
    // content differs and the count check still passes.
    QStringList _otherImages;
    // The window runs from 2027-01-10 12:00 UTC to two days later and is filled in by
    // initTestCase.
    QDateTime _start;
    QDateTime _end;

    // Fills in only the conditions in the set. The geographic radius is 100 m around the target.
    CombinedEncryptionOptions optionsFor(int set)
    {
        CombinedEncryptionOptions o;
        if (set & P)
            o.password = kStrongPassword;
        if (set & I)
            o.imagePaths = _images;
        if (set & G) {
            o.targetLatitude = kTargetLat;
            o.targetLongitude = kTargetLon;
            o.radiusMeters = 100.0;
        }
        if (set & T) {
            // The times are written as local time. The kit sets the zone to UTC before main, so
            // the local text matches the UTC instants used for the trusted clock.
            o.scheduledTime = codec::IsoTime::fromDateTime(_start.toLocalTime());
            o.endTime = codec::IsoTime::fromDateTime(_end.toLocalTime());
        }
        return o;
    }

    // Inputs that meet (or miss) each condition of the set.
    CombinedDecryptionRequest requestFor(DecryptionMode mode, int met)
    {
        // The wrong password is long and mixed enough to pass the length check, so it fails as
        // wrong rather than too short.
        CombinedDecryptionRequest r = request(mode, (met & P) ? kStrongPassword : QStringLiteral("Wrong#Pass42"));
        r.imagePaths = (met & I) ? _images : _otherImages;
        // A missed position is one degree of latitude north of the target, roughly 111 km, far
        // outside the 100 m radius.
        r.latitude = (met & G) ? kTargetLat : kTargetLat + 1.0;
        r.longitude = kTargetLon;
        // One hour after the start is well inside the two-day window. One hour before the start is
        // outside it.
        _w.setTrustedNow((met & T) ? _start.addSecs(3600) : _start.addSecs(-3600));
        return r;
    }

private slots:
    void initTestCase()
    {
        _start = QDateTime(QDate(2027, 1, 10), QTime(12, 0), Qt::UTC);
        _end = _start.addDays(2);
        for (int i = 0; i < 2; ++i) {
            // Seed i against seed 10 + i keeps each pair the same size but different in content.
            _images << _w.source(QStringLiteral("img%1.png").arg(i), pngBytes(2000 + i, i));
            _otherImages << _w.source(QStringLiteral("other%1.png").arg(i), pngBytes(2000 + i, 10 + i));
        }
        const QString source = _w.source(QStringLiteral("plain.txt"), _plain);
        for (int set : kSets)
            _containers.insert(set, _w.encrypt(source, optionsFor(set)));
    }

    // For each set, every met mask that is a subset of the set becomes one `and` row and one `or`
    // row. Masks with bits outside the set are skipped. P|T (9) gives met 0, 1, 8 and 9, and the
    // six sets give 28 masks, so 56 rows.
    void table_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("met");
        QTest::addColumn<QString>("key");
        for (int set : kSets) {
            for (int met = 0; met <= 15; ++met) {
                if (met & ~set)
                    continue;
                // For example "PT met=P". A mask of 0 is spelled "none".
                const QString row = setName(set) + QStringLiteral(" met=") + (met ? setName(met) : QStringLiteral("none"));
                QTest::addRow("and %s", qPrintable(row)) << set << int(DecryptionMode::and_) << met << andKey(set, met);
                // `or` opens when any condition is met, so only met = 0 expects
                // capsule_no_conditions_met.
                QTest::addRow("or %s", qPrintable(row))
                    << set << int(DecryptionMode::or_) << met
                    << (met ? QString() : QStringLiteral("capsule_no_conditions_met"));
            }
        }
    }

    void table()
    {
        QFETCH(int, set);
        QFETCH(int, mode);
        QFETCH(int, met);
        QFETCH(QString, key);
        // requestFor also moves the shared trusted clock, so the request has to be built before
        // decrypting.
        const CombinedDecryptionRequest r = requestFor(DecryptionMode(mode), met);
        DecryptedFileData data;
        // errorKey yields an empty key when nothing is thrown. data is assigned only when decrypt
        // returns.
        QCOMPARE(errorKey([&] { data = _w.decrypt(_containers.value(set), r); }), key);
        if (key.isEmpty()) {
            QCOMPARE(data.data, _plain);
            QCOMPARE(data.fileExtension, QStringLiteral(".txt"));
        }
    }

    // Missing or unusable inputs: refused in `and`, passed over in `or`.
    void missingInputs_data()
    {
        // Each row gives a set, a mode, a password (or "-"), how many correct images to offer, and
        // whether trusted time falls inside the window.
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("password");  // "-" for none
        QTest::addColumn<int>("images");        // how many of the right images
        QTest::addColumn<bool>("timeMet");
        QTest::addColumn<QString>("key");
        // No password at all gives error_password_required. The 7-character "Ab#4567" gives
        // error_password_too_short, both in `and`.
        QTest::newRow("and no password") << int(P) << 0 << "-" << 0 << false << "error_password_required";
        QTest::newRow("and short password") << int(P) << 0 << "Ab#4567" << 0 << false << "error_password_too_short";
        // In `or` a missing or too-short password is passed over, and the met time condition opens
        // the file.
        QTest::newRow("or no password, time met") << int(P | T) << 1 << "-" << 0 << true << "";
        QTest::newRow("or short password, time met") << int(P | T) << 1 << "Ab#4567" << 0 << true << "";
        QTest::newRow("or no password, time not met") << int(P | T) << 1 << "-" << 0 << false
                                                      << "capsule_no_conditions_met";
        // With no images offered, `and` on an image-only set expects capsule_no_conditions_met,
        // not the capsule_images_invalid that the table gives for wrong images.
        QTest::newRow("and no images offered") << int(I) << 0 << "-" << 0 << false << "capsule_no_conditions_met";
        QTest::newRow("and image count off") << int(I) << 0 << "-" << 1 << false << "error_image_count_mismatch";
        // One image against two stored is refused in `or` as well. A count mismatch is not passed
        // over the way a missing password is.
        QTest::newRow("or image count off") << int(I) << 1 << "-" << 1 << false << "error_image_count_mismatch";
        // With all four conditions, the correct password and the time met but no images, the
        // expected key is capsule_all_conditions_required.
        QTest::newRow("and all four, no images") << int(P | I | G | T) << 0 << kStrongPassword << 0 << true
                                                 << "capsule_all_conditions_required";
    }

    void missingInputs()
    {
        QFETCH(int, set);
        QFETCH(int, mode);
        QFETCH(QString, password);
        QFETCH(int, images);
        QFETCH(bool, timeMet);
        QFETCH(QString, key);
        CombinedDecryptionRequest r =
            request(DecryptionMode(mode), password == QLatin1String("-") ? std::nullopt : std::optional(password));
        // mid(0, n) offers the first n correct images in stored order, so 0 offers none.
        r.imagePaths = _images.mid(0, images);
        r.latitude = kTargetLat;
        r.longitude = kTargetLon;
        // Sixty seconds either side of the start: inside the window, or before it opens.
        _w.setTrustedNow(timeMet ? _start.addSecs(60) : _start.addSecs(-60));
        QCOMPARE(errorKey([&] { _w.decrypt(_containers.value(set), r); }), key);
    }

    // Four images offered against two stored. The error's parameters carry both counts as strings.
    void imageCountMismatchNamesBothNumbers()
    {
        CombinedDecryptionRequest r = request(DecryptionMode::or_);
        r.imagePaths = _images + _otherImages;  // four offered, two stored
        try {
            _w.decrypt(_containers.value(I), r);
            QFAIL("opened");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("error_image_count_mismatch"));
            QCOMPARE(e.params(), (L10nParams{{"expected", "2"}, {"actual", "4"}}));
        }
    }

    // The same two correct images swapped do not open, so the stored order is part of the key.
    void imagesInAnotherOrderDoNotOpen()
    {
        CombinedDecryptionRequest r = request(DecryptionMode::and_);
        r.imagePaths = {_images[1], _images[0]};
        QCOMPARE(errorKey([&] { _w.decrypt(_containers.value(I), r); }), QStringLiteral("capsule_images_invalid"));
    }

    // The trusted clock failing skips the time envelope in `or` and ends `and`.
    void trustedTimeFailure()
    {
        // A refused result with a key and a score of 40. `and` passes the key through with the
        // score as its "score" parameter.
        _w.trustedTime.setResult(FakeTrustedTime::refused(QStringLiteral("time_policy_low_reliability"), 40));
        try {
            _w.decrypt(_containers.value(P | T), request(DecryptionMode::and_, kStrongPassword));
            QFAIL("opened");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("time_policy_low_reliability"));
            QCOMPARE(e.params(), (L10nParams{{"score", "40"}}));
        }
        // In `or` the time envelope is skipped and the correct password opens the container.
        QCOMPARE(_w.decrypt(_containers.value(P | T), request(DecryptionMode::or_, kStrongPassword)).data, _plain);
        // A refusal with an empty key is reported by `and` as time_policy_sync_failed. In `or` a
        // time-only set has nothing left to try.
        _w.trustedTime.setResult(FakeTrustedTime::refused(QString()));
        QCOMPARE(errorKey([&] { _w.decrypt(_containers.value(T), request(DecryptionMode::and_)); }),
                 QStringLiteral("time_policy_sync_failed"));
        QCOMPARE(errorKey([&] { _w.decrypt(_containers.value(T), request(DecryptionMode::or_)); }),
                 QStringLiteral("capsule_no_conditions_met"));
    }

    // `or` stops at the first envelope that opens: later conditions are not asked.
    void orStopsAtFirstOpenedEnvelope()
    {
        // Counts trusted-time queries before opening. The correct password opens the container in
        // `or`, and the count must not grow.
        const int before = int(_w.trustedTime.calls().size());
        QCOMPARE(_w.decrypt(_containers.value(P | T), request(DecryptionMode::or_, kStrongPassword)).data, _plain);
        QCOMPARE(int(_w.trustedTime.calls().size()), before);
    }

    // A position that cannot be had skips the envelope in `or`, ends `and`.
    void positionFailure()
    {
        // Each queued failure answers only the next position request, so one is queued for every
        // decryption.
        _w.position.enqueueFailure(QStringLiteral("svc_location_timeout"));
        QCOMPARE(errorKey([&] { _w.decrypt(_containers.value(G), request(DecryptionMode::and_)); }),
                 QStringLiteral("svc_location_timeout"));
        _w.position.enqueueFailure(QStringLiteral("svc_location_timeout"));
        QCOMPARE(errorKey([&] { _w.decrypt(_containers.value(G), request(DecryptionMode::or_)); }),
                 QStringLiteral("capsule_no_conditions_met"));
        // The device position is used when no manual one is given.
        _w.position.enqueue(makeFix(kTargetLat, kTargetLon, _w.clock.nowUtc()));
        // The request carries no latitude, so the queued fix at the target is the position that is
        // checked.
        QCOMPARE(_w.decrypt(_containers.value(G), request(DecryptionMode::and_)).data, _plain);
    }

    // Trusted time equal to the start or the end is outside the window.
    void windowBoundaries_data()
    {
        QTest::addColumn<qint64>("offsetMs");  // from the start
        QTest::addColumn<bool>("opens");
        // Two days, that is 172,800,000 ms.
        const qint64 length = _start.msecsTo(_end);
        // Both ends of the window are excluded. Only offsets strictly between 0 and length open.
        QTest::newRow("at start") << qint64(0) << false;
        QTest::newRow("1 ms after start") << qint64(1) << true;
        QTest::newRow("1 ms before end") << length - 1 << true;
        QTest::newRow("at end") << length << false;
        QTest::newRow("after end") << length + 1 << false;
    }

    void windowBoundaries()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(bool, opens);
        // Only the trusted time moves. The time-only container and its window stay fixed.
        _w.setTrustedNow(_start.addMSecs(offsetMs));
        QCOMPARE(errorKey([&] { _w.decrypt(_containers.value(T), request(DecryptionMode::and_)); }),
                 opens ? QString() : QStringLiteral("capsule_time_not_met"));
    }

    // The radius is inclusive, to the metre.
    void radiusBoundary_data()
    {
        QTest::addColumn<double>("radiusDelta");
        QTest::addColumn<bool>("opens");
        // The radius is set relative to the measured distance. Equal still opens, and one metre
        // short does not.
        QTest::newRow("radius = distance") << 0.0 << true;
        QTest::newRow("radius = distance + 1 m") << 1.0 << true;
        QTest::newRow("radius = distance - 1 m") << -1.0 << false;
    }

    void radiusBoundary()
    {
        QFETCH(double, radiusDelta);
        QFETCH(bool, opens);
        // 0.002 degrees of latitude north of the target, roughly 220 m away.
        const double hereLat = kTargetLat + 0.002;
        // Dereferences the optional, so this row needs the distance function to return a value for
        // these points.
        const double distance = *geodesicDistanceMeters(hereLat, kTargetLon, kTargetLat, kTargetLon);
        CombinedEncryptionOptions o;
        o.targetLatitude = kTargetLat;
        o.targetLongitude = kTargetLon;
        o.radiusMeters = distance + radiusDelta;
        // A fresh container per row, because the radius is fixed when the file is written.
        const QString path = _w.encrypt(_w.source(QStringLiteral("r.bin"), _plain), o);
        CombinedDecryptionRequest r = request(DecryptionMode::and_);
        r.latitude = hereLat;
        r.longitude = kTargetLon;
        QCOMPARE(errorKey([&] { _w.decrypt(path, r); }), opens ? QString() : QStringLiteral("capsule_geo_not_met"));
    }

    // A military signature is good for 30 days after signing.
    void signatureAge_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("opens");
        QTest::newRow("29 days") << 29 << true;
        QTest::newRow("31 days") << 31 << false;
    }

    // Its own world keeps the shared _w clock unchanged while this slot moves the clock forward.
    void signatureAge()
    {
        QFETCH(int, days);
        QFETCH(bool, opens);
        CombinedWorld w;
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        o.militaryGrade = true;
        const QString path = w.encrypt(w.source(QStringLiteral("m.pdf"), _plain), o);
        // Moves only the plain clock, by days × 86,400,000 ms; 29 days is 2,505,600,000 ms. The
        // trusted time stays where the world's constructor set it.
        w.clock.advanceMillis(qint64(days) * 86400 * 1000);
        DecryptedFileData data;
        QCOMPARE(errorKey([&] { data = w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)); }),
                 opens ? QString() : QStringLiteral("error_signature_invalid"));
        if (opens)
            QCOMPARE(data.data, _plain);
    }
};

QTEST_GUILESS_MAIN(TestCombinedConditions)
#include "tst_combined_conditions.moc"
