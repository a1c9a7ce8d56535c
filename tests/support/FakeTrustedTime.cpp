/*
 * Canned time sources. FakeTrustedTime returns whatever result the test last set and logs each
 * profile and forceSync flag, with trusted and refused helpers to build results. FakeNetworkTime
 * answers each server with the shared clock's milliseconds plus a per-host offset, or throws. Both
 * lock a mutex so they can be used from worker threads.
 */
#include "FakeTrustedTime.h"

#include "core/platform/Clock.h"
#include "core/text/LocalizedError.h"

namespace quillora::test {

TrustedTimeResult FakeTrustedTime::getTrustedNow(TimeTrustProfile profile, bool forceSync)
{
    QMutexLocker lock(&_mutex);
    _calls.append({profile, forceSync});
    return _result;
}

void FakeTrustedTime::setResult(TrustedTimeResult result)
{
    QMutexLocker lock(&_mutex);
    _result = std::move(result);
}

QList<std::pair<TimeTrustProfile, bool>> FakeTrustedTime::calls() const
{
    QMutexLocker lock(&_mutex);
    return _calls;
}

TrustedTimeResult FakeTrustedTime::trusted(const QDateTime& time, int score, bool syncPerformed)
{
    TrustedTimeResult r;
    r.isTrusted = true;
    r.reliableTimeUsed = time.toUTC();
    r.timeReliabilityScore = score;
    r.syncPerformed = syncPerformed;
    return r;
}

TrustedTimeResult FakeTrustedTime::refused(const QString& key, int score, L10nParams params)
{
    TrustedTimeResult r;
    r.timeReliabilityScore = score;
    r.errorKey = key;
    // Parameters are stored only when some were given; isTrusted keeps its default.
    if (!params.isEmpty())
        r.errorParams = std::move(params);
    return r;
}

qint64 FakeNetworkTime::queryTimeMs(const NetworkEndpoint& server, int, std::stop_token)
{
    QMutexLocker lock(&_mutex);
    _queried << server;
    // Matched by host alone, so the port is ignored; an entry made by setFailing stays nullopt
    // even when a default exists, and a nullopt default fails every unlisted host.
    const std::optional<qint64> offset = _offsets.value(server.host, _default);
    if (!offset)
        throw LocalizedError::io(QStringLiteral("svc_ntp_no_answer"), {{QStringLiteral("server"), server.toString()}});
    // With the clock at 10,000 ms and an offset of -250 the answer is 9,750; the query was logged
    // before any failure.
    return _clock.nowMillis() + *offset;
}

void FakeNetworkTime::setOffset(const QString& host, qint64 offsetMs)
{
    QMutexLocker lock(&_mutex);
    _offsets.insert(host, offsetMs);
}

void FakeNetworkTime::setFailing(const QString& host)
{
    QMutexLocker lock(&_mutex);
    _offsets.insert(host, std::nullopt);
}

void FakeNetworkTime::setDefaultOffset(std::optional<qint64> offsetMs)
{
    QMutexLocker lock(&_mutex);
    _default = offsetMs;
}

QList<NetworkEndpoint> FakeNetworkTime::queried() const
{
    QMutexLocker lock(&_mutex);
    return _queried;
}

} // namespace quillora::test
