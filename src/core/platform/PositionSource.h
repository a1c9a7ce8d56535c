#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>

namespace quillora {

// One position fix as the platform reports it. Unknown numbers are NaN;
// a heading below zero means "none".
struct PositionFix {
    double latitude = 0.0;
    double longitude = 0.0;
    QDateTime timestamp;
    double accuracy = std::numeric_limits<double>::quiet_NaN();
    double altitude = std::numeric_limits<double>::quiet_NaN();
    double heading = -1.0;
    double speed = std::numeric_limits<double>::quiet_NaN();
    // True for every source that is not a real receiver: replayed logs,
    // fixed or hand-entered positions.
    bool isMocked = false;
};

enum class LocationPermission { denied, deniedForever, whileInUse, always };
enum class PositionAccuracy { high, medium };

inline bool isPermissionGranted(LocationPermission p)
{
    return p == LocationPermission::whileInUse || p == LocationPermission::always;
}

// The platform geolocation service. Calls block the calling thread (any
// thread) until a fix arrives or the time limit runs out.
class PositionSource {
public:
    virtual ~PositionSource() = default;
    virtual bool isLocationServiceEnabled() = 0;
    virtual LocationPermission checkPermission() = 0;
    virtual LocationPermission requestPermission() = 0;
    // Throws LocalizedError: "svc_location_service_disabled",
    // "svc_location_permission_denied", "svc_location_timeout" or
    // "svc_location_unavailable". Without a time limit the source's own
    // default applies.
    virtual PositionFix getCurrentPosition(PositionAccuracy accuracy,
                                           std::optional<int> timeLimitMs) = 0;
};

// Qt Positioning: the default source (GeoClue on Linux) or the NMEA source.
class QtPositionSource final : public PositionSource {
public:
    // The desktop's default provider.
    QtPositionSource();
    // NMEA from "serial:/dev/ttyUSB0", "socket://host:port" or a log file
    // path (replayed, hence reported as mocked). `uereMeters` turns HDOP into
    // an accuracy radius; without it NMEA fixes have an unknown accuracy.
    static std::unique_ptr<QtPositionSource> nmea(const QString& source,
                                                  std::optional<double> uereMeters = std::nullopt);

    bool isLocationServiceEnabled() override;
    LocationPermission checkPermission() override;
    LocationPermission requestPermission() override;
    PositionFix getCurrentPosition(PositionAccuracy accuracy, std::optional<int> timeLimitMs) override;

private:
    QString _provider;  // empty: the default source
    QVariantMap _parameters;
    bool _replay = false;
    std::optional<double> _uere;
    std::atomic<bool> _accessDenied{false};
};

class Clock;

// A position typed in or configured by hand: always reported as mocked and
// stamped with the time it is asked for.
class FixedPositionSource final : public PositionSource {
public:
    FixedPositionSource(PositionFix fix, const Clock& clock);
    bool isLocationServiceEnabled() override { return true; }
    LocationPermission checkPermission() override { return LocationPermission::whileInUse; }
    LocationPermission requestPermission() override { return LocationPermission::whileInUse; }
    PositionFix getCurrentPosition(PositionAccuracy, std::optional<int>) override;

private:
    PositionFix _fix;
    const Clock& _clock;
};

} // namespace quillora
