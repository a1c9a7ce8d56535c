#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

class AutoReencryptionService;
class Clock;
class LiveTempFiles;
class Random;
class WorkingCopyWatch;

// A shared lock every running instance of the program holds for its
// lifetime, on a file beside the private temporary root. Whoever can take it
// exclusively knows no other instance runs, so nothing in the root is in use.
class InstanceLock {
public:
    explicit InstanceLock(const QString& tempRoot);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when no other instance holds the lock; then this one holds it
    // exclusively until holdShared.
    bool tryExclusive();
    // Held from here on beside the other instances.
    void holdShared();
    bool held() const { return _fd >= 0; }

private:
    QString _path;
    int _fd = -1;
};

struct StartupSweepContext {
    QString tempRoot;
    // Where containers and their working copies lie (the output folder).
    QStringList containerFolders;
    // Where outputs are written (containers, decrypted files): a write that
    // died under its temporary name is removed from there when alone.
    QStringList outputFolders;
    const Clock* clock = nullptr;
    Random* random = nullptr;
    const LiveTempFiles* live = nullptr;
    // Entries known to this process: their expired copies are encrypted again.
    AutoReencryptionService* reencryption = nullptr;
    // Copies whose window is still open are handed here.
    WorkingCopyWatch* watch = nullptr;
};

struct StartupSweepReport {
    bool otherInstanceRunning = false;
    int temporaryEntriesRemoved = 0;
    int unfinishedWritesRemoved = 0;
    int workingCopiesDestroyed = 0;
    int workingCopiesQueued = 0;   // handed to the re-encryption
    int workingCopiesWatched = 0;
};

// The one clean-up at start-up, run once before any work starts:
// - what an earlier run left in the private temporary root is overwritten and
//   removed, unless another instance is running (never outside the root);
// - so are writes an earlier run did not finish in the output folders (only
//   where the file system cannot keep a file nameless until it is complete);
// - a decrypted working copy left beside its container: an expired window
//   means it is encrypted again when its parameters are known in this
//   process, and destroyed otherwise (they live only in memory, so after a
//   restart it is destroyed); an open window leaves it to the watcher.
// Takes `lock` (exclusive when alone) and leaves it held shared.
StartupSweepReport sweepLeftoversAtStart(const StartupSweepContext& context, InstanceLock& lock);

} // namespace quillora
