#pragma once

#include "core/platform/NetworkTime.h"

#include <QDateTime>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace quillora {

class Clock;
class Connectivity;
class CredentialStore;

struct OfflineStats {
    bool isOnline = false;
    int reliabilityScore = 0;
    std::optional<QDateTime> lastSyncTime;  // UTC
    bool hasCachedTime = false;
};

struct OfflineManagerOptions {
    int ntpTimeLimitMs = 5000;       // per server
    int monitorIntervalMs = 30000;   // 0: no connectivity monitor
    bool backgroundSync = true;      // initialize() starts a sync-if-needed when online
};

// Keys of the trusted clock's own namespace in the credential store; a reset
// of the settings never clears them.
namespace trusted_time_keys {
inline constexpr const char* kNamespace = "trusted_time";
inline constexpr const char* kReliabilityScore = "time_reliability_score";
inline constexpr const char* kCachedNtpTime = "cached_ntp_time";
inline constexpr const char* kLastSyncTimestamp = "last_sync_timestamp";
inline constexpr const char* kSystemTimeOffset = "system_time_offset";
inline constexpr const char* kLastSystemMs = "time_trust_last_system_ms";
inline constexpr const char* kLastTrustedMs = "time_trust_last_trusted_ms";
} // namespace trusted_time_keys

// Online state, NTP queries, the cached NTP answer and the persistent
// reliability score. Every call blocks; any thread may call. Score changes
// are read-modify-write and go one at a time.
class OfflineManager {
public:
    OfflineManager(CredentialStore& store, const Clock& clock, NetworkTime& ntp, Connectivity& connectivity,
                   OfflineManagerOptions options = {});
    ~OfflineManager();
    OfflineManager(const OfflineManager&) = delete;
    OfflineManager& operator=(const OfflineManager&) = delete;

    // Checks connectivity, starts the monitor once, and when online queues a
    // background sync-if-needed. Never throws; a failure leaves it offline.
    void initialize();
    // Never fails for want of a network: falls back to the cache or the clock.
    QDateTime getReliableTime();
    // True when an NTP answer was accepted now.
    bool forceSyncTime();
    OfflineStats getOfflineStats();
    int getReliabilityScore();
    bool isInternetAvailable();
    bool isOnline() const { return _isOnline.load(); }
    // Blocks until no background sync or monitor tick is running or queued.
    void waitUntilIdle();

private:
    qint64 _tryMultipleNTPServers(std::stop_token stop);
    // Queries the servers; an accepted answer is cached and sets the score to
    // 100, none costs 10 points.
    std::optional<qint64> _syncWithServers(std::stop_token stop);
    qint64 _getNTPTime(std::stop_token stop);
    qint64 _getCachedTime();
    void _cacheTime(qint64 ntpMs);
    int _readScore();
    int _updateReliabilityScore(int delta);
    void _syncTimeIfNeeded(std::stop_token stop);
    void _startWorker();
    void _workerLoop(std::stop_token stop);

    std::optional<QString> _read(const char* key);
    void _write(const char* key, const QString& value);

    CredentialStore& _store;
    const Clock& _clock;
    NetworkTime& _ntp;
    Connectivity& _connectivity;
    OfflineManagerOptions _options;
    std::atomic<bool> _isOnline{false};

    std::mutex _workerMutex;
    std::condition_variable_any _wake;
    bool _syncQueued = false;
    bool _busy = false;
    std::jthread _worker;
};

// Guards every read-modify-write of the trusted clock's keys, across all
// instances in the process.
std::recursive_mutex& trustedTimeStoreMutex();

} // namespace quillora
