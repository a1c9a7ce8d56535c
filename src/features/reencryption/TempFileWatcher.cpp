/*
 * Tracks decrypted working copies and the last time each was seen to change, and destroys those
 * that are gone or have been idle too long. watchFile records a path in _lastAccess with the
 * current time and subscribes to it through QFileSystemWatcher; each change notice refreshes that
 * time. The timer drives runMaintenance, which drops doomed paths on the GUI thread at once and
 * overwrites the files on a worker. When the worker ends, the re-encryption service checks its
 * timers and listeners get changed and maintenanceFinished.
 */
#include "features/reencryption/TempFileWatcher.h"

#include "core/platform/Clock.h"
#include "core/storage/SecureDelete.h"
#include "features/reencryption/AutoReencryptionService.h"

#include <QFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace quillora {
namespace {

constexpr qint64 kMinuteMicros = 60'000'000;

// lstat is used, so a dangling symbolic link still counts as existing.
bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

TempFileWatcher::TempFileWatcher(const Clock& clock, Random& random, AutoReencryptionService& reencryption,
                                 QObject* parent)
    : QObject(parent), _clock(clock), _random(random), _reencryption(reencryption)
{
    _timer.setInterval(kMaintenanceIntervalMs);
    connect(&_timer, &QTimer::timeout, this, &TempFileWatcher::runMaintenance);
    connect(&_subscriptions, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        // Notices for paths no longer tracked, as after _forget or stopWatching, are ignored.
        if (!_lastAccess.contains(path))
            return;
        _lastAccess[path] = _clock.nowMicros();
        // A save that replaces the file ends the subscription; the new file is watched again.
        if (exists(path) && !_subscriptions.files().contains(path))
            _subscriptions.addPath(path);
    });
    connect(&_deleting, &QFutureWatcherBase::finished, this, [this] {
        // _inMaintenance is cleared only here, so a timer tick during a long overwrite does
        // nothing instead of starting a second worker.
        _inMaintenance = false;
        _reencryption.checkAllTimersExpiry();
        emit changed();
        emit maintenanceFinished();
    });
}

TempFileWatcher::~TempFileWatcher()
{
    // Blocks until a running overwrite ends, so the worker never runs on past destruction.
    _deleting.waitForFinished();
}

void TempFileWatcher::startWatching()
{
    if (_timer.isActive())
        return;
    _timer.start();
    emit changed();
}

void TempFileWatcher::stopWatching()
{
    if (!_timer.isActive())
        return;
    _timer.stop();
    const QStringList files = _subscriptions.files();
    if (!files.isEmpty())
        _subscriptions.removePaths(files);
    // A later startWatching therefore begins with no tracked files.
    _lastAccess.clear();
    emit changed();
}

void TempFileWatcher::clearAllWatchedFiles()
{
    // The keys are copied first because _forget removes entries from _lastAccess during the loop.
    const QStringList paths = _lastAccess.keys();
    // This runs on the calling thread, unlike the maintenance pass, so the caller waits until
    // every copy is overwritten.
    for (const QString& path : paths) {
        _forget(path);
        // Plaintext: overwritten before it goes.
        if (!secureDeleteFile(path, kWorkingCopyPasses, _random))
            QFile::remove(path);
    }
    _lastAccess.clear();
    emit changed();
}

void TempFileWatcher::watchFile(const QString& path)
{
    // QFileSystemWatcher and the hash are used only on this object's thread, so a call from
    // another thread is queued there, with path captured by value.
    if (thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(this, [this, path] { _watch(path); }, Qt::QueuedConnection);
        return;
    }
    _watch(path);
}

void TempFileWatcher::_watch(const QString& path)
{
    if (path.isEmpty())
        return;
    if (!_subscriptions.files().contains(path))
        _subscriptions.addPath(path);
    // Watching a path again resets its time to now.
    _lastAccess[path] = _clock.nowMicros();
    emit changed();
}

void TempFileWatcher::_forget(const QString& path)
{
    _subscriptions.removePath(path);
    _lastAccess.remove(path);
}

WatchingStats TempFileWatcher::stats() const
{
    WatchingStats s;
    s.isWatching = isWatching();
    s.watchedFilesCount = int(_lastAccess.size());
    s.trackedAccessTimes = int(_lastAccess.size());
    const qint64 now = _clock.nowMicros();
    for (const qint64 at : _lastAccess)
        ((now - at) / kMinuteMicros < 10 ? s.recentFiles : s.oldFiles) += 1;
    return s;
}

void TempFileWatcher::runMaintenance()
{
    if (_inMaintenance)
        return;
    _inMaintenance = true;
    QStringList doomed;
    const qint64 now = _clock.nowMicros();
    for (auto it = _lastAccess.cbegin(); it != _lastAccess.cend(); ++it)
        if (!exists(it.key()) || (now - it.value()) / kMinuteMicros > 60)
            doomed.append(it.key());
    // Paths are forgotten before the worker starts, so a change notice for a file being
    // overwritten is ignored.
    for (const QString& path : std::as_const(doomed))
        _forget(path);
    // Overwriting a large copy takes a while; the GUI thread does not wait for it.
    _deleting.setFuture(QtConcurrent::run([doomed, &random = _random] {
        for (const QString& path : doomed)
            if (!secureDeleteFile(path, kWorkingCopyPasses, random))
                QFile::remove(path);
    }));
}

} // namespace quillora
