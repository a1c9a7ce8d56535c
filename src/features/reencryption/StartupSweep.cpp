/*
 * Clears what an earlier run left behind at start-up and sets up the lock that tells running
 * instances apart. sweepLeftoversAtStart first tries InstanceLock::tryExclusive, and only when
 * that succeeds does it empty the private temporary root through sweepRoot and remove unfinished
 * writes from the output folders. It then calls holdShared in every case, so the lock stays held
 * shared from then on. Last, it visits each working copy beside a container: one whose container
 * the re-encryption service knows is left to it, one whose window is still open goes to the
 * watcher, and any other is overwritten and deleted.
 */
#include "features/reencryption/StartupSweep.h"

#include "core/codec/CompactJson.h"
#include "core/platform/Clock.h"
#include "core/storage/AtomicWriter.h"
#include "core/storage/LiveTempFiles.h"
#include "core/storage/SecureDelete.h"
#include "core/unlock/ReencryptionScheduler.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedFormat.h"
#include "features/reencryption/AutoReencryptionService.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace quillora {
namespace {

// A working copy is named after its container plus ".temp_decrypted". The container's own name
// ends in ".combined", so cutting the shorter suffix off a copy's name gives back the container's
// path.
constexpr char kWorkingCopySuffix[] = ".combined.temp_decrypted";
// A beacon and a header are far smaller; a file that has none within this is not one of ours.
constexpr qint64 kHeaderReadLimit = 4 * 1024 * 1024;

// The end of the container's window, read from its header only.
std::optional<codec::IsoTime> containerWindowEnd(const QString& container)
{
    QFile in(container);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most kHeaderReadLimit bytes (4 MiB) are read, so a large container is never loaded whole.
    const QByteArray head = in.read(kHeaderReadLimit);
    try {
        // The payload is cut off here; only the header is wanted.
        const combined::Parts parts = combined::split(head);
        const combined::CombinedHeader header = combined::CombinedHeader::fromJson(parts.header);
        return CombinedDecryptionLogic::windowEnd(header.envelopes);
    } catch (...) {
        return std::nullopt;
    }
}

// Removes the entries directly inside the root, except those this process still holds, and returns
// how many went.
int sweepRoot(const QString& tempRoot, const LiveTempFiles* live, Random& random)
{
    const QByteArray root = QFile::encodeName(tempRoot);
    struct stat st {};
    // lstat does not follow a symbolic link at the root's path. Only a real directory owned by the
    // current user is swept; for anything else the function returns 0.
    if (::lstat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return 0;
    int removed = 0;
    DIR* d = ::opendir(root.constData());
    if (!d)
        return 0;
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray child = root + '/' + name;
        // live may be null, and then no entry is skipped.
        if (live && live->touchesHeld(QFile::decodeName(child)))
            continue;
        struct stat cst {};
        // An entry that vanished between readdir and lstat is skipped.
        if (::lstat(child.constData(), &cst) != 0)
            continue;
        if (S_ISDIR(cst.st_mode)) {
            // The folder is emptied first because rmdir only removes an empty folder; if anything
            // stayed, rmdir fails and the folder is not counted.
            removeFolderContents(child, random, true);
            if (::rmdir(child.constData()) == 0)
                ++removed;
        } else if (secureDeleteFile(QFile::decodeName(child), kSecureDeletePasses, random)) {
            ++removed;
        }
    }
    ::closedir(d);
    return removed;
}

// Only the folder's top level is searched, and only names that isUnfinishedWriteName accepts are
// touched. Returns the number of files removed, or 0 when the folder cannot be opened.
int sweepUnfinishedWrites(const QString& folder, Random& random)
{
    const QByteArray dir = QFile::encodeName(folder);
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return 0;
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (!isUnfinishedWriteName(name))
            continue;
        // Regular files only: secureDeleteFile never follows a link.
        if (secureDeleteFile(QFile::decodeName(dir + '/' + name), kSecureDeletePasses, random))
            ++removed;
    }
    ::closedir(d);
    return removed;
}

} // namespace

