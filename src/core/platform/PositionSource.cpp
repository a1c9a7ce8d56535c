#include "core/platform/PositionSource.h"

#include "core/platform/Clock.h"
#include "core/text/LocalizedError.h"

#include <QEventLoop>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>
#include <QTimer>

#include <cmath>

namespace quillora {
namespace {

// Extra wait beyond the source's own limit, in case a plugin never reports
// its time-out.
constexpr int kGuardSlackMs = 1000;
// The wait when the caller gives no limit and the source chooses its own.
constexpr int kUnlimitedGuardMs = 120000;

PositionFix toFix(const QGeoPositionInfo& info, bool mocked)
{
    PositionFix fix;
    const QGeoCoordinate c = info.coordinate();
    fix.latitude = c.latitude();
    fix.longitude = c.longitude();
    fix.altitude = c.type() == QGeoCoordinate::Coordinate3D ? c.altitude()
                                                            : std::numeric_limits<double>::quiet_NaN();
    fix.timestamp = info.timestamp().toUTC();
    if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
        fix.accuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
    if (info.hasAttribute(QGeoPositionInfo::Direction)) {
        const double d = info.attribute(QGeoPositionInfo::Direction);
        fix.heading = std::isfinite(d) ? d : -1.0;
    }
    if (info.hasAttribute(QGeoPositionInfo::GroundSpeed))
        fix.speed = info.attribute(QGeoPositionInfo::GroundSpeed);
    fix.isMocked = mocked;
    return fix;
}

} // namespace

QtPositionSource::QtPositionSource() = default;

std::unique_ptr<QtPositionSource> QtPositionSource::nmea(const QString& source, std::optional<double> uereMeters)
{
    auto s = std::make_unique<QtPositionSource>();
    s->_provider = QStringLiteral("nmea");
    s->_parameters.insert(QStringLiteral("nmea.source"), source);
    // Anything that is not a live stream from a receiver is a replay.
    s->_replay = !source.startsWith(QLatin1String("serial:")) && !source.startsWith(QLatin1String("socket://"));
    s->_uere = uereMeters;
    return s;
}

namespace {
std::unique_ptr<QGeoPositionInfoSource> createSource(const QString& provider, const QVariantMap& parameters)
{
    if (provider.isEmpty())
        return std::unique_ptr<QGeoPositionInfoSource>(QGeoPositionInfoSource::createDefaultSource(nullptr));
    return std::unique_ptr<QGeoPositionInfoSource>(
        QGeoPositionInfoSource::createSource(provider, parameters, nullptr));
}
} // namespace

bool QtPositionSource::isLocationServiceEnabled()
{
    const auto source = createSource(_provider, _parameters);
    return source && source->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods;
}

LocationPermission QtPositionSource::checkPermission()
{
    // Linux has no permission prompt of its own; a refusal shows up as an
    // access error of the provider, after which asking again is pointless.
    return _accessDenied ? LocationPermission::deniedForever : LocationPermission::whileInUse;
}

LocationPermission QtPositionSource::requestPermission()
{
    return checkPermission();
}

PositionFix QtPositionSource::getCurrentPosition(PositionAccuracy accuracy, std::optional<int> timeLimitMs)
{
    const auto source = createSource(_provider, _parameters);
    if (!source)
        throw LocalizedError(QStringLiteral("svc_location_service_disabled"));
    if (_uere)
        if (auto* nmeaSource = qobject_cast<QNmeaPositionInfoSource*>(source.get()))
            nmeaSource->setUserEquivalentRangeError(*_uere);
    source->setPreferredPositioningMethods(accuracy == PositionAccuracy::high
                                               ? QGeoPositionInfoSource::SatellitePositioningMethods
                                               : QGeoPositionInfoSource::AllPositioningMethods);

    QEventLoop loop;
    std::optional<QGeoPositionInfo> received;
    std::optional<QGeoPositionInfoSource::Error> failure;
    QObject::connect(source.get(), &QGeoPositionInfoSource::positionUpdated, &loop,
                     [&](const QGeoPositionInfo& info) {
                         if (!info.isValid() || received)
                             return;
                         received = info;
                         loop.quit();
                     });
    QObject::connect(source.get(), &QGeoPositionInfoSource::errorOccurred, &loop,
                     [&](QGeoPositionInfoSource::Error e) {
                         if (e == QGeoPositionInfoSource::NoError || failure)
                             return;
                         failure = e;
                         loop.quit();
                     });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);

    const int limit = timeLimitMs ? std::max(1, *timeLimitMs) : 0;
    source->requestUpdate(limit);
    guard.start(limit > 0 ? limit + kGuardSlackMs : kUnlimitedGuardMs);
    if (!received && !failure)
        loop.exec();
    source->stopUpdates();

    if (received)
        return toFix(*received, _replay);
    if (failure == QGeoPositionInfoSource::AccessError) {
        _accessDenied = true;
        throw LocalizedError(QStringLiteral("svc_location_permission_denied"));
    }
    if (failure == QGeoPositionInfoSource::ClosedError)
        throw LocalizedError(QStringLiteral("svc_location_service_disabled"));
    if (failure == QGeoPositionInfoSource::UpdateTimeoutError || !failure)
        throw LocalizedError(QStringLiteral("svc_location_timeout"));
    throw LocalizedError(QStringLiteral("svc_location_unavailable"));
}

FixedPositionSource::FixedPositionSource(PositionFix fix, const Clock& clock)
    : _fix(std::move(fix)), _clock(clock)
{
    _fix.isMocked = true;
}

PositionFix FixedPositionSource::getCurrentPosition(PositionAccuracy, std::optional<int>)
{
    PositionFix fix = _fix;
    fix.timestamp = _clock.nowUtc();
    return fix;
}

} // namespace quillora
