#pragma once

#include "core/codec/IsoTime.h"
#include "core/unlock/ReencryptionScheduler.h"

#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>

class QTimer;

namespace quillora {

class Clock;
class Random;

// Writes a container again from a working copy. The real one is the combined
// writer; tests put a fake here.
class ReencryptionEncryptor {
public:
    virtual ~ReencryptionEncryptor() = default;
    // Encrypts `source` with `parameters` (its end time included) into a new
    // container inside `outputDirectory` and returns that container's path.
    // Runs on a worker thread.
    virtual QString encrypt(const QString& source, const QString& outputDirectory,
                            const ReencryptionParameters& parameters) = 0;
};

struct ScheduledReencryption {
    QString containerPath;
    QString endTime;  // ISO-8601, as scheduled
    bool isActive = false;  // a timer waits for it
};

struct ReencryptionStats {
    int activeTimers = 0;
    int trackedFiles = 0;
    int completedReencryptions = 0;  // since the program started
    int erroredReencryptions = 0;
    int activeReencryptions = 0;     // running or waiting to run
};

// What one re-encryption did.
struct ReencryptionOutcome {
    bool succeeded = false;
    bool workingCopyMissing = false;
    QString error;  // a key or a system message, never a secret
};

// Locks a time-limited container again when its window closes: the
// decrypted working copy is encrypted with the parameters the container was
// written with (end time and original extension kept), the new container
// replaces the stored one atomically, and only then is the working copy
// destroyed. Any failure keeps the stored container as it was and destroys
// the working copy. Entries, passwords included, live only in memory (the
// password is wiped when its entry goes), so they end with the process.
//
// Lives on the GUI thread; scheduleAutoReencrypt may be called from any
// thread. One re-encryption runs at a time, on a worker.
class AutoReencryptionService final : public QObject, public ReencryptionScheduler {
    Q_OBJECT
public:
    // Copies of working copies are made inside `tempRoot`.
    AutoReencryptionService(const Clock& clock, Random& random, ReencryptionEncryptor& encryptor, QString tempRoot,
                            QObject* parent = nullptr);
    ~AutoReencryptionService() override;

    void scheduleAutoReencrypt(const QString& containerPath, const QString& decryptedPath,
                               const codec::IsoTime& endTime, const ReencryptionParameters& parameters) override;
    void cancelAutoReencrypt(const QString& containerPath);
    // Cancels every timer; the entries stay and are still processed by
    // checkAllTimersExpiry.
    void stopService();
    // Processes every entry whose end time has passed.
    void checkAllTimersExpiry();
    // What each entry's timer does when it fires: processes the entries that
    // have a timer and are due.
    void checkTimers();

    // In the order the entries were first scheduled.
    QList<ScheduledReencryption> scheduledReencryptions() const;
    ReencryptionStats stats() const;
    bool hasEntry(const QString& containerPath) const { return _entries.contains(containerPath); }

    // One re-encryption, synchronously (the worker's part).
    static ReencryptionOutcome reencrypt(const QString& containerPath, const QString& workingCopy,
                                         const ReencryptionParameters& parameters, ReencryptionEncryptor& encryptor,
                                         Random& random, const QString& tempRoot);

signals:
    void reencryptionFinished(const QString& containerPath, bool succeeded);
    void entriesChanged();

private:
    struct Entry {
        QString decryptedPath;
        codec::IsoTime endTime;
        ReencryptionParameters parameters;
        QTimer* timer = nullptr;
        quint64 generation = 0;
    };
    struct Job {
        QString containerPath;
        QString decryptedPath;
        ReencryptionParameters parameters;
        quint64 generation = 0;
    };

    void _schedule(const QString& containerPath, const QString& decryptedPath, const codec::IsoTime& endTime,
                   const ReencryptionParameters& parameters);
    bool _due(const Entry& entry) const;
    void _armTimer(const QString& containerPath);
    void _stopTimer(Entry& entry);
    void _enqueue(const QString& containerPath);
    void _pump();
    void _finished();
    void _drop(const QString& containerPath);

    const Clock& _clock;
    Random& _random;
    ReencryptionEncryptor& _encryptor;
    QString _tempRoot;
    QHash<QString, Entry> _entries;
    QStringList _order;
    QStringList _queue;
    quint64 _nextGeneration = 1;
    int _completed = 0;
    int _errored = 0;
    std::unique_ptr<Job> _running;
    QFutureWatcher<ReencryptionOutcome> _watcher;
};

// Overwrites the text in place (when no other copy shares it) and drops it.
void wipeSecretText(std::optional<QString>& text);

} // namespace quillora
