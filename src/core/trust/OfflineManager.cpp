/*
 * Keeps a trusted wall-clock time by querying NTP servers, caching each accepted answer in the
 * credential store along with the local clock reading and their difference, and keeping a 0–100
 * reliability score in the same store. getReliableTime and forceSyncTime query on the caller's
 * thread, while initialize starts a worker thread that runs queued syncs and, when a monitor
 * interval is set, probes connectivity and syncs when the machine comes back online. Store access
 * happens under the process-wide recursive mutex, so nested score and cache updates stay atomic.
 * The worker's _syncQueued and _busy flags live under _workerMutex and are signalled through
 * _wake, which waitUntilIdle also waits on.
 */
#include "core/trust/OfflineManager.h"

#include "core/codec/IsoTime.h"
#include "core/codec/TimeRange.h"
#include "core/platform/Clock.h"
#include "core/platform/Connectivity.h"
#include "core/platform/CredentialStore.h"
#include "core/text/LocalizedError.h"
#include "core/trust/TrustSettings.h"

#include <chrono>

namespace quillora {
namespace {

namespace keys = trusted_time_keys;

constexpr qint64 kDayMs = 24LL * 3600 * 1000;
constexpr qint64 kHourMs = 3600LL * 1000;
// Score assumed when none is stored or the stored text is not an integer.
constexpr int kDefaultScore = 50;
// A sync from the last hour is skipped only while the score is at least this high.
constexpr int kFreshSyncMinScore = 70;

// Thrown when a stop was requested mid-query, so the worker unwinds without charging the score; it
// is not a LocalizedError, so only catch (...) handlers see it.
struct Stopped {};

// Trims, then requires the whole text to parse: " 42 " gives 42, while "4x" or absent text give
// nullopt.
std::optional<qint64> toInteger(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 v = text->trimmed().toLongLong(&ok);
    return ok ? std::optional(v) : std::nullopt;
}

// A stored time or offset in milliseconds; a value no clock could have
// written counts as absent, so the arithmetic on it cannot overflow.
std::optional<qint64> toMillis(const std::optional<QString>& text)
{
    const std::optional<qint64> v = toInteger(text);
    return v && codec::millisInRange(*v) ? v : std::nullopt;
}

// The cached NTP time is kept as readable local-time text; _getCachedTime parses it back only when
// no usable offset is stored.
QString localIsoText(qint64 ms)
{
    return codec::IsoTime::fromMicros(ms * 1000, false).toIsoString();
}

} // namespace

// One function-local static shared by every OfflineManager. It is recursive because
// _updateReliabilityScore and _cacheTime hold it while _read and _write lock it again.
std::recursive_mutex& trustedTimeStoreMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

OfflineManager::OfflineManager(CredentialStore& store, const Clock& clock, NetworkTime& ntp,
                               Connectivity& connectivity, OfflineManagerOptions options)
    : _store(store), _clock(clock), _ntp(ntp), _connectivity(connectivity), _options(options)
{
}

// request_stop wakes the worker's stop-aware wait and reaches the NTP and connectivity calls
// through the token, so join returns once the current step notices it.
OfflineManager::~OfflineManager()
{
    if (_worker.joinable()) {
        _worker.request_stop();
        _worker.join();
    }
}

std::optional<QString> OfflineManager::_read(const char* key)
{
    std::lock_guard lock(trustedTimeStoreMutex());
    return _store.read(QString::fromLatin1(keys::kNamespace), QString::fromLatin1(key));
}

void OfflineManager::_write(const char* key, const QString& value)
{
    std::lock_guard lock(trustedTimeStoreMutex());
    _store.write(QString::fromLatin1(keys::kNamespace), QString::fromLatin1(key), value);
}

int OfflineManager::_readScore()
{
    std::optional<qint64> stored;
    try {
        stored = toInteger(_read(keys::kReliabilityScore));
    } catch (const LocalizedError&) {
        // An unreadable score counts as the default.
    }
    // Only LocalizedError is absorbed above; a stored value outside 0–100 is clamped, so 140 reads
    // as 100 and -5 as 0.
    return stored ? static_cast<int>(std::clamp<qint64>(*stored, 0, 100)) : kDefaultScore;
}

int OfflineManager::_updateReliabilityScore(int delta)
{
    // Holding the lock across read and write makes the update atomic: a stored 50 with delta -10
    // stores and returns 40, and delta 100 lands on 100 from any clamped score.
    std::lock_guard lock(trustedTimeStoreMutex());
    const int score = std::clamp(_readScore() + delta, 0, 100);
    _write(keys::kReliabilityScore, QString::number(score));
    return score;
}

void OfflineManager::_cacheTime(qint64 ntpMs)
{
    // All three keys are written under one lock, so a reader never mixes one sync's cached time
    // with another's timestamp. Example: ntp 1,000,500 at system 1,000,000 stores offset 500.
    std::lock_guard lock(trustedTimeStoreMutex());
    const qint64 systemMs = _clock.nowMillis();
    _write(keys::kCachedNtpTime, localIsoText(ntpMs));
    _write(keys::kLastSyncTimestamp, QString::number(systemMs));
    _write(keys::kSystemTimeOffset, QString::number(ntpMs - systemMs));
}

// Tries the servers in order and returns the first answer within a day of the local clock. A
// server's error is swallowed unless it came from the last server or a stop was requested, in
// which case it is rethrown; if the loop ends on answers that were too far off, the generic error
// is thrown.
qint64 OfflineManager::_tryMultipleNTPServers(std::stop_token stop)
{
    QList<NetworkEndpoint> servers;
    {
        std::lock_guard lock(trustedTimeStoreMutex());
        servers = readNtpServers(_store);
    }
    // readNtpServers yields an empty list when a stored setting holds no valid entry.
    if (servers.isEmpty())
        throw LocalizedError::io(QStringLiteral("svc_offline_all_ntp_servers_unavailable"));
    for (qsizetype i = 0; i < servers.size(); ++i) {
        try {
            const qint64 ntpMs = _ntp.queryTimeMs(servers[i], _options.ntpTimeLimitMs, stop);
            // A clock a day or more away from ours is more likely a broken or
            // hostile server than a wrong local clock.
            if (std::llabs(ntpMs - _clock.nowMillis()) < kDayMs)
                return ntpMs;
        } catch (const LocalizedError&) {
            if (i + 1 == servers.size() || stop.stop_requested())
                throw;
        }
    }
    throw LocalizedError::io(QStringLiteral("svc_offline_all_ntp_servers_unavailable"));
}

std::optional<qint64> OfflineManager::_syncWithServers(std::stop_token stop)
{
    qint64 ntpMs = 0;
    try {
        ntpMs = _tryMultipleNTPServers(stop);
    } catch (const LocalizedError&) {
        // A query cut short by the end of the program says nothing about the servers.
        if (stop.stop_requested())
            throw Stopped{};
        // A real failure costs 10 points, and the cache is left as it was.
        _updateReliabilityScore(-10);
        return std::nullopt;
    }
    _cacheTime(ntpMs);
    // Adding 100 to a score already clamped to 0–100 always reaches the cap.
    _updateReliabilityScore(100);
    return ntpMs;
}

qint64 OfflineManager::_getNTPTime(std::stop_token stop)
{
    const std::optional<qint64> ntpMs = _syncWithServers(stop);
    // With no accepted answer, the cache is used, and it may fall back to the bare local clock;
    // Stopped passes straight through.
    return ntpMs ? *ntpMs : _getCachedTime();
}

qint64 OfflineManager::_getCachedTime()
{
    std::lock_guard lock(trustedTimeStoreMutex());
    const std::optional<QString> cached = _read(keys::kCachedNtpTime);
    const std::optional<qint64> syncMs = toMillis(_read(keys::kLastSyncTimestamp));
    const std::optional<qint64> offsetMs = toMillis(_read(keys::kSystemTimeOffset));
    const qint64 nowMs = _clock.nowMillis();
    const std::optional<codec::IsoTime> cachedTime = cached ? codec::IsoTime::parse(*cached) : std::nullopt;
    // A cached time and a sync timestamp are both needed, plus either a usable offset or parsable
    // text; missing any of them returns the bare local clock and costs 20 points.
    if (!cached || !syncMs || (!offsetMs && !cachedTime)) {
        _updateReliabilityScore(-20);
        return nowMs;
    }
    // Example: sync at 1,000,000 and now 1,060,000 gives elapsed 60,000. A sync older than a day
    // costs 15 points, but its time is still returned.
    const qint64 elapsed = nowMs - *syncMs;
    if (elapsed > kDayMs)
        _updateReliabilityScore(-15);
    // The clock plus the stored offset equals the cached time plus the time
    // elapsed, without reading the local-time text back, so a change of time
    // zone or the repeated autumn hour cannot move it.
    if (offsetMs)
        return nowMs + *offsetMs;
    // Without an offset, the parsed cached time advanced by the elapsed time gives the same result
    // as long as the text round-trips.
    return cachedTime->microsSinceEpoch() / 1000 + elapsed;
}

void OfflineManager::_syncTimeIfNeeded(std::stop_token stop)
{
    try {
        const std::optional<qint64> lastSync = toMillis(_read(keys::kLastSyncTimestamp));
        // Skips the query when the last sync is at most an hour old and the score is at least 70;
        // otherwise it syncs, updating the cache and score.
        if (lastSync && _clock.nowMillis() - *lastSync <= kHourMs && _readScore() >= kFreshSyncMinScore)
            return;
        if (stop.stop_requested())
            return;
        _getNTPTime(stop);
    } catch (...) {
        // Background work: a failure has already cost its points.
    }
}

void OfflineManager::initialize()
{
    try {
        const bool online = _connectivity.isInternetAvailable();
        // Set before the worker starts so the first monitor tick compares against a real state.
        _isOnline = online;
        _startWorker();
        if (online && _options.backgroundSync) {
            // The flag is set under _workerMutex so the worker's wait predicate cannot miss it
            // between its check and its sleep.
            std::lock_guard lock(_workerMutex);
            _syncQueued = true;
            _wake.notify_all();
        }
    } catch (...) {
        _isOnline = false;
    }
}

void OfflineManager::_startWorker()
{
    std::lock_guard lock(_workerMutex);
    // Starts at most one worker, and none when there is neither a monitor nor a background sync;
    // the lock stops two concurrent initialize calls from both starting one.
    if (_worker.joinable() || (_options.monitorIntervalMs <= 0 && !_options.backgroundSync))
        return;
    _worker = std::jthread([this](std::stop_token stop) { _workerLoop(stop); });
}

void OfflineManager::_workerLoop(std::stop_token stop)
{
    using Steady = std::chrono::steady_clock;
    const bool monitor = _options.monitorIntervalMs > 0;
    // max keeps the duration positive even when monitoring is off and the interval is unused.
    const auto interval = std::chrono::milliseconds(std::max(1, _options.monitorIntervalMs));
    auto nextTick = Steady::now() + interval;
    std::unique_lock lock(_workerMutex);
    while (!stop.stop_requested()) {
        // Both waits return their predicate, so true means a sync was queued, and false means the
        // deadline passed or a stop arrived, which the next check separates.
        const bool woken = monitor ? _wake.wait_until(lock, stop, nextTick, [&] { return _syncQueued; })
                                   : _wake.wait(lock, stop, [&] { return _syncQueued; });
        if (stop.stop_requested())
            break;
        _busy = true;
        if (woken) {
            _syncQueued = false;
            // The mutex is released during the work so callers can queue more syncs or wait
            // meanwhile.
            lock.unlock();
            _syncTimeIfNeeded(stop);
        } else {
            // Advances from the previous deadline rather than from now to keep a fixed cadence; a
            // tick that runs long makes the next wait return at once.
            nextTick += interval;
            lock.unlock();
            bool online = false;
            try {
                online = _connectivity.isInternetAvailable(stop);
            } catch (...) {
            }
            // exchange stores the new state and returns the old one in one atomic step, so only an
            // offline-to-online change triggers a sync.
            const bool wasOnline = _isOnline.exchange(online);
            if (online && !wasOnline)
                _syncTimeIfNeeded(stop);
        }
        lock.lock();
        _busy = false;
        // notify_all, because both waitUntilIdle callers and the worker wait on the same condition
        // variable.
        _wake.notify_all();
    }
}

void OfflineManager::waitUntilIdle()
{
    std::unique_lock lock(_workerMutex);
    if (!_worker.joinable())
        return;
    // Woken by the notify_all that ends each worker step; with no worker, nothing would ever clear
    // _syncQueued, hence the early return.
    _wake.wait(lock, [&] { return !_busy && !_syncQueued; });
}

QDateTime OfflineManager::getReliableTime()
{
    qint64 ms = 0;
    try {
        // A default stop_token can never be stopped, so Stopped cannot arise here; a store error
        // while caching or scoring falls back to the cache path.
        ms = _isOnline ? _getNTPTime({}) : _getCachedTime();
    } catch (const LocalizedError&) {
        ms = _getCachedTime();
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

bool OfflineManager::forceSyncTime()
{
    // Offline returns false without any query.
    return _isOnline && _syncWithServers({}).has_value();
}

int OfflineManager::getReliabilityScore()
{
    return _readScore();
}

OfflineStats OfflineManager::getOfflineStats()
{
    OfflineStats stats;
    stats.isOnline = _isOnline;
    stats.reliabilityScore = _readScore();
    if (const auto syncMs = toMillis(_read(keys::kLastSyncTimestamp)))
        stats.lastSyncTime = QDateTime::fromMSecsSinceEpoch(*syncMs, Qt::UTC);
    // Checks only that the key exists, not that its text parses.
    stats.hasCachedTime = _read(keys::kCachedNtpTime).has_value();
    return stats;
}

bool OfflineManager::isInternetAvailable()
{
    bool online = false;
    try {
        online = _connectivity.isInternetAvailable();
    } catch (...) {
    }
    // Refreshes the flag but does not trigger a sync even on an offline-to-online change.
    _isOnline = online;
    return online;
}

} // namespace quillora
