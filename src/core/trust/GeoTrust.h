#pragma once

#include "core/platform/PositionSource.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillora {

class Clock;
class CredentialStore;

enum class GeoTrustProfile { strict, balanced };

struct GeoTrustThresholds {
    double maxAccuracyMeters;
    int maxFixAgeSeconds;
    double maxDriftMeters;
};

// "balanced" (any case, blanks around it) selects balanced; anything else,
// absent included, strict.
GeoTrustProfile geoTrustProfileFromStorage(const std::optional<QString>& text);
QString geoTrustProfileToStorage(GeoTrustProfile profile);
const GeoTrustThresholds& geoTrustThresholds(GeoTrustProfile profile);
// The thresholds of the stored profile; strict when the store cannot be read.
GeoTrustThresholds resolveGeoTrustThresholds(CredentialStore& store);

// What a scored position looks like to the container and capsule code.
struct LocationInfo {
    double latitude = 0.0;
    double longitude = 0.0;
    double accuracy = 0.0;
    QString timestamp;                 // ISO-8601; UTC ends in "Z"
    std::optional<double> altitude;    // only at or above -11 000 m
    std::optional<double> heading;     // only when not negative
    bool isMocked = false;
    int qualityScore = 0;

    // The record's keys in their fixed order; an unknown accuracy is null.
    nlohmann::ordered_json toJson() const;
};

// Scores one fix. Holds no state beyond its clock; every user makes its own.
class EnhancedGeoService {
public:
    explicit EnhancedGeoService(const Clock& clock) : _clock(clock) {}

    LocationInfo getEnhancedLocationInfo(const PositionFix& fix) const;
    int calculateQualityScore(const PositionFix& fix) const;

    // At most 32 bytes; identical to the bytes the container writer stores.
    // Throws LocalizedError("svc_geo_invalid_timestamp") for a timestamp
    // text that does not start with a date and a time.
    static QByteArray createLocationFingerprint(const LocationInfo& info);
    // Equal lengths and at most one tenth of the bytes differing.
    static bool compareFingerprints(const QByteArray& stored, const QByteArray& fresh);

private:
    const Clock& _clock;
};

// ISO-8601 text of a fix time: UTC with milliseconds and "Z", else local
// without a zone.
QString fixTimestampText(const QDateTime& timestamp);
// Whole seconds (truncated) from the fix's timestamp to now; nothing when the
// fix has no valid timestamp.
std::optional<qint64> fixAgeSeconds(const PositionFix& fix, const Clock& clock);

// Single-fix test: not mocked, accuracy (when finite) within the limit, age
// within the limit.
bool isTrustedGeoPosition(const PositionFix& fix, const GeoTrustThresholds& thresholds, const Clock& clock);

struct GeoPoint {
    double latitude = 0.0;
    double longitude = 0.0;
};

// Either a point or an error translation key, never both.
struct GeoAcquireResult {
    std::optional<GeoPoint> point;
    QString errorKey;
};

// The first fix, replaced by a later one of smaller accuracy, or of equal
// accuracy and newer timestamp. `fixes` must not be empty.
const PositionFix& pickBestGeoSample(const QList<PositionFix>& fixes);
// Largest great-circle distance between any two fixes; 0 below two fixes.
double computeMaxGeoDriftMeters(const QList<PositionFix>& fixes);

using PauseFn = std::function<void(int milliseconds)>;

struct GeoAcquireOptions {
    int samples = 3;
    int pauseMs = 350;
    int fixTimeLimitMs = 15000;
    PauseFn pause;  // empty: sleep the calling thread
};

// Three fixes in a row, judged together against the thresholds.
GeoAcquireResult acquireTrustedMobileLocation(PositionSource& source, const GeoTrustThresholds& thresholds,
                                              const Clock& clock, const GeoAcquireOptions& options = {});

} // namespace quillora
