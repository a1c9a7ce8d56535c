/*
 * Deletes the program's temporary files and stale cache files on a worker thread. Two repeating
 * timers start routine and aggressive passes, and no pass starts while another is still running. A
 * pass securely deletes matching files under the temp root that are older than a cutoff, or of any
 * age inside enc_temp_ trees, and skips paths the live-file record holds. Aggressive passes also
 * prune the cache and recompute the temp size estimate in megabytes; routine passes recompute it
 * only when the last estimate is over 200.
 */
#include "features/reencryption/MemoryManager.h"

#include "core/platform/Clock.h"
#include "core/storage/FileWalk.h"
#include "core/storage/LiveTempFiles.h"
#include "core/storage/SecureDelete.h"
#include "core/text/ErrorLogger.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

// notOurs is never touched, anyAge is removed whatever its time, and byAge only when modified
// before the cutoff.
enum class Rule { notOurs, anyAge, byAge };

Rule ruleForName(const QByteArray& name)
{
    if (name.startsWith("enc_temp_"))
        return Rule::anyAge;
    if (name.startsWith("quillora_media_") || name.startsWith("temp_window_") || name == "large_file_buffer.tmp")
        return Rule::byAge;
    return Rule::notOurs;
}

// Folders listed for removal once empty; enc_temp_ is also anyAge by its name.
bool isWorkFolder(const QByteArray& name)
{
    return name.startsWith("sombrevale_decrypt_") || name.startsWith("sombrevale_batch_")
        || name.startsWith("enc_temp_");
}

