/*
 * Writes a file beside its destination and makes it appear under its final name only once its
 * bytes are flushed. The constructor opens an O_TMPFILE descriptor when /proc lets it be linked
 * later, or else a hidden .quillora-<16 hex>.part file. write and writeAt fill that file. A commit
 * method then fsyncs it, links or renames it into place and syncs the folder. discard, which the
 * destructor and every thrown failure also run, removes whatever was not committed. Free-name
 * allocation, exclusive creation and no-replace renames are shared helpers that other callers use
 * too.
 */
#include "core/storage/AtomicWriter.h"

#include "core/storage/SecureDelete.h"
#include "core/text/LocalizedError.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

// 8 MiB. A 20 MiB write goes down as pieces of 8, 8 and 4 MiB. Writeback is started after each of
// the first two pieces, and the last 4 MiB wait for the fsync at commit.
constexpr qint64 kWritebackStep = 8 * 1024 * 1024;

mode_t modeFor(FileAccess access)
{
    // The Shared mode is reduced by the process umask when the file is opened.
    return access == FileAccess::Private ? 0600 : 0666;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Maps errno to a localized key; only the fallback key carries the system message, as {error}.
[[noreturn]] void throwIo(const QString& path, int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        throw LocalizedError::io(QStringLiteral("svc_io_file_not_found"), {{QStringLiteral("path"), path}});
    case EACCES:
    case EPERM:
    case EROFS:
        throw LocalizedError::io(QStringLiteral("svc_io_access_denied"), {{QStringLiteral("path"), path}});
    case ENOSPC:
    case EDQUOT:
        throw LocalizedError::io(QStringLiteral("svc_io_disk_full"), {{QStringLiteral("path"), path}});
    default:
        throw LocalizedError::io(QStringLiteral("svc_io_write_failed"),
                                 {{QStringLiteral("path"), path}, {QStringLiteral("error"), errnoText(error)}});
    }
}

