#pragma once

#include "core/storage/TempRoot.h"
#include "features/batch/BatchLogic.h"
#include "features/batch/BatchOperationResult.h"
#include "features/batch/BatchSync.h"
#include "features/batch/ZipArchive.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillora {

class Random;

// current: the 1-based position of the file in the input; label: its base
// name, during encryption with " (n%)". Calls come from worker threads, one
// at a time.
using BatchProgressFn = std::function<void(int current, int total, const QString& label)>;

// Puts a decrypted file somewhere and returns where; runs on the worker
// thread of its file and may throw to fail that file.
using DecryptedFileSink = std::function<QString(const QString& containerPath, DecryptedFileData& data)>;

// What a caller may do to a per-file run while it goes: stop files that have
// not started yet (files in flight finish, so nothing is left half written),
// and hear each file's result as it is made (from worker threads, one at a
// time). A cancelled file gets a failed result with the reason
// "svc_feat_batch_cancelled".
struct BatchRunControl {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::function<void(const BatchOperationResult&)> onResult;

    bool cancelled() const { return cancel && cancel->load(); }
};

namespace batch {
// Total input sizes from which fewer files run at once.
inline constexpr qint64 kOneAtATimeBytes = 178'257'920;  // 170 MiB
inline constexpr qint64 kTwoAtATimeBytes = 94'371'840;   // 90 MiB
inline constexpr int kMaxFilesInFlight = 3;
} // namespace batch

// One per-file run: every file is a task on a worker thread, a semaphore
// bounds how many are in flight, and each task has its own container logic.
// Blocks until every file has its result. Results come in order of
// completion.
class BatchOperationsSafe {
public:
    explicit BatchOperationsSafe(BatchLogicFactory& factory);

    QList<BatchOperationResult> encryptMultipleFiles(const QStringList& paths, const BatchParameters& params,
                                                     const BatchProgressFn& onProgress,
                                                     const BatchRunControl& control = {});
    // Without a sink the plaintext is dropped and `outputPath` is the
    // content's display name.
    QList<BatchOperationResult> decryptMultipleFiles(const QStringList& paths, const BatchParameters& params,
                                                     const BatchProgressFn& onProgress,
                                                     const DecryptedFileSink& sink = {},
                                                     const BatchRunControl& control = {});

    // 3 files at once, 2 from 90 MiB in total, 1 from 170 MiB; a single file
    // always gets 3. Sizes that cannot be read count as 0.
    static int resolveConcurrency(const QStringList& paths);

    // Pins the number of files in flight (1 to 3) instead of resolving it;
    // the benchmark compares the levels on the same files.
    void setConcurrencyOverride(int permits) { _concurrencyOverride = std::clamp(permits, 1, batch::kMaxFilesInFlight); }

private:
    using Task = std::function<BatchOperationResult(BatchFileLogic& logic, int index)>;
    QList<BatchOperationResult> _runAll(const QStringList& paths, const BatchProgressFn& onProgress,
                                        const BatchRunControl& control, const Task& task);
    void _runOne(int index, const QStringList& paths, const Task& task);
    void _report(int current, const QString& label);
    BatchOperationResult _processEncryptionSafely(BatchFileLogic& logic, const QString& path, int index,
                                                  const BatchParameters& params);
    BatchOperationResult _processDecryptionSafely(BatchFileLogic& logic, const QString& path,
                                                  const BatchParameters& params, const DecryptedFileSink& sink);
    void _addResultSafely(BatchOperationResult result);

    BatchLogicFactory& _factory;
    Mutex _resultsMutex;
    QList<BatchOperationResult> _results;
    std::mutex _progressMutex;
    BatchProgressFn _onProgress;
    BatchRunControl _control;
    int _total = 0;
    std::optional<int> _concurrencyOverride;
};

// The engine behind the batch screens and `quillora-cli batch`. Every
// operation blocks until it is done; run it off the GUI thread.
class BatchOperations {
public:
    // `random` overwrites plaintext before it is removed; it is used from
    // several threads, as SystemRandom allows.
    BatchOperations(BatchLogicFactory& factory, Random& random, TempRoot tempRoot);

    QList<BatchOperationResult> encryptMultipleFilesSafe(const QStringList& paths, const BatchParameters& params,
                                                         const BatchProgressFn& onProgress = {},
                                                         const BatchRunControl& control = {});
    QList<BatchOperationResult> decryptMultipleFilesSafe(const QStringList& paths, const BatchParameters& params,
                                                         const BatchProgressFn& onProgress = {},
                                                         const DecryptedFileSink& sink = {},
                                                         const BatchRunControl& control = {});

    // Packs the files into one ZIP (in the private temporary folder, removed
    // afterwards, overwritten first) and encrypts it into
    // `outputName` + ".combined" beside where the container logic writes.
    // The name may not contain a separator, and an existing file is never
    // replaced.
    BatchOperationResult encryptMultipleFilesIntoOne(const QStringList& paths, const QString& outputName,
                                                     const BatchParameters& params);

    // Decrypts a container holding a ZIP and writes its files into
    // `targetDir` (default: the container's folder), never replacing a file.
    // Content meant only for the program's viewer is refused.
    QList<BatchOperationResult> decryptArchiveWithMultipleFiles(const QString& containerPath,
                                                               const BatchParameters& params,
                                                               const std::optional<QString>& targetDir = {});

    void setExtractBudget(qint64 bytes) { _extractBudget = bytes; }

private:
    void _removeWorkFolder(const QString& folder, const QString& zipPath);

    BatchLogicFactory& _factory;
    Random& _random;
    TempRoot _tempRoot;
    qint64 _extractBudget = batch::kDefaultExtractBudget;
};

} // namespace quillora
