#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>

namespace quillora {

class Clock;
class LiveTempFiles;
class Random;

struct CleanupResult {
    int removedFiles = 0;
    qint64 freedBytes = 0;
};

// Removes the program's stale temporary files from its private temporary
// root (never anything outside it, never a file work in this process still
// holds) and old files of its cache folder, and keeps a rough measure of how
// much the root holds. Removed files are overwritten first.
//
// Ours, anywhere below the root: names beginning "enc_temp_" (removed at any
// age, and everything inside such a folder), "quillora_media_",
// "temp_window_", the buffer "large_file_buffer.tmp", and everything inside
// the work folders "sombrevale_decrypt_*" and "sombrevale_batch_*" (removed
// once older than the pass's cutoff).
class MemoryManager final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRoutineIntervalMs = 300'000;
    static constexpr int kAggressiveIntervalMs = 1'800'000;
    static constexpr qint64 kRoutineCutoffMs = 3'600'000;
    static constexpr qint64 kAggressiveCutoffMs = 86'400'000;
    static constexpr qint64 kCacheCutoffMs = 43'200'000;
    static constexpr int kUnreadableEstimateMb = 50;

    MemoryManager(QString tempRoot, QString cacheFolder, const Clock& clock, Random& random,
                  const LiveTempFiles& live, QObject* parent = nullptr);
    ~MemoryManager() override;

    // The first call starts the two timers; later calls do nothing.
    void initialize();
    bool isInitialized() const { return _routine.isActive() || _aggressive.isActive(); }
    int runningTimers() const { return int(_routine.isActive()) + int(_aggressive.isActive()); }

    // Whole megabytes, from the last refresh.
    int estimatedTempUsageMb() const { return _estimateMb.load(); }

    // The passes, on a worker; a pass still running makes the next one wait
    // for the timer after.
    void startRoutinePass();
    void startAggressivePass();

    // The steps, synchronous and safe on any thread.
    CleanupResult cleanTemporaryFiles(qint64 cutoffMs) const;
    CleanupResult cleanCache(qint64 cutoffMs) const;
    int refreshEstimate();

signals:
    void passFinished();

private:
    void _run(bool aggressive);

    QString _tempRoot;
    QString _cacheFolder;
    const Clock& _clock;
    Random& _random;
    const LiveTempFiles& _live;
    QTimer _routine;
    QTimer _aggressive;
    QFutureWatcher<void> _pass;
    std::atomic<int> _estimateMb{0};
};

} // namespace quillora
