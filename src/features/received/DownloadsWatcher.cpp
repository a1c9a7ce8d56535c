/*
 * Watches one folder and reports files that arrive or change there once they stop changing, then
 * checks each one for a beacon. start records every file already present in _settled and connects
 * the folder's change signal to _scan and each file's change signal to _notice. _scan puts files
 * whose size or time differ from _settled into _pending. checkPending, driven by the timer or
 * called by hand, takes a file out once two checks in a row see the same state, then examines it
 * and announces it at most once while it stays in the folder. stop drops the file-system watcher
 * and the pending files but keeps _settled and _announced.
 */
#include "features/received/DownloadsWatcher.h"

#include "features/received/ReceivedFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace quillora {

DownloadsWatcher::DownloadsWatcher(QString folder, QObject* parent) : QObject(parent), _folder(std::move(folder))
{
    // The timer runs only while files are pending and automatic checks are on. _notice starts it;
    // checkPending, stop and setAutomaticChecks stop it.
    _timer = new QTimer(this);
    _timer->setInterval(kCheckIntervalMs);
    connect(_timer, &QTimer::timeout, this, &DownloadsWatcher::checkPending);
}

DownloadsWatcher::~DownloadsWatcher() = default;

DownloadsWatcher::Seen DownloadsWatcher::_stat(const QString& path)
{
    const QFileInfo info(path);
    // Directories and missing files give size -1 with an invalid time, which checkPending reads as
    // gone.
    if (!info.isFile())
        return {};
    return {info.size(), info.lastModified()};
}

bool DownloadsWatcher::start()
{
    // A second start keeps the running watcher and all its state.
    if (_watcher)
        return true;
    if (!QFileInfo(_folder).isDir())
        return false;
    _watcher = new QFileSystemWatcher(this);
    // If the watcher cannot take the folder, the object stays stopped and isWatching stays false.
    if (!_watcher->addPath(_folder)) {
        delete _watcher;
        _watcher = nullptr;
        return false;
    }
    // This is the baseline: these files count later only if their size or time changes from what
    // is recorded here.
    for (const QFileInfo& entry : QDir(_folder).entryInfoList(QDir::Files | QDir::Hidden))
        _settled.insert(entry.absoluteFilePath(), _stat(entry.absoluteFilePath()));
    connect(_watcher, &QFileSystemWatcher::directoryChanged, this, &DownloadsWatcher::_scan);
    connect(_watcher, &QFileSystemWatcher::fileChanged, this, &DownloadsWatcher::_notice);
    return true;
}

void DownloadsWatcher::stop()
{
    // Deleting the watcher also drops the per-file paths that _notice added.
    delete _watcher;
    _watcher = nullptr;
    _timer->stop();
    _pending.clear();
}

bool DownloadsWatcher::isWatching() const
{
    return _watcher != nullptr;
}

void DownloadsWatcher::setAutomaticChecks(bool on)
{
    // Turning checks back on restarts the timer only if something is waiting.
    _automatic = on;
    if (!on)
        _timer->stop();
    else if (!_pending.isEmpty())
        _timer->start();
}

void DownloadsWatcher::_scan()
{
    QSet<QString> present;
    for (const QFileInfo& entry : QDir(_folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString path = entry.absoluteFilePath();
        present.insert(path);
        // Announced files are skipped while they stay in the folder, and pending ones are left to
        // checkPending.
        if (_announced.contains(path) || _pending.contains(path))
            continue;
        // An unknown file compares against a default Seen with size -1, so any real file differs
        // and is noticed.
        if (_settled.value(path) == _stat(path))
            continue;
        _notice(path);
    }
    // Forget files that went, so a new file of the same name counts again.
    for (auto it = _settled.begin(); it != _settled.end();)
        it = present.contains(it.key()) ? std::next(it) : _settled.erase(it);
    // Only a file that has left the folder can be announced again under its name.
    for (auto it = _announced.begin(); it != _announced.end();)
        it = present.contains(*it) ? std::next(it) : _announced.erase(it);
}

void DownloadsWatcher::_notice(const QString& path)
{
    // Nothing is queued while stopped or for a file already announced.
    if (!_watcher || _announced.contains(path))
        return;
    // An unknown size never matches a real one, so the next check only records.
    _pending.insert(path, Seen{});
    // Later writes to the file itself wake us too, while it settles.
    if (QFileInfo(path).isFile() && !_watcher->files().contains(path))
        _watcher->addPath(path);
    // With automatic checks off, the file waits for a manual checkPending.
    if (_automatic && !_timer->isActive())
        _timer->start();
    emit changeNoticed(path);
}

void DownloadsWatcher::checkPending()
{
    // The keys are copied first because the loop removes and inserts entries.
    const QList<QString> paths = _pending.keys();
    for (const QString& path : paths) {
        const Seen now = _stat(path);
        // Trace: a file noticed at 0 bytes is stored as size -1. The first check sees 0 and
        // records it, the next sees 2048 and records that, and the one after, still 2048 with the
        // same time, settles it.
        if (now.size < 0) {
            // Gone (or renamed away) before it settled.
            _pending.remove(path);
            if (_watcher)
                _watcher->removePath(path);
            continue;
        }
        if (!(now == _pending.value(path))) {
            _pending.insert(path, now);
            continue;
        }
        _pending.remove(path);
        if (_watcher)
            _watcher->removePath(path);
        // Recording the settled state keeps _scan from queueing the file again; only a later
        // change of size or time brings it back.
        _settled.insert(path, now);
        const bool found = received::examineReceivedFile(path).has_value();
        // _announced blocks repeats, while examined still fires for every settled file.
        if (found && !_announced.contains(path)) {
            _announced.insert(path);
            emit fileAnnounced(path);
        }
        emit examined(path, found);
    }
    if (_pending.isEmpty())
        _timer->stop();
}

} // namespace quillora
