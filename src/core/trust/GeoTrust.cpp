/*
 * Judges position fixes for trust. It scores a single fix and turns it into a LocationInfo record
 * with a short text fingerprint that can be compared with a stored one. For acquisition it takes
 * several fixes in a row and rejects a set that is mocked, stale, inaccurate or scattered.
 * Thresholds come from a strict or balanced profile read from the credential store.
 * acquireTrustedMobileLocation wraps the internal acquire so that any exception becomes the
 * "capsule_geo_confirm_failed" key.
 */
#include "core/trust/GeoTrust.h"

#include "core/codec/DoubleText.h"
#include "core/codec/IsoTime.h"
#include "core/platform/Clock.h"
#include "core/text/LocalizedError.h"
#include "core/trust/ProfileText.h"
#include "core/trust/GeoDistance.h"
#include "core/trust/TrustSettings.h"

#include <QRegularExpression>
#include <QThread>

#include <cmath>

namespace quillora {
namespace {

// Field order is maximum accuracy (m), maximum fix age (s), maximum drift (m): strict allows 50 m,
// 20 s and 250 m; balanced allows 120 m, 30 s and 700 m.
constexpr GeoTrustThresholds kStrictGeo{50.0, 20, 250.0};
constexpr GeoTrustThresholds kBalancedGeo{120.0, 30, 700.0};
// Altitudes below the deepest ocean floor are the platforms' "no altitude".
constexpr double kLowestAltitudeMeters = -11000.0;
// The joined fingerprint text is cut to this many UTF-8 bytes, so later parts only count while the
// earlier ones are short.
constexpr qsizetype kFingerprintBytes = 32;

// An unknown accuracy still has a text in the fingerprint.
QString fingerprintNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return codec::formatDoubleText(value);
}

} // namespace

GeoTrustProfile geoTrustProfileFromStorage(const std::optional<QString>& text)
{
    return isBalancedProfileText(text) ? GeoTrustProfile::balanced : GeoTrustProfile::strict;
}

QString geoTrustProfileToStorage(GeoTrustProfile profile)
{
    return profileText(profile == GeoTrustProfile::balanced);
}

// Returns a reference to one of the two constants, valid for the whole run.
const GeoTrustThresholds& geoTrustThresholds(GeoTrustProfile profile)
{
    return profile == GeoTrustProfile::balanced ? kBalancedGeo : kStrictGeo;
}

GeoTrustThresholds resolveGeoTrustThresholds(CredentialStore& store)
{
    return geoTrustThresholds(readGeoTrustProfile(store));
}

QString fixTimestampText(const QDateTime& timestamp)
{
    return timestamp.isValid() ? codec::IsoTime::fromDateTime(timestamp).toIsoString() : QString();
}

std::optional<qint64> fixAgeSeconds(const PositionFix& fix, const Clock& clock)
{
    if (!fix.timestamp.isValid())
        return std::nullopt;
    // A timestamp ahead of the clock gives a negative age, e.g. 1500 ms ahead gives −1.
    return (clock.nowMillis() - fix.timestamp.toMSecsSinceEpoch()) / 1000; // truncates towards zero
}

// Penalties add up and the total is clamped to 0..100. Example: accuracy 60 m, age 35 s, a usable
// altitude, not mocked, slow: 90 − 20 − 10 − 20 + 5 = 45. A perfect fix with altitude reaches 105
// and is clamped to 100.
int EnhancedGeoService::calculateQualityScore(const PositionFix& fix) const
{
    // Comparisons with NaN are false, so an unknown value never costs points.
    int score = fix.accuracy > 10.0 ? 90 : 100;
    if (fix.accuracy > 50.0)
        score -= 20;
    if (fix.accuracy > 100.0)
        score -= 30;
    if (const auto age = fixAgeSeconds(fix, _clock)) {
        if (*age > 10)
            score -= 10;
        if (*age > 30)
            score -= 20;
        if (*age > 60)
            score -= 30;
    }
    // A NaN altitude fails this comparison, so it gets no bonus, just like one below the floor.
    if (fix.altitude >= kLowestAltitudeMeters)
        score += 5;
    if (fix.speed > 50.0)
        score -= 15;
    if (fix.isMocked)
        score -= 50;
    return std::clamp(score, 0, 100);
}

LocationInfo EnhancedGeoService::getEnhancedLocationInfo(const PositionFix& fix) const
{
    LocationInfo info;
    info.latitude = fix.latitude;
    info.longitude = fix.longitude;
    info.accuracy = fix.accuracy;
    info.timestamp = fixTimestampText(fix.timestamp);
    // Same altitude rule as the score, so the presence of info.altitude matches the +5 bonus.
    if (fix.altitude >= kLowestAltitudeMeters)
        info.altitude = fix.altitude;
    if (fix.heading >= 0.0)
        info.heading = fix.heading;
    info.isMocked = fix.isMocked;
    info.qualityScore = calculateQualityScore(fix);
    return info;
}

nlohmann::ordered_json LocationInfo::toJson() const
{
    // Only accuracy is filtered; latitude and longitude are written as they are.
    auto number = [](double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(); };
    nlohmann::ordered_json j;
    j["latitude"] = latitude;
    j["longitude"] = longitude;
    j["accuracy"] = number(accuracy);
    j["timestamp"] = timestamp.toStdString();
    if (altitude)
        j["altitude"] = *altitude;
    if (heading)
        j["heading"] = *heading;
    j["isMocked"] = isMocked;
    j["qualityScore"] = qualityScore;
    return j;
}

