/*
 * A scripted position source: tests queue fixes or failure keys, and each getCurrentPosition call
 * takes the next entry in order while logging the accuracy and time limit it was given. A mutex
 * guards the queue and the logs so the code under test may call from another thread. makeFix
 * builds a complete fix to enqueue.
 */
#include "FakePosition.h"

#include "core/text/LocalizedError.h"

namespace quillora::test {

LocationPermission FakePositionSource::requestPermission()
{
    QMutexLocker lock(&_mutex);
    ++_permissionRequests;
    // A request always overwrites permission, so later checkPermission calls see
    // permissionAfterRequest.
    permission = permissionAfterRequest;
    return permission;
}

PositionFix FakePositionSource::getCurrentPosition(PositionAccuracy accuracy, std::optional<int> timeLimitMs)
{
    QMutexLocker lock(&_mutex);
    // Logged before the queue is read, so timeouts and failures also appear in requests().
    _requests.append({accuracy, timeLimitMs});
    if (_queue.isEmpty())
        throw LocalizedError::io(QStringLiteral("svc_location_timeout"));
    const auto next = _queue.takeFirst();
    // A queued key is thrown: the permission-denied key as a Refused error, any other key as Io.
    if (const auto* key = std::get_if<QString>(&next))
        throw LocalizedError(*key == QLatin1String("svc_location_permission_denied") ? ErrorCategory::Refused
                                                                                     : ErrorCategory::Io,
                             *key);
    return std::get<PositionFix>(next);
}

void FakePositionSource::enqueue(const PositionFix& fix)
{
    QMutexLocker lock(&_mutex);
    _queue.append(fix);
}

void FakePositionSource::enqueueFailure(const QString& key)
{
    QMutexLocker lock(&_mutex);
    _queue.append(key);
}

QList<FakePositionSource::Request> FakePositionSource::requests() const
{
    QMutexLocker lock(&_mutex);
    return _requests;
}

int FakePositionSource::permissionRequests() const
{
    QMutexLocker lock(&_mutex);
    return _permissionRequests;
}

PositionFix makeFix(double latitude, double longitude, const QDateTime& time, double accuracy)
{
    PositionFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    // Stored in UTC whatever the time zone of the argument.
    fix.timestamp = time.toUTC();
    fix.accuracy = accuracy;
    fix.altitude = 120.0;
    fix.speed = 0.0;
    return fix;
}

} // namespace quillora::test