void syncDirectory(const QString& directory)
{
    // Opening the folder read-only is enough for fsync, which makes a new or renamed entry in it
    // durable.
    const int fd = ::open(native(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd); // best effort: some file systems refuse fsync on folders
    ::close(fd);
}

// One write (at `at` when it is not negative), repeated when a signal cuts
// it short before anything was written; the bytes written, or -1 and errno.
ssize_t writeRetrying(int fd, const char* p, std::size_t n, qint64 at = -1)
{
    for (;;) {
        const ssize_t r = at < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, at);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

} // namespace

namespace {

// Kept in step with isUnfinishedWriteName, which finds these after a kill.
QString randomTempName(const QString& directory)
{
    // generate64 is padded with zeros to 16 hex digits, so every name is exactly 31 bytes long, as
    // isUnfinishedWriteName expects.
    return directory + QStringLiteral("/.quillora-%1.part")
                           .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QByteArray procPath(int fd)
{
    // Linking this path with AT_SYMLINK_FOLLOW gives the open, unnamed file a name.
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const QString& directory, FileAccess access)
    : _directory(QDir::cleanPath(directory))
{
    // An unnamed file needs /proc to be linked into place later.
    if (::access("/proc/self/fd", X_OK) == 0) {
        // When the file system or kernel lacks O_TMPFILE, the open fails with EOPNOTSUPP, EISDIR
        // or EINVAL and the named path below is used; any other error is thrown.
        const int fd = ::open(native(_directory).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, modeFor(access));
        if (fd >= 0) {
            _fd = fd;
            _unnamed = true;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throwIo(_directory, errno);
    }
    // O_EXCL never opens an existing file. After 100 taken names the constructor throws the
    // generic write failure with the EEXIST text.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = randomTempName(_directory);
        const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modeFor(access));
        if (fd >= 0) {
            _fd = fd;
            _tempPath = path;
            return;
        }
        if (errno != EEXIST)
            throwIo(_directory, errno);
    }
    throwIo(_directory, EEXIST);
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

void AtomicFileWriter::_fail(const QString& path, int error)
{
    // Discarding first leaves the writer finished, so nothing more can be written or committed
    // after a thrown failure.
    discard();
    throwIo(path, error);
}

void AtomicFileWriter::write(QByteArrayView data)
{
    if (_fd < 0 || _done)
        throwIo(_directory, EBADF);
    const char* p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        // A large piece goes down in steps, so its writeback starts while the
        // rest of it is still being copied in.
        const ssize_t n = writeRetrying(_fd, p, static_cast<size_t>(std::min<qint64>(left, kWritebackStep)));
        // A short write only advances p and loops again. Only a real error ends the write, and it
        // discards the file.
        if (n < 0)
            _fail(_directory, errno);
        p += n;
        left -= n;
        _written += n;
        // Start writing back what has piled up, so the fsync at the end waits
        // for the last few megabytes instead of the whole file.
        if (_written - _kicked >= kWritebackStep) {
            ::sync_file_range(_fd, _kicked, _written - _kicked, SYNC_FILE_RANGE_WRITE);
            _kicked = _written;
        }
    }
}

void AtomicFileWriter::writeAt(qint64 offset, QByteArrayView data)
{
    // The range must end at or before _written: with 100 bytes written, a 32-byte piece may start
    // at any offset from 0 to 68. The file is never extended here, so _written and _kicked stay as
    // they are.
    if (_fd < 0 || _done || offset < 0 || offset > _written - data.size())
        throwIo(_directory, EBADF);
    const char* p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = writeRetrying(_fd, p, static_cast<size_t>(left), offset);
        if (n < 0)
            _fail(_directory, errno);
        p += n;
        left -= n;
        offset += n;
    }
}

void AtomicFileWriter::_sync()
{
    if (_fd < 0 || _done)
        throwIo(_directory, EBADF);
    // Only the first call fsyncs. When commitIfAbsent finds its name taken, commitToFreeName tries
    // the next name without flushing again.
    if (!_synced && ::fsync(_fd) != 0)
        _fail(_directory, errno);
    _synced = true;
}

void AtomicFileWriter::_close()
{
    // _fd is cleared before closing, so a later call (discard after a commit, for instance) closes
    // nothing a second time.
    const int fd = _fd;
    _fd = -1;
    if (fd >= 0)
        ::close(fd);
}

int AtomicFileWriter::_nameTemporary()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = randomTempName(_directory);
        // linkat never replaces an existing name. EEXIST means a collision, and another random
        // name is tried, up to 100 times.
        if (::linkat(AT_FDCWD, procPath(_fd).constData(), AT_FDCWD, native(path).constData(), AT_SYMLINK_FOLLOW) == 0) {
            _tempPath = path;
            _unnamed = false;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int AtomicFileWriter::_linkOrRename(const QString& finalPath)
{
    if (_unnamed) {
        // This is exclusive like renameNoReplace: an existing finalPath gives EEXIST and leaves
        // the file unnamed for the next try.
        if (::linkat(AT_FDCWD, procPath(_fd).constData(), AT_FDCWD, native(finalPath).constData(),
                     AT_SYMLINK_FOLLOW) == 0)
            return 0;
        return errno;
    }
    return renameNoReplace(_tempPath, finalPath);
}

QString AtomicFileWriter::commitReplacing(const QString& finalPath)
{
    _sync();
    // rename needs a source name and linkat cannot replace, so an unnamed file is first linked
    // under a hidden name and then renamed over finalPath.
    if (_unnamed) {
        if (const int error = _nameTemporary())
            _fail(_directory, error);
    }
    if (::rename(native(_tempPath).constData(), native(finalPath).constData()) != 0)
        _fail(finalPath, errno);
    _done = true;
    _close();
    // Makes the rename itself durable in the folder.
    syncDirectory(_directory);
    return finalPath;
}

bool AtomicFileWriter::commitIfAbsent(const QString& finalPath)
{
    _sync();
    const int error = _linkOrRename(finalPath);
    // A taken name is not a failure: the file stays open and uncommitted, so the caller can try
    // another name.
    if (error == EEXIST)
        return false;
    if (error != 0)
        _fail(finalPath, error);
    _done = true;
    _close();
    if (_syncFolder)
        syncDirectory(_directory);
    return true;
}

QString AtomicFileWriter::commitToFreeName(const QString& baseName, const QString& extension)
{
    // Each candidate goes through commitIfAbsent, which answers false only for a taken name, so
    // the data lands under the first free name.
    return allocateFreeName(_directory, baseName, extension,
                            [this](const QString& path) { return commitIfAbsent(path); });
}

void AtomicFileWriter::discard()
{
    // After a commit or an earlier discard there is nothing left to remove.
    if (_done)
        return;
    // Overwriting goes by name: give unnamed data one for the moment it takes.
    if (_unnamed && _wipeRandom && _fd >= 0 && _written > 0)
        _nameTemporary();
    _done = true;
    _close();
    if (_tempPath.isEmpty())
        return; // unnamed: closing released it
    // When secureDeleteFile reports success, nothing more is done. Otherwise, or when there is no
    // wipe source, the name is simply unlinked.
    if (_wipeRandom && secureDeleteFile(_tempPath, kSecureDeletePasses, *_wipeRandom))
        return;
    ::unlink(native(_tempPath).constData());
}

QString allocateFreeName(const QString& directory, const QString& baseName, const QString& extension,
                         const std::function<bool(const QString&)>& claim, int attempts)
{
    const QString dir = QDir::cleanPath(directory);
    for (int i = 0; i < attempts; ++i) {
        // The first candidate has no number: base "report" with ".txt" gives report.txt, then
        // report_1.txt, report_2.txt and so on.
        const QString name = i == 0 ? baseName + extension
                                    : baseName + u'_' + QString::number(i) + extension;
        const QString path = dir + u'/' + name;
        if (claim(path))
            return path;
    }
    // The reported path is the unnumbered name, not the last one tried.
    throw LocalizedError::io(QStringLiteral("svc_io_no_free_name"),
                         {{QStringLiteral("path"), dir + u'/' + baseName + extension}});
}

bool createFileExclusively(const QString& path, FileAccess access)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modeFor(access));
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST)
        return false;
    throwIo(path, errno);
}

void ensureDirectory(const QString& directory)
{
    if (QDir(directory).exists())
        return;
    // mkpath may fail without setting errno; in that case access denied is reported.
    if (!QDir().mkpath(directory))
        throwIo(directory, errno ? errno : EACCES);
}

int renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = native(from);
    const QByteArray t = native(to);
    // RENAME_NOREPLACE makes the check and the rename a single step, failing with EEXIST when `to`
    // exists.
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    // Only a missing flag or syscall leads to the fallback; EEXIST and real errors are returned as
    // they are.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return error;
    // File systems without RENAME_NOREPLACE: link() is exclusive as well.
    if (::link(f.constData(), t.constData()) != 0)
        return errno;
    ::unlink(f.constData());
    return 0;
}

bool isUnfinishedWriteName(const QByteArray& fileName)
{
    // 31 bytes are the 10-byte prefix, 16 hex digits and the 5-byte suffix; offsets 10 to 25 must
    // all be hex digits.
    if (fileName.size() != 31 || !fileName.startsWith(".quillora-") || !fileName.endsWith(".part"))
        return false;
    for (const char c : fileName.mid(10, 16))
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace quillora
