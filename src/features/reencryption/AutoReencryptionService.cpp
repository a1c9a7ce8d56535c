/*
 * Re-encrypts decrypted working copies back into their containers once each end time passes.
 * Scheduling can start on any thread and is moved to this object's thread. It stores one Entry per
 * container path, with the parameters and a rising generation number. A single-shot timer, capped
 * at one minute, checks the clock again until the entry is due; the entry is then queued in order.
 * _pump runs one job at a time on a QtConcurrent worker, moving the password into the Job.
 * _finished counts the outcome, keeps any entry scheduled again since the job began, and starts
 * the next job.
 */
#include "features/reencryption/AutoReencryptionService.h"

#include "core/codec/FileRead.h"
#include "core/crypto/Primitives.h"
#include "core/platform/Clock.h"
#include "core/platform/Random.h"
#include "core/storage/AtomicWriter.h"
#include "core/storage/LiveTempFiles.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/TempRoot.h"
#include "core/text/ErrorLogger.h"
#include "core/text/LocalizedError.h"
#include "core/unlock/ContainerNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

// A timer never sleeps longer than this, so a changed wall clock is noticed.
constexpr qint64 kLongestWaitMs = 60'000;

// lstat does not follow links, so a link, even one pointing at a regular file, counts as not a
// regular file.
bool isRegularFile(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void syncFolder(const QString& folder)
{
    // The folder itself is fsynced so a rename inside it reaches the disk; if it cannot be opened,
    // the sync is skipped without an error.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The working copy, copied under the name the source had, so the new
// container records that name and extension and not the copy's suffixes.
QString copyUnderOriginalName(const QString& workingCopy, const QString& folder, const QString& containerPath,
                              const QString& originalExtension, Random& random)
{
    const unlock::DecryptedName name =
        unlock::decryptedNameFor(containerPath, QStringLiteral(".combined"), originalExtension);
    QByteArray bytes;
    crypto::WipeOnExit wipe(bytes);
    {
        QFile in(workingCopy);
        // Both the open and the read are checked, so a failed or partial read throws instead of
        // producing a short copy.
        if (!in.open(QIODevice::ReadOnly))
            codec::throwReadFailed(workingCopy, in.errorString());
        bytes = in.readAll();
        if (in.error() != QFileDevice::NoError)
            codec::throwReadFailed(workingCopy, in.errorString());
    }
    // The copy is written in the temp folder and committed under the base name and extension
    // derived from the container path.
    AtomicFileWriter writer(folder, FileAccess::Private);
    writer.setWipeOnDiscard(random);
    writer.write(bytes);
    return writer.commitReplacing(folder + QLatin1Char('/') + name.baseName + name.extension);
}

} // namespace

// The buffer is zeroed only when this string is its sole owner; writing through data() on a shared
// buffer would first make a private copy and leave the shared one intact. volatile keeps the
// stores from being dropped. The optional is reset in every case.
void wipeSecretText(std::optional<QString>& text)
{
    if (text && !text->isEmpty() && text->isDetached()) {
        volatile char16_t* p = reinterpret_cast<volatile char16_t*>(text->data());
        for (qsizetype i = 0; i < text->size(); ++i)
            p[i] = 0;
    }
    text.reset();
}

AutoReencryptionService::AutoReencryptionService(const Clock& clock, Random& random, ReencryptionEncryptor& encryptor,
                                                 QString tempRoot, QObject* parent)
    : QObject(parent), _clock(clock), _random(random), _encryptor(encryptor), _tempRoot(std::move(tempRoot))
{
    // The worker's completion comes back to _finished on this object's thread.
    connect(&_watcher, &QFutureWatcherBase::finished, this, &AutoReencryptionService::_finished);
}

AutoReencryptionService::~AutoReencryptionService()
{
    // The worker uses the encryptor and the random source; it ends first.
    _watcher.waitForFinished();
    // The worker has finished by now, so the running job's password and every entry's password can
    // be wiped without a race.
    if (_running)
        wipeSecretText(_running->parameters.password);
    for (Entry& entry : _entries)
        wipeSecretText(entry.parameters.password);
}

void AutoReencryptionService::scheduleAutoReencrypt(const QString& containerPath, const QString& decryptedPath,
                                                    const codec::IsoTime& endTime,
                                                    const ReencryptionParameters& parameters)
{
    // The arguments are captured by value and queued, so _schedule, the timers and the hash are
    // only ever touched on the object's own thread.
    if (thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            this, [this, containerPath, decryptedPath, endTime, parameters] {
                _schedule(containerPath, decryptedPath, endTime, parameters);
            },
            Qt::QueuedConnection);
        return;
    }
    _schedule(containerPath, decryptedPath, endTime, parameters);
}

