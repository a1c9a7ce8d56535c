/*
 * Runs combined container work over many files and over one archive of files. BatchOperationsSafe
 * starts each file on its own thread, limited by a semaphore whose size depends on the total input
 * size. It gives each file its own logic from the factory, turns every exception into a failed
 * result and collects results under a mutex. BatchOperations wraps it with a fresh instance per
 * call. It also adds the archive path, which zips the inputs in a temporary folder and encrypts
 * the zip into one container. The container is renamed to the chosen name without overwriting, and
 * only then is the re-encryption request forwarded. The reverse path decrypts such a container and
 * extracts its entries one result each.
 */
#include "features/batch/BatchOperations.h"

#include "core/storage/LiveTempFiles.h"
#include "core/storage/AtomicWriter.h"
#include "core/crypto/Primitives.h"
#include "core/integrity/FileFacts.h"
#include "core/platform/Random.h"
#include "core/storage/SecureDelete.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <thread>
#include <unistd.h>

namespace quillora {
namespace {

// The category defaults to Internal, which every non-LocalizedError throw keeps.
struct Failure {
    QString message;
    QString key;
    ErrorCategory category = ErrorCategory::Internal;
};

// The sentence, the reason's key and the category of whatever was thrown;
// never throws itself.
Failure describe(std::exception_ptr error)
{
    // The catch clauses are tried in order. A LocalizedError supplies its reason key and category,
    // while other std exceptions and unknown throws get an empty key and the Internal category.
    try {
        std::rethrow_exception(error);
    } catch (const LocalizedError& e) {
        return {ErrorHandler::getUserFriendlyError(e), e.reason().key(), e.category()};
    } catch (const std::exception& e) {
        return {ErrorHandler::getUserFriendlyError(e), QString()};
    } catch (...) {
        return {L::get(QStringLiteral("svc_feat_batch_result_error_unknown")), QString()};
    }
}

// The failed result of one file of a per-file run, for the exception in flight.
BatchOperationResult fileFailure(const char* key, const QString& path, const QString& name)
{
    // Meant to run inside a catch block, where current_exception is the error being handled.
    const Failure f = describe(std::current_exception());
    // The message is the per-operation template, filled with the file name and the described
    // error.
    return BatchOperationResult::failed(
        path, name,
        L::fmt(QString::fromLatin1(key), {{QStringLiteral("file"), name}, {QStringLiteral("error"), f.message}}),
        f.key, f.category);
}

QString baseName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Keeps the writer's re-encryption request until the container has its
// final name.
class DeferredScheduler final : public ReencryptionScheduler {
public:
    void scheduleAutoReencrypt(const QString&, const QString&, const codec::IsoTime& endTime,
                               const ReencryptionParameters& parameters) override
    {
        // Only the last request is kept. The container and decrypted paths are dropped because
        // they name the container before its rename.
        _request = {endTime, parameters};
    }
    void forward(ReencryptionScheduler* target, const QString& containerPath) const
    {
        // Nothing to forward without a target or without a request from the writer.
        if (!target || !_request)
            return;
        try {
            // The decrypted path is derived from the final name with the .temp_decrypted suffix. A
            // throwing scheduler is ignored, so the finished archive still counts as a success.
            target->scheduleAutoReencrypt(containerPath, containerPath + QStringLiteral(".temp_decrypted"),
                                          _request->first, _request->second);
        } catch (...) {
            // Best effort, as for a single file.
        }
    }

private:
    std::optional<std::pair<codec::IsoTime, ReencryptionParameters>> _request;
};

bool isValidOutputName(const QString& name)
{
    // Blank names and the dot entries would not name a new file in the output folder.
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // Separators would place the file outside the container's folder, and control characters
        // are refused outright.
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            return false;
    }
    // The final file name, suffix included, must fit 255 UTF-8 bytes. For example, a 246-byte name
    // plus the 9 bytes of .combined gives 255 and passes, while 247 bytes fails.
    return (name + QLatin1String(".combined")).toUtf8().size() <= 255;
}

// Renames without ever replacing what is at `to`.
void renameOrRefuse(const QString& from, const QString& to)
{
    // The call returns 0 on success and an errno value otherwise.
    const int error = renameNoReplace(from, to);
    if (error == 0)
        return;
    // An existing file at the target is a refusal rather than an I/O fault, so callers can tell it
    // from damage.
    if (error == EEXIST)
        throw LocalizedError::refused(QStringLiteral("svc_feat_batch_output_exists"), {{QStringLiteral("path"), to}});
    throw LocalizedError::io(
        QStringLiteral("svc_io_write_failed"),
        {{QStringLiteral("path"), to}, {QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(error))}});
}

} // namespace

