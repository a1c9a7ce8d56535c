#pragma once

#include "core/unlock/ReencryptionScheduler.h"

#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QTimer>

namespace quillora {

class AutoReencryptionService;
class Clock;
class Random;

struct WatchingStats {
    bool isWatching = false;
    int watchedFilesCount = 0;
    int trackedAccessTimes = 0;
    int recentFiles = 0;  // touched less than 10 whole minutes ago
    int oldFiles = 0;
};

// Watches decrypted working copies: a copy that is gone, or untouched for
// more than 60 whole minutes, is destroyed by the maintenance pass (every 30
// seconds while watching), which then hands expired windows to the
// re-encryption. Lives on the GUI thread; watchFile may be called from any
// thread.
class TempFileWatcher final : public QObject, public WorkingCopyWatch {
    Q_OBJECT
public:
    static constexpr int kMaintenanceIntervalMs = 30'000;

    TempFileWatcher(const Clock& clock, Random& random, AutoReencryptionService& reencryption,
                    QObject* parent = nullptr);
    ~TempFileWatcher() override;

    void startWatching();
    // Also forgets every watched file (the files stay).
    void stopWatching();
    // Destroys every watched file and forgets them.
    void clearAllWatchedFiles();
    void watchFile(const QString& path) override;

    bool isWatching() const { return _timer.isActive(); }
    bool isWatched(const QString& path) const { return _lastAccess.contains(path); }
    WatchingStats stats() const;

    // One maintenance pass; a pass already running makes this one do nothing.
    void runMaintenance();

signals:
    void maintenanceFinished();
    void changed();

private:
    void _watch(const QString& path);
    void _forget(const QString& path);

    const Clock& _clock;
    Random& _random;
    AutoReencryptionService& _reencryption;
    QTimer _timer;
    QFileSystemWatcher _subscriptions;
    QHash<QString, qint64> _lastAccess;  // microseconds
    QFutureWatcher<void> _deleting;
    bool _inMaintenance = false;
};

} // namespace quillora