void AutoReencryptionService::_schedule(const QString& containerPath, const QString& decryptedPath,
                                        const codec::IsoTime& endTime, const ReencryptionParameters& parameters)
{
    // A new path is added to _order once. Scheduling a path again keeps its place, stops its old
    // timer and wipes the old password before the new values overwrite it.
    auto it = _entries.find(containerPath);
    if (it == _entries.end()) {
        it = _entries.insert(containerPath, Entry{});
        _order.append(containerPath);
    } else {
        _stopTimer(*it);
        wipeSecretText(it->parameters.password);
    }
    it->decryptedPath = decryptedPath;
    it->endTime = endTime;
    it->parameters = parameters;
    // The parameters carry the scheduled end time, so the rewritten container keeps the same
    // window.
    it->parameters.endTime = endTime;
    // Each schedule gets a new number. If a job started at generation 3 and the path is scheduled
    // again (4) while it runs, _finished sees 4 and keeps the entry.
    it->generation = _nextGeneration++;
    // An end time that has already passed is queued at once; otherwise a timer waits for it.
    if (_due(*it))
        _enqueue(containerPath);
    else
        _armTimer(containerPath);
    emit entriesChanged();
}

void AutoReencryptionService::cancelAutoReencrypt(const QString& containerPath)
{
    if (!_entries.contains(containerPath))
        return;
    // A job already running is not stopped; its entry is gone, so _finished finds nothing to drop,
    // but the working copy is still destroyed.
    _queue.removeAll(containerPath);
    _drop(containerPath);
    emit entriesChanged();
}

void AutoReencryptionService::stopService()
{
    // Only timers stop; the queue, a running job and all entries stay.
    for (Entry& entry : _entries)
        _stopTimer(entry);
    emit entriesChanged();
}

void AutoReencryptionService::checkAllTimersExpiry()
{
    // A copy: processing may drop entries from the list.
    const QStringList order = _order;
    for (const QString& path : order) {
        const auto it = _entries.constFind(path);
        if (it != _entries.cend() && _due(*it))
            _enqueue(path);
    }
}

// Unlike checkAllTimersExpiry, this skips entries without a timer: those stopped by stopService
// and those already queued or running.
void AutoReencryptionService::checkTimers()
{
    const QStringList order = _order;
    for (const QString& path : order) {
        const auto it = _entries.constFind(path);
        if (it != _entries.cend() && it->timer && _due(*it))
            _enqueue(path);
    }
}

QList<ScheduledReencryption> AutoReencryptionService::scheduledReencryptions() const
{
    QList<ScheduledReencryption> out;
    for (const QString& path : _order) {
        // Every path in _order has an entry, because _drop removes both together. isActive is true
        // only while a timer is armed, so queued and running entries report false.
        const Entry& entry = *_entries.constFind(path);
        out.append({path, entry.endTime.toIsoString(), entry.timer != nullptr});
    }
    return out;
}