// ---- BatchOperationsSafe ----

BatchOperationsSafe::BatchOperationsSafe(BatchLogicFactory& factory) : _factory(factory) {}

// The limit depends on total bytes: missing or non-regular files count as zero. With one file or
// none, the size is not checked and the maximum is used.
int BatchOperationsSafe::resolveConcurrency(const QStringList& paths)
{
    if (paths.size() <= 1)
        return batch::kMaxFilesInFlight;
    qint64 total = 0;
    for (const QString& path : paths) {
        const auto facts = readFileFacts(path);
        if (facts && facts->isRegular)
            total += facts->size;
    }
    // A large total runs files one or two at a time instead of the maximum.
    if (total >= batch::kOneAtATimeBytes)
        return 1;
    if (total >= batch::kTwoAtATimeBytes)
        return 2;
    return batch::kMaxFilesInFlight;
}

QList<BatchOperationResult> BatchOperationsSafe::encryptMultipleFiles(const QStringList& paths,
                                                                      const BatchParameters& params,
                                                                      const BatchProgressFn& onProgress,
                                                                      const BatchRunControl& control)
{
    // The lambda captures paths and params by reference. That is valid because _runAll joins every
    // worker before returning.
    return _runAll(paths, onProgress, control, [&](BatchFileLogic& logic, int index) {
        return _processEncryptionSafely(logic, paths[index], index, params);
    });
}

QList<BatchOperationResult> BatchOperationsSafe::decryptMultipleFiles(const QStringList& paths,
                                                                      const BatchParameters& params,
                                                                      const BatchProgressFn& onProgress,
                                                                      const DecryptedFileSink& sink,
                                                                      const BatchRunControl& control)
{
    return _runAll(paths, onProgress, control, [&](BatchFileLogic& logic, int index) {
        return _processDecryptionSafely(logic, paths[index], params, sink);
    });
}