qint64 modifiedMicros(const struct stat& st)
{
    // Seconds and nanoseconds become microseconds, the unit of the clock: 10 s plus 2,500,000 ns
    // gives 10,002,500 µs.
    return qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

// The root as TempRoot makes it: a folder of ours, not a link.
bool rootUsable(const QByteArray& root)
{
    struct stat st {};
    // lstat makes a root that is a link fail, and the folder must belong to the current user.
    return ::lstat(root.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

} // namespace

MemoryManager::MemoryManager(QString tempRoot, QString cacheFolder, const Clock& clock, Random& random,
                             const LiveTempFiles& live, QObject* parent)
    : QObject(parent), _tempRoot(std::move(tempRoot)), _cacheFolder(std::move(cacheFolder)), _clock(clock),
      _random(random), _live(live)
{
    _routine.setInterval(kRoutineIntervalMs);
    _aggressive.setInterval(kAggressiveIntervalMs);
    connect(&_routine, &QTimer::timeout, this, &MemoryManager::startRoutinePass);
    connect(&_aggressive, &QTimer::timeout, this, &MemoryManager::startAggressivePass);
    connect(&_pass, &QFutureWatcherBase::finished, this, &MemoryManager::passFinished);
}

MemoryManager::~MemoryManager()
{
    _pass.waitForFinished();
}

void MemoryManager::initialize()
{
    if (isInitialized())
        return;
    _routine.start();
    _aggressive.start();
}

void MemoryManager::startRoutinePass()
{
    _run(false);
}

void MemoryManager::startAggressivePass()
{
    _run(true);
}

void MemoryManager::_run(bool aggressive)
{
    // A tick during a running pass is dropped, not queued.
    if (_pass.isRunning())
        return;
    _pass.setFuture(QtConcurrent::run([this, aggressive] {
        try {
            const CleanupResult temp =
                cleanTemporaryFiles(aggressive ? kAggressiveCutoffMs : kRoutineCutoffMs);
            ErrorLogger::instance().log(QStringLiteral("removed=%1 freedMb=%2")
                                            .arg(temp.removedFiles)
                                            .arg(double(temp.freedBytes) / 1048576.0, 0, 'f', 1),
                                        QStringLiteral("MemoryManager"));
            if (aggressive) {
                cleanCache(kCacheCutoffMs);
                refreshEstimate();
            } else if (_estimateMb.load() > 200) {
                refreshEstimate();
            }
        } catch (const std::exception& e) {
            ErrorLogger::instance().logError(QStringLiteral("memory_manager"), QString::fromUtf8(e.what()));
        } catch (...) {
            ErrorLogger::instance().logError(QStringLiteral("memory_manager"), QStringLiteral("unknown"));
        }
    }));
}

CleanupResult MemoryManager::cleanTemporaryFiles(qint64 cutoffMs) const
{
    CleanupResult result;
    const QByteArray root = QFile::encodeName(_tempRoot);
    if (!rootUsable(root))
        return result;
    // In microseconds: with now at 5,000,000,000 and a cutoff of 3,600,000 ms, files modified
    // before 1,400,000,000 µs count as old.
    const qint64 cutoff = _clock.nowMicros() - cutoffMs * 1000;
    const auto remove = [&](const QByteArray& path, const struct stat& st) {
        // Held paths are skipped. Only files that are actually deleted are counted, with the size
        // lstat reported.
        if (_live.isHeld(QFile::decodeName(path)))
            return;
        if (secureDeleteFile(QFile::decodeName(path), kSecureDeletePasses, _random)) {
            ++result.removedFiles;
            result.freedBytes += st.st_size;
        }
    };
    // One walk by hand, so each child knows the folder it is in.
    struct Frame {
        QByteArray dir;
        Rule inside;
    };
    // A depth-first walk from the root. The root itself is notOurs, so only named entries and the
    // contents of work folders qualify.
    QList<Frame> stack{{root, Rule::notOurs}};
    struct WorkFolder {
        QByteArray path;
        bool anyAge;
        qint64 modified;  // as listed, before this pass emptied it
    };
    QList<WorkFolder> workFolders;
    while (!stack.isEmpty()) {
        const Frame frame = stack.takeLast();
        DIR* d = ::opendir(frame.dir.constData());
        if (!d)
            continue;
        while (dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray child = frame.dir + '/' + name;
            struct stat st {};
            // lstat sees links as themselves, so a link to a folder is never descended into.
            if (::lstat(child.constData(), &st) != 0)
                continue;
            const Rule own = ruleForName(name);
            if (S_ISDIR(st.st_mode)) {
                // Other folders pass on their parent's rule. A work folder is anyAge when its own
                // name is enc_temp_ or it lies in an anyAge tree, otherwise byAge; so
                // sombrevale_decrypt_x directly under the root is byAge.
                Rule inherited = frame.inside;
                if (isWorkFolder(name)) {
                    inherited = own == Rule::anyAge || frame.inside == Rule::anyAge ? Rule::anyAge : Rule::byAge;
                    workFolders.append({child, inherited == Rule::anyAge, modifiedMicros(st)});
                }
                stack.append({child, inherited});
                continue;
            }
            // anyAge wins over byAge, and either may come from the folder or from the file's own
            // name: temp_window_a at the root is byAge, and any file inside an enc_temp_ tree is
            // anyAge.
            const Rule rule = frame.inside == Rule::anyAge || own == Rule::anyAge ? Rule::anyAge
                            : frame.inside == Rule::byAge || own == Rule::byAge   ? Rule::byAge
                                                                                    : Rule::notOurs;
            if (rule == Rule::anyAge || (rule == Rule::byAge && modifiedMicros(st) < cutoff))
                remove(child, st);
        }
        ::closedir(d);
    }
    // Work folders go once empty and past the cutoff themselves, deepest
    // first; a folder just made for work that has not begun yet stays.
    for (auto it = workFolders.crbegin(); it != workFolders.crend(); ++it)
        if ((it->anyAge || it->modified < cutoff) && !_live.isHeld(QFile::decodeName(it->path)))
            ::rmdir(it->path.constData());  // fails, harmlessly, while anything is inside
    return result;
}

CleanupResult MemoryManager::cleanCache(qint64 cutoffMs) const
{
    CleanupResult result;
    const QByteArray folder = QFile::encodeName(_cacheFolder);
    // With no cache folder, or an unusable one, nothing is removed and the result is zero.
    if (_cacheFolder.isEmpty() || !rootUsable(folder))
        return result;
    const qint64 cutoff = _clock.nowMicros() - cutoffMs * 1000;
    walkTree(folder, [&](const QByteArray& path, const struct stat& st) {
        // Only regular files older than the cutoff, removed with a plain unlink; folders stay.
        if (S_ISREG(st.st_mode) && modifiedMicros(st) < cutoff && ::unlink(path.constData()) == 0) {
            ++result.removedFiles;
            result.freedBytes += st.st_size;
        }
        return true;
    });
    return result;
}

int MemoryManager::refreshEstimate()
{
    const QByteArray root = QFile::encodeName(_tempRoot);
    qint64 total = 0;
    // If the root is unusable or the walk reports failure, the estimate becomes
    // kUnreadableEstimateMb instead of a partial sum.
    const bool read = rootUsable(root) && walkTree(root, [&](const QByteArray&, const struct stat& st) {
        if (S_ISREG(st.st_mode))
            total += st.st_size;
        return true;
    });
    // Rounded to the nearest megabyte: 1,572,864 bytes is 1.5 MB, which becomes 2.
    const int mb = read ? int(std::llround(double(total) / 1048576.0)) : kUnreadableEstimateMb;
    // Stored atomically, since routine passes on the worker read it to decide whether to refresh.
    _estimateMb.store(mb);
    return mb;
}

} // namespace quillora