ReencryptionStats AutoReencryptionService::stats() const
{
    ReencryptionStats s;
    for (const Entry& entry : _entries)
        s.activeTimers += entry.timer ? 1 : 0;
    s.trackedFiles = int(_entries.size());
    s.completedReencryptions = _completed;
    s.erroredReencryptions = _errored;
    // Waiting jobs plus the one running, if any.
    s.activeReencryptions = int(_queue.size()) + (_running ? 1 : 0);
    return s;
}

bool AutoReencryptionService::_due(const Entry& entry) const
{
    // Both values are in microseconds; an end time equal to now counts as due.
    return entry.endTime.microsSinceEpoch() <= _clock.nowMicros();
}

void AutoReencryptionService::_armTimer(const QString& containerPath)
{
    // operator[] would insert an empty entry for an unknown path; callers pass only paths already
    // in the hash.
    Entry& entry = _entries[containerPath];
    if (!entry.timer) {
        entry.timer = new QTimer(this);
        entry.timer->setSingleShot(true);
        // The timeout looks the path up again, since the entry may have been dropped or its timer
        // stopped. When the entry is not yet due (the one-minute cap, or a clock set back), the
        // timer is armed again.
        connect(entry.timer, &QTimer::timeout, this, [this, containerPath] {
            const auto it = _entries.find(containerPath);
            if (it == _entries.end() || !it->timer)
                return;
            if (_due(*it))
                _enqueue(containerPath);
            else
                _armTimer(containerPath);
        });
    }
    // Fires at the end time itself, never later than a minute from now.
    const qint64 left = (entry.endTime.microsSinceEpoch() - _clock.nowMicros()) / 1000 + 1;
    // For an end time 2,500,300 µs ahead: 2,500 + 1 = 2,501 ms, which rounds up past the end. At
    // 90 s ahead it waits 60,000 ms and then checks again. A past end time gives a negative value,
    // which is clamped to 0.
    entry.timer->start(int(std::clamp<qint64>(left, 0, kLongestWaitMs)));
}

void AutoReencryptionService::_stopTimer(Entry& entry)
{
    if (!entry.timer)
        return;
    entry.timer->stop();
    // deleteLater, because this can run inside the timer's own timeout handler (timeout, then
    // _enqueue, then here).
    entry.timer->deleteLater();
    entry.timer = nullptr;
}

void AutoReencryptionService::_enqueue(const QString& containerPath)
{
    // A path already waiting or running is not queued a second time.
    if (_queue.contains(containerPath) || (_running && _running->containerPath == containerPath))
        return;
    // The timer stops so it does not fire again for a queued entry.
    _stopTimer(_entries[containerPath]);
    _queue.append(containerPath);
    _pump();
    emit entriesChanged();
}

void AutoReencryptionService::_pump()
{
    // Skipped paths do not end the loop; it stops once a job runs or the queue is empty.
    while (!_running && !_queue.isEmpty()) {
        const QString path = _queue.takeFirst();
        const auto it = _entries.find(path);
        // A path cancelled while waiting has no entry and is skipped.
        if (it == _entries.end())
            continue;
        // Nothing to lock again: the entry goes, the stored container is untouched.
        if (!isRegularFile(it->decryptedPath)) {
            _drop(path);
            emit entriesChanged();
            continue;
        }
        // The job takes the parameters; the entry keeps no second copy of the password.
        _running = std::make_unique<Job>(Job{path, it->decryptedPath, std::move(it->parameters), it->generation});
        it->parameters = ReencryptionParameters{};
        // The raw pointer stays valid for the worker: _running is only released in _finished,
        // after the future has ended, and the destructor waits for it.
        Job* job = _running.get();
        _watcher.setFuture(QtConcurrent::run([this, job] {
            return reencrypt(job->containerPath, job->decryptedPath, job->parameters, _encryptor, _random, _tempRoot);
        }));
    }
}