// Parts are joined with '|' in a fixed order: latitude, longitude, accuracy, score, then altitude
// and heading when present, then the timestamp's minute.
QByteArray EnhancedGeoService::createLocationFingerprint(const LocationInfo& info)
{
    QStringList parts{fingerprintNumber(info.latitude), fingerprintNumber(info.longitude),
                      fingerprintNumber(info.accuracy), QString::number(info.qualityScore)};
    if (info.altitude)
        parts << fingerprintNumber(*info.altitude);
    if (info.heading)
        parts << fingerprintNumber(*info.heading);
    // The minute as written in the text, whatever its zone.
    static const QRegularExpression minute(QStringLiteral(R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})[T ](\d{2}):?(\d{2}))"));
    const auto m = minute.match(info.timestamp);
    if (!m.hasMatch())
        throw LocalizedError::damaged(QStringLiteral("svc_geo_invalid_timestamp"));
    // Date, hour and minute are rewritten with zero seconds and milliseconds, and any zone is
    // dropped. Two fixes in the same written minute share this part; the colon between hour and
    // minute may be missing in the input but is always written here.
    parts << QStringLiteral("%1-%2-%3T%4:%5:00.000")
                 .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5));
    return parts.join(QLatin1Char('|')).toUtf8().left(kFingerprintBytes);
}

// Compares bytes at equal positions. With 32 bytes, up to 3 may differ (3 × 10 = 30 ≤ 32) but 4
// may not (40 > 32); two empty arrays match.
bool EnhancedGeoService::compareFingerprints(const QByteArray& stored, const QByteArray& fresh)
{
    if (stored.size() != fresh.size())
        return false;
    qsizetype differing = 0;
    for (qsizetype i = 0; i < stored.size(); ++i)
        if (stored[i] != fresh[i])
            ++differing;
    return differing * 10 <= stored.size();
}

bool isTrustedGeoPosition(const PositionFix& fix, const GeoTrustThresholds& thresholds, const Clock& clock)
{
    if (fix.isMocked)
        return false;
    // A NaN or infinite accuracy skips this limit, but a missing timestamp still fails below.
    if (std::isfinite(fix.accuracy) && fix.accuracy > thresholds.maxAccuracyMeters)
        return false;
    const auto age = fixAgeSeconds(fix, clock);
    return age && *age <= thresholds.maxFixAgeSeconds;
}

const PositionFix& pickBestGeoSample(const QList<PositionFix>& fixes)
{
    const PositionFix* best = &fixes.front();
    for (qsizetype i = 1; i < fixes.size(); ++i) {
        const PositionFix& f = fixes[i];
        if (f.accuracy < best->accuracy || (f.accuracy == best->accuracy && f.timestamp > best->timestamp))
            best = &f;
    }
    return *best;
}

// Checks every pair, so n fixes give n(n−1)/2 haversine distances, e.g. 3 for 3 fixes.
double computeMaxGeoDriftMeters(const QList<PositionFix>& fixes)
{
    double drift = 0.0;
    for (qsizetype i = 0; i < fixes.size(); ++i)
        for (qsizetype j = i + 1; j < fixes.size(); ++j)
            drift = std::max(drift, greatCircleDistanceMeters(fixes[i].latitude, fixes[i].longitude,
                                                              fixes[j].latitude, fixes[j].longitude));
    return drift;
}

namespace {

GeoAcquireResult failure(const char* key)
{
    return {std::nullopt, QString::fromLatin1(key)};
}

GeoAcquireResult acquire(PositionSource& source, const GeoTrustThresholds& thresholds, const Clock& clock,
                         const GeoAcquireOptions& options)
{
    if (!source.isLocationServiceEnabled())
        return failure("error_location");
    // A request is made only when the answer is plain denied; any other state that is not granted
    // fails without asking.
    LocationPermission permission = source.checkPermission();
    if (permission == LocationPermission::denied)
        permission = source.requestPermission();
    if (!isPermissionGranted(permission))
        return failure("error_permission_required");

    QList<PositionFix> fixes;
    // Only a failure before the first success aborts; after that, a failed fix is skipped and
    // sampling continues. Other exception types reach the outer wrapper.
    for (int i = 0; i < options.samples; ++i) {
        try {
            fixes.append(source.getCurrentPosition(PositionAccuracy::high, options.fixTimeLimitMs));
        } catch (const LocalizedError&) {
            if (fixes.isEmpty())
                return failure("capsule_geo_confirm_failed");
        }
        // No pause follows the last sample, so the defaults pause twice for 350 ms.
        if (i + 1 < options.samples) {
            if (options.pause)
                options.pause(options.pauseMs);
            else
                QThread::msleep(static_cast<unsigned long>(options.pauseMs));
        }
    }

    // One mocked sample rejects the whole set, even when the best sample is real.
    for (const PositionFix& f : fixes)
        if (f.isMocked)
            return failure("svc_geo_spoofing_detected");
    const PositionFix& best = pickBestGeoSample(fixes);
    const auto age = fixAgeSeconds(best, clock);
    // Accuracy and age are judged on the best sample only.
    if ((std::isfinite(best.accuracy) && best.accuracy > thresholds.maxAccuracyMeters)
        || !age || *age > thresholds.maxFixAgeSeconds)
        return failure("svc_geo_quality_low");
    // Drift is judged over all samples and reported with the same key as mocking.
    if (computeMaxGeoDriftMeters(fixes) > thresholds.maxDriftMeters)
        return failure("svc_geo_spoofing_detected");
    return {GeoPoint{best.latitude, best.longitude}, {}};
}

} // namespace

GeoAcquireResult acquireTrustedMobileLocation(PositionSource& source, const GeoTrustThresholds& thresholds,
                                              const Clock& clock, const GeoAcquireOptions& options)
{
    // Exceptions from the source, the pause function or anything else become the generic failure
    // key.
    try {
        return acquire(source, thresholds, clock, options);
    } catch (...) {
        return failure("capsule_geo_confirm_failed");
    }
}

} // namespace quillora
