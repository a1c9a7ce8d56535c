/*
 * Adapts Qt Positioning to PositionSource. QtPositionSource stores only a provider name and its
 * parameters, and each call opens a fresh source and device. It waits in a local event loop for
 * the first valid update, an error or a guard timer, then turns the outcome into a PositionFix or
 * a LocalizedError. An access error is remembered and reported afterward by checkPermission.
 * FixedPositionSource returns its stored fix stamped with the clock's current time.
 */
#include "core/platform/PositionSource.h"

#include "core/platform/Clock.h"
#include "core/text/LocalizedError.h"

#include <QEventLoop>
#include <QFile>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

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
    // Without a 3D coordinate the altitude stays NaN, and a heading that is not finite becomes -1.
    // Accuracy and speed stay NaN when the source does not report them.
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

// A source and the device it reads, destroyed source first.
struct OpenSource {
    // Null for the default and serial sources, which open their own input.
    std::unique_ptr<QIODevice> device;
    std::unique_ptr<QGeoPositionInfoSource> source;
};

// Sockets and logs are read by Qt's NMEA source directly; serial devices go
// through the NMEA plugin, which owns the serial-port handling.
OpenSource openSource(const QString& provider, const QVariantMap& parameters)
{
    OpenSource open;
    // Returns a null source when the socket URL lacks a host or port, when the log file cannot be
    // opened, or when Qt creates no source. Callers treat that as a disabled service.
    if (provider.isEmpty()) {
        open.source.reset(QGeoPositionInfoSource::createDefaultSource(nullptr));
        return open;
    }
    const QString sourceText = parameters.value(QStringLiteral("nmea.source")).toString();
    if (sourceText.startsWith(QLatin1String("socket://"))) {
        const QUrl url(sourceText);
        if (url.host().isEmpty() || url.port() <= 0)
            return open;
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(url.host(), static_cast<quint16>(url.port()), QIODevice::ReadOnly);
        // Real-time mode reports sentences as they arrive from the receiver; the file branch uses
        // simulation mode to replay the log's sentences at the pace of their timestamps.
        auto nmea = std::make_unique<QNmeaPositionInfoSource>(QNmeaPositionInfoSource::RealTimeMode);
        nmea->setDevice(socket.get());
        open.device = std::move(socket);
        open.source = std::move(nmea);
    } else if (sourceText.startsWith(QLatin1String("serial:"))) {
        open.source.reset(QGeoPositionInfoSource::createSource(provider, parameters, nullptr));
    } else {
        const QString path = sourceText.startsWith(QLatin1String("file://")) ? QUrl(sourceText).toLocalFile() : sourceText;
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly))
            return open;
        auto nmea = std::make_unique<QNmeaPositionInfoSource>(QNmeaPositionInfoSource::SimulationMode);
        nmea->setDevice(file.get());
        open.device = std::move(file);
        open.source = std::move(nmea);
    }
    return open;
}

} // namespace

bool QtPositionSource::isLocationServiceEnabled()
{
    // Opens a throwaway source only to ask whether it supports any positioning method; it is
    // closed again on return.
    const OpenSource open = openSource(_provider, _parameters);
    return open.source && open.source->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods;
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
    const OpenSource open = openSource(_provider, _parameters);
    QGeoPositionInfoSource* source = open.source.get();
    if (!source)
        throw LocalizedError::io(QStringLiteral("svc_location_service_disabled"));
    if (_uere)
        if (auto* nmeaSource = qobject_cast<QNmeaPositionInfoSource*>(source))
            nmeaSource->setUserEquivalentRangeError(*_uere);
    source->setPreferredPositioningMethods(accuracy == PositionAccuracy::high
                                               ? QGeoPositionInfoSource::SatellitePositioningMethods
                                               : QGeoPositionInfoSource::AllPositioningMethods);

    QEventLoop loop;
    std::optional<QGeoPositionInfo> received;
    std::optional<QGeoPositionInfoSource::Error> failure;
    // The updates are connected before requestUpdate, so a fix or error reported during that call
    // is still caught. The received and failure checks make only the first result count.
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, &loop,
                     [&](const QGeoPositionInfo& info) {
                         if (!info.isValid() || received)
                             return;
                         received = info;
                         loop.quit();
                     });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, &loop,
                     [&](QGeoPositionInfoSource::Error e) {
                         if (e == QGeoPositionInfoSource::NoError || failure)
                             return;
                         failure = e;
                         loop.quit();
                     });
    if (auto* socket = qobject_cast<QTcpSocket*>(open.device.get()))
        QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError e) {
            if (failure)
                return;
            // A remote close is mapped to ClosedError and reported as a disabled service; any
            // other socket error is reported as unavailable.
            failure = e == QAbstractSocket::RemoteHostClosedError ? QGeoPositionInfoSource::ClosedError
                                                                  : QGeoPositionInfoSource::UnknownSourceError;
            loop.quit();
        });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);

    // A given limit is clamped to at least 1 ms, because 0 asks the source for its own default.
    // Without a limit, 0 is passed on purpose.
    const int limit = timeLimitMs ? std::max(1, *timeLimitMs) : 0;
    source->requestUpdate(limit);
    // A 5000 ms limit gives a 6000 ms guard; with no limit the guard waits 120000 ms.
    guard.start(limit > 0 ? limit + kGuardSlackMs : kUnlimitedGuardMs);
    // Skips the loop when the result already came in during requestUpdate; otherwise exec would
    // wait until the guard fires.
    if (!received && !failure)
        loop.exec();
    source->stopUpdates();

    if (received)
        return toFix(*received, _replay);
    if (failure == QGeoPositionInfoSource::AccessError) {
        _accessDenied = true;
        throw LocalizedError::refused(QStringLiteral("svc_location_permission_denied"));
    }
    if (failure == QGeoPositionInfoSource::ClosedError)
        throw LocalizedError::io(QStringLiteral("svc_location_service_disabled"));
    // No failure and no fix means only the guard fired, which is reported as a time-out like the
    // source's own.
    if (failure == QGeoPositionInfoSource::UpdateTimeoutError || !failure)
        throw LocalizedError::io(QStringLiteral("svc_location_timeout"));
    throw LocalizedError::io(QStringLiteral("svc_location_unavailable"));
}

FixedPositionSource::FixedPositionSource(PositionFix fix, const Clock& clock)
    : _fix(std::move(fix)), _clock(clock)
{
    // Forces the mocked flag on, whatever the given fix says.
    _fix.isMocked = true;
}

PositionFix FixedPositionSource::getCurrentPosition(PositionAccuracy, std::optional<int>)
{
    // Ignores the accuracy and time limit and returns at once with a copy of the fix.
    PositionFix fix = _fix;
    fix.timestamp = _clock.nowUtc();
    return fix;
}

} // namespace quillora