void AutoReencryptionService::_finished()
{
    if (!_running)
        return;
    // Taking ownership empties _running first, so the _pump call below can start the next job.
    const std::unique_ptr<Job> job = std::move(_running);
    wipeSecretText(job->parameters.password);
    const ReencryptionOutcome outcome = _watcher.result();
    if (outcome.succeeded) {
        ++_completed;
    } else if (!outcome.workingCopyMissing) {
        ++_errored;
        ErrorLogger::instance().logError(QStringLiteral("auto_reencrypt"), outcome.error, job->containerPath);
    }
    // A newer schedule that came while this one ran stays.
    const auto it = _entries.find(job->containerPath);
    if (it != _entries.end() && it->generation == job->generation)
        _drop(job->containerPath);
    emit reencryptionFinished(job->containerPath, outcome.succeeded);
    emit entriesChanged();
    // Starts the next waiting job, if any.
    _pump();
}

void AutoReencryptionService::_drop(const QString& containerPath)
{
    const auto it = _entries.find(containerPath);
    if (it == _entries.end())
        return;
    _stopTimer(*it);
    wipeSecretText(it->parameters.password);
    _entries.erase(it);
    _order.removeAll(containerPath);
}

ReencryptionOutcome AutoReencryptionService::reencrypt(const QString& containerPath, const QString& workingCopy,
                                                       const ReencryptionParameters& parameters,
                                                       ReencryptionEncryptor& encryptor, Random& random,
                                                       const QString& tempRoot)
{
    ReencryptionOutcome outcome;
    // With no working copy, the container is left alone and the deletion step below is never
    // reached.
    if (!isRegularFile(workingCopy)) {
        outcome.workingCopyMissing = true;
        return outcome;
    }
    // The new container must be written into this same folder, so the rename below stays on one
    // file system and replaces the old container in one step.
    const QString folder = QFileInfo(containerPath).absolutePath();
    QString fresh;
    QString copyFolder;
    try {
        // A fresh enc_temp_ folder for each job; MemoryManager deletes the contents of enc_temp_
        // trees at any age unless they are held, and the hold covers this folder for the whole
        // job.
        copyFolder = TempRoot(tempRoot).createDirectory(QStringLiteral("enc_temp_"));
        const LiveTempFiles::Hold hold(copyFolder);
        const QString copy =
            copyUnderOriginalName(workingCopy, copyFolder, containerPath, parameters.originalExtension, random);
        fresh = encryptor.encrypt(copy, folder, parameters);
        // The encryptor's result must be a regular file directly in the container's folder;
        // otherwise the job fails, with the returned path as the error detail.
        if (fresh.isEmpty() || !isRegularFile(fresh) || QFileInfo(fresh).absolutePath() != folder)
            throw LocalizedError::io(QStringLiteral("svc_io_write_failed"),
                                     {{QStringLiteral("path"), containerPath}, {QStringLiteral("error"), fresh}});
        // The new container takes the stored one's place in one step.
        if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(containerPath).constData()) != 0)
            throw LocalizedError::io(QStringLiteral("svc_io_write_failed"),
                                     {{QStringLiteral("path"), containerPath},
                                      {QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(errno))}});
        // Cleared after the rename, so the cleanup below does not remove the file now at
        // containerPath.
        fresh.clear();
        syncFolder(folder);
        outcome.succeeded = true;
    } catch (const std::exception& e) {
        // Every failure becomes an error text in the outcome; the worker always returns an outcome
        // and never throws.
        outcome.error = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.error = QStringLiteral("unknown");
    }
    // A new container left behind by a failed step is removed, unless its path is the container
    // itself.
    if (!fresh.isEmpty() && fresh != containerPath)
        QFile::remove(fresh);
    if (!copyFolder.isEmpty()) {
        // The temp folder is emptied through removeFolderContents and then removed.
        removeFolderContents(QFile::encodeName(copyFolder), random, true);
        QDir().rmdir(copyFolder);
    }
    // Locked again or not, the plaintext goes.
    if (!secureDeleteFile(workingCopy, kWorkingCopyPasses, random))
        QFile::remove(workingCopy);
    return outcome;
}

} // namespace quillora