// The lock file sits beside the root, not inside it, so sweeping the root never removes it. For a
// root of "/x/tmp/", cleanPath gives "/x/tmp" and the lock is "/x/tmp.lock".
InstanceLock::InstanceLock(const QString& tempRoot) : _path(QDir::cleanPath(tempRoot) + QStringLiteral(".lock")) {}

InstanceLock::~InstanceLock()
{
    if (_fd >= 0)
        ::close(_fd);
}

// The descriptor is opened once and reused; later calls only retry the non-blocking flock, which
// fails at once while another instance holds the lock in any mode.
bool InstanceLock::tryExclusive()
{
    if (_fd < 0) {
        // O_NOFOLLOW refuses a symbolic link at the lock path, and 0600 keeps a newly created file
        // private to this user.
        _fd = ::open(QFile::encodeName(_path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        // A descriptor that is not a regular file owned by this user is dropped, and the instance
        // then counts as not alone.
        if (_fd >= 0 && (::fstat(_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())) {
            ::close(_fd);
            _fd = -1;
        }
    }
    // Without a lock file nobody can be sure to be alone.
    return _fd >= 0 && ::flock(_fd, LOCK_EX | LOCK_NB) == 0;
}

// flock with LOCK_SH on the same descriptor turns an exclusive lock into a shared one. Without
// LOCK_NB it blocks while another instance holds the lock exclusively, for example during that
// instance's own sweep. If the file cannot be opened, nothing is held.
void InstanceLock::holdShared()
{
    if (_fd < 0)
        tryExclusive();
    if (_fd >= 0)
        ::flock(_fd, LOCK_SH);
}

StartupSweepReport sweepLeftoversAtStart(const StartupSweepContext& context, InstanceLock& lock)
{
    StartupSweepReport report;
    Random& random = *context.random;
    // The root and the output folders may hold another instance's files, so they are swept only
    // when this instance is alone.
    if (lock.tryExclusive()) {
        report.temporaryEntriesRemoved = sweepRoot(context.tempRoot, context.live, random);
        for (const QString& folder : context.outputFolders)
            if (!folder.isEmpty())
                report.unfinishedWritesRemoved += sweepUnfinishedWrites(folder, random);
    } else
        report.otherInstanceRunning = true;
    // This call is made even when the exclusive attempt failed, so every running instance ends up
    // a shared holder and a later tryExclusive elsewhere fails.
    lock.holdShared();

    // One instant is used for every copy: a window ending after it is still open.
    const qint64 now = context.clock->nowMicros();
    for (const QString& folder : context.containerFolders) {
        if (folder.isEmpty())
            continue;
        const QStringList copies =
            QDir(folder).entryList({QStringLiteral("*") + QLatin1String(kWorkingCopySuffix)}, QDir::Files | QDir::Hidden);
        for (const QString& name : copies) {
            const QString copy = QDir(folder).filePath(name);
            const QString container = copy.chopped(qsizetype(std::strlen(".temp_decrypted")));
            // This check comes before the window check. Each queued copy calls
            // checkAllTimersExpiry once.
            if (context.reencryption && context.reencryption->hasEntry(container)) {
                context.reencryption->checkAllTimersExpiry();
                ++report.workingCopiesQueued;
                continue;
            }
            const std::optional<codec::IsoTime> end = containerWindowEnd(container);
            // A copy goes to the watcher only when its end is known, lies in the future, and a
            // watcher is given; without a watcher, even an open copy falls through to destruction.
            if (end && end->microsSinceEpoch() > now && context.watch) {
                context.watch->watchFile(copy);
                ++report.workingCopiesWatched;
                continue;
            }
            // Expired (or its container unreadable or gone): nothing can lock it again.
            if (!secureDeleteFile(copy, kWorkingCopyPasses, random))
                QFile::remove(copy);
            ++report.workingCopiesDestroyed;
        }
    }
    return report;
}

} // namespace quillora