QList<BatchOperationResult> BatchOperationsSafe::_runAll(const QStringList& paths, const BatchProgressFn& onProgress,
                                                         const BatchRunControl& control, const Task& task)
{
    // Run state lives in members, so one instance serves one run at a time. BatchOperations makes
    // a new instance per call.
    _results.clear();
    _onProgress = onProgress;
    _control = control;
    _total = int(paths.size());
    // An explicit override takes precedence over the size-based count.
    SafeSemaphore semaphore(_concurrencyOverride.value_or(resolveConcurrency(paths)));

    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Worker> workers;
    // Joins and erases finished workers, or every worker when all is true, so the list does not
    // grow with the number of files.
    const auto reap = [&](bool all) {
        for (auto it = workers.begin(); it != workers.end();) {
            if (all || it->done.load()) {
                if (it->thread.joinable())
                    it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    };
    // Files start in input order; a file starts only with a permit in hand,
    // and its task gives the permit back however it ends.
    for (int index = 0; index < _total; ++index) {
        // Once cancelled, no file waits for a permit: the rest are only marked.
        const bool waited = !_control.cancelled();
        // Blocks until a running file gives back its permit.
        if (waited)
            semaphore.acquire();
        // Reaped only after the wait, when at least one worker may have finished.
        reap(false);
        // Checked again because cancellation can arrive while waiting. The permit just taken goes
        // back so the count stays balanced.
        if (_control.cancelled()) {
            if (waited)
                semaphore.release();
            // Skipped files get the Refused category, which marks them as not attempted rather
            // than damaged.
            _addResultSafely(BatchOperationResult::failed(
                paths[index], baseName(paths[index]), L::get(QStringLiteral("svc_feat_batch_cancelled")),
                QStringLiteral("svc_feat_batch_cancelled"), ErrorCategory::Refused));
            continue;
        }
        bool started = false;
        try {
            // std::list never moves its elements, so the thread can keep a reference to its own
            // worker and set done on it.
            Worker& worker = workers.emplace_back();
            try {
                // done is set only after the permit scope closes. A worker seen as done by reap
                // has already returned its permit.
                worker.thread = std::thread([this, index, &paths, &task, &semaphore, &worker] {
                    {
                        SemaphorePermit permit(semaphore, true);
                        _runOne(index, paths, task);
                    }
                    worker.done.store(true);
                });
                started = true;
            } catch (...) {
                // If the thread could not be created, the empty worker is dropped so reap never
                // joins a thread that never started.
                workers.pop_back();
            }
        } catch (...) {
        }
        if (!started) {
            // No thread to be had: this file runs here, holding its permit.
            SemaphorePermit permit(semaphore, true);
            _runOne(index, paths, task);
        }
    }
    // Waits for every worker before the captured paths, task and semaphore go out of scope.
    reap(true);
    _onProgress = {};
    _control = {};
    // Hands the results over and leaves the member list empty for the next run.
    return std::exchange(_results, {});
}

void BatchOperationsSafe::_runOne(int index, const QStringList& paths, const Task& task)
{
    BatchOperationResult result;
    try {
        _report(index + 1, baseName(paths[index]));
        // Each file gets its own logic instance, so the logic needs no locking between files.
        std::unique_ptr<BatchFileLogic> logic = _factory.createLogic();
        result = task(*logic, index);
    } catch (...) {
        const Failure f = describe(std::current_exception());
        result = BatchOperationResult::failed(paths[index], baseName(paths[index]), f.message, f.key, f.category);
    }
    _addResultSafely(std::move(result));
}

void BatchOperationsSafe::_report(int current, const QString& label)
{
    // Progress calls from different threads are serialised, so the callback never runs twice at
    // once.
    std::lock_guard lock(_progressMutex);
    if (!_onProgress)
        return;
    try {
        // current is the file's position in the input, not the number finished. The third file
        // reports 3 of total even while the first still runs.
        _onProgress(current, _total, label);
    } catch (...) {
        // A broken progress display must not fail the file.
    }
}

BatchOperationResult BatchOperationsSafe::_processEncryptionSafely(BatchFileLogic& logic, const QString& path,
                                                                   int index, const BatchParameters& params)
{
    const QString name = baseName(path);
    try {
        CombinedEncryptionOptions options = params.encryptionOptions(true);
        options.onProgress = [this, index, name](double fraction) {
            // The fraction is clamped and truncated, so 0.456 shows as 45%.
            const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100.0);
            _report(index + 1, name + QStringLiteral(" (%1%)").arg(percent));
        };
        const QString output = logic.encryptFileCombined(path, options);
        return BatchOperationResult::succeeded(path, output, name);
    } catch (...) {
        return fileFailure("svc_feat_batch_encrypt_file_failed", path, name);
    }
}

BatchOperationResult BatchOperationsSafe::_processDecryptionSafely(BatchFileLogic& logic, const QString& path,
                                                                   const BatchParameters& params,
                                                                   const DecryptedFileSink& sink)
{
    const QString name = baseName(path);
    try {
        DecryptedFileData data = logic.decryptFileCombined(path, params.decryptionRequest());
        // The decrypted bytes are wiped when this scope ends, even if the sink throws.
        crypto::WipeOnExit wipe(data.data);
        // Without a sink, the nominal output is the decrypted file's own name; nothing is written
        // here.
        const QString output = sink ? sink(path, data) : data.fileName;
        return BatchOperationResult::succeeded(path, output, name);
    } catch (...) {
        return fileFailure("svc_feat_batch_decrypt_file_failed", path, name);
    }
}

void BatchOperationsSafe::_addResultSafely(BatchOperationResult result)
{
    std::lock_guard lock(_resultsMutex);
    // onResult runs under the results lock, so its calls never overlap and each result is reported
    // before it is stored.
    if (_control.onResult) {
        try {
            _control.onResult(result);
        } catch (...) {
            // A broken display must not lose the result.
        }
    }
    _results.append(std::move(result));
}

// ---- BatchOperations ----

BatchOperations::BatchOperations(BatchLogicFactory& factory, Random& random, TempRoot tempRoot)
    : _factory(factory), _random(random), _tempRoot(std::move(tempRoot))
{
}

QList<BatchOperationResult> BatchOperations::encryptMultipleFilesSafe(const QStringList& paths,
                                                                      const BatchParameters& params,
                                                                      const BatchProgressFn& onProgress,
                                                                      const BatchRunControl& control)
{
    // A fresh runner per call means separate calls share no run state, only the factory.
    BatchOperationsSafe run(_factory);
    return run.encryptMultipleFiles(paths, params, onProgress, control);
}

QList<BatchOperationResult> BatchOperations::decryptMultipleFilesSafe(const QStringList& paths,
                                                                      const BatchParameters& params,
                                                                      const BatchProgressFn& onProgress,
                                                                      const DecryptedFileSink& sink,
                                                                      const BatchRunControl& control)
{
    BatchOperationsSafe run(_factory);
    return run.decryptMultipleFiles(paths, params, onProgress, sink, control);
}

BatchOperationResult BatchOperations::encryptMultipleFilesIntoOne(const QStringList& paths, const QString& outputName,
                                                                  const BatchParameters& params)
{
    QString folder;
    QString zipPath;
    // The housekeeping passes leave the work folder alone while this runs.
    LiveTempFiles::Hold working;
    try {
        if (!isValidOutputName(outputName))
            throw LocalizedError::usage(QStringLiteral("svc_feat_batch_output_name_invalid"),
                                        {{QStringLiteral("name"), outputName}});
        // Every input is checked before any folder or archive is created, so a missing file costs
        // no work.
        for (const QString& path : paths) {
            const auto facts = readFileFacts(path);
            if (!facts || !facts->isRegular)
                throw LocalizedError::io(QStringLiteral("svc_feat_batch_file_not_found"),
                                         {{QStringLiteral("path"), path}});
        }
        folder = _tempRoot.createDirectory(QStringLiteral("sombrevale_batch_"));
        working = LiveTempFiles::Hold(folder);
        zipPath = folder + QStringLiteral("/batch_archive.zip");
        // The zip is plaintext on disk until _removeWorkFolder overwrites it.
        batch::writeZip(batch::zipEntriesFor(paths), zipPath);

        DeferredScheduler deferred;
        // The deferred scheduler catches the writer's re-encryption request, which still names the
        // container's first path.
        const std::unique_ptr<BatchFileLogic> logic = _factory.createLogic(&deferred);
        const QString written = logic->encryptFileCombined(zipPath, params.encryptionOptions(false));
        // The zip goes right after encryption, before the rename. Clearing folder stops the catch
        // block from removing it a second time.
        _removeWorkFolder(folder, zipPath);
        folder.clear();

        // The final name sits beside the written container. For example, /out/x.combined with the
        // name trip becomes /out/trip.combined.
        const QString finalPath = QFileInfo(written).absolutePath() + u'/' + outputName + QStringLiteral(".combined");
        try {
            renameOrRefuse(written, finalPath);
        } catch (...) {
            // The container is removed if the rename fails, so no unnamed copy is left behind.
            QFile::remove(written);
            throw;
        }
        // The request goes out only after a successful rename, and it names the final path.
        deferred.forward(_factory.scheduler(), finalPath);
        // The source path here is a fixed text with the file count, not a real path.
        return BatchOperationResult::succeeded(QStringLiteral("Archive of %1 files").arg(paths.size()), finalPath,
                                               outputName);
    } catch (...) {
        const Failure f = describe(std::current_exception());
        // Cleanup runs only while the work folder still exists.
        if (!folder.isEmpty())
            _removeWorkFolder(folder, zipPath);
        return BatchOperationResult::failed(QStringLiteral("Archive operation"), outputName, f.message, f.key,
                                            f.category);
    }
}

void BatchOperations::_removeWorkFolder(const QString& folder, const QString& zipPath)
{
    // The archive is plaintext: overwritten before it goes.
    secureDeleteFile(zipPath, kSecureDeletePasses, _random);
    // rmdir removes only an empty folder, so the folder stays if anything besides the zip remains
    // in it.
    QDir().rmdir(folder);
}

QList<BatchOperationResult> BatchOperations::decryptArchiveWithMultipleFiles(const QString& containerPath,
                                                                            const BatchParameters& params,
                                                                            const std::optional<QString>& targetDir)
{
    QList<BatchOperationResult> results;
    try {
        // No per-call scheduler is passed, so requests go to the program's scheduler.
        const std::unique_ptr<BatchFileLogic> logic = _factory.createLogic();
        DecryptedFileData data = logic->decryptFileCombined(containerPath, params.decryptionRequest());
        crypto::WipeOnExit wipe(data.data);
        // View-only content is refused before anything is written to disk.
        if (!data.allowExport)
            throw LocalizedError::refused(QStringLiteral("safe_mode_file_view_only"));
        batch::ZipExtractOptions options;
        // The extraction budget and the random source for wipes come from this object.
        options.budgetBytes = _extractBudget;
        options.wipeRandom = &_random;
        // Without a target folder, entries go beside the container.
        const QString directory = targetDir.value_or(QFileInfo(containerPath).absolutePath());
        batch::extractZip(data.data, directory, options, [&](const batch::ExtractedEntry& entry) {
            // An empty written path means the entry was refused. It is recorded as Damaged under
            // its refusal key.
            if (entry.writtenPath.isEmpty())
                results << BatchOperationResult::failed(
                    containerPath, entry.name, L::fmt(entry.refusalKey, {{QStringLiteral("name"), entry.name}}),
                    entry.refusalKey, ErrorCategory::Damaged);
            else
                results << BatchOperationResult::succeeded(containerPath, entry.writtenPath, entry.name);
        });
    } catch (...) {
        const Failure f = describe(std::current_exception());
        // A failure of the whole archive adds one result after any entry results already recorded.
        results << BatchOperationResult::failed(containerPath, baseName(containerPath), f.message, f.key,
                                                f.category);
    }
    return results;
}

} // namespace quillora
