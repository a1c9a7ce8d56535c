/*
 * Writes a file into a uniquely named hidden temporary in the target folder and makes it visible
 * only by renaming it into place, so readers see either the old content or the complete new one.
 * The constructor creates the temporary, write appends to it and starts write-back every few
 * megabytes, and one of the commit calls flushes, closes and renames. Whenever no commit succeeds,
 * discard in the destructor removes the temporary. commitReplacing overwrites an existing file,
 * commitIfAbsent refuses an existing name, and commitToFreeName tries numbered names through
 * allocateFreeName.
 */
#include "core/codec/AtomicWriter.h"

#include "core/storage/SecureDelete.h"
#include "core/text/LocalizedError.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora::codec {
namespace {

constexpr qint64 kWritebackStep = 8 * 1024 * 1024;

mode_t modeFor(FileAccess access)
{
    // Private files are owner-only; otherwise open receives 0666, which the process umask then
    // narrows.
    return access == FileAccess::Private ? 0600 : 0666;
}

QByteArray native(const QString& path)
{
    // encodeName converts the path to the file system's 8-bit encoding, which the POSIX calls
    // need.
    return QFile::encodeName(path);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void throwIo(const QString& path, int error)
{
    throw LocalizedError(QStringLiteral("svc_io_write_failed"),
                         {{QStringLiteral("path"), path}, {QStringLiteral("error"), errnoText(error)}});
}

void syncDirectory(const QString& directory)
{
    const int fd = ::open(native(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd); // best effort: some file systems refuse fsync on folders
    ::close(fd);
}

// 0 when renamed, EEXIST when the name is taken, another errno on failure.
int renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = native(from);
    const QByteArray t = native(to);
    // RENAME_NOREPLACE makes the existence check and the rename a single step, so a file that
    // another process creates in between is never overwritten.
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    // Only "not supported" errors fall back to link; EEXIST and real failures go straight back to
    // the caller.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return error;
    // File systems without RENAME_NOREPLACE: link() is exclusive as well.
    if (::link(f.constData(), t.constData()) != 0)
        return errno;
    ::unlink(f.constData());
    // Once link succeeds, both names point at the data; removing the temporary name completes the
    // move.
    return 0;
}

} // namespace

AtomicFileWriter::AtomicFileWriter(const QString& directory, FileAccess access)
    : _directory(QDir::cleanPath(directory))
{
    // Up to 100 random 64-bit names, written as 16 hex digits, are tried; O_EXCL turns a collision
    // into EEXIST and another try, while any other error throws at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".quillora-%1.part")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        const QString path = _directory + u'/' + name;
        const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modeFor(access));
        if (fd >= 0) {
            _fd = fd;
            _tempPath = path;
            return;
        }
        if (errno != EEXIST)
            throwIo(_directory, errno);
    }
    // When all 100 attempts collide, the failure is reported as EEXIST against the folder.
    throwIo(_directory, EEXIST);
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

// discard runs before the throw, so the temporary file is already gone and the writer unusable
// when the caller sees the error.
void AtomicFileWriter::_fail(const QString& path, int error)
{
    discard();
    throwIo(path, error);
}

void AtomicFileWriter::write(QByteArrayView data)
{
    if (_fd < 0)
        throwIo(_tempPath, EBADF);
    const char* p = data.data();
    qsizetype left = data.size();
    // write may accept fewer bytes than requested, so the loop continues from where it stopped;
    // EINTR retries the same chunk.
    while (left > 0) {
        const ssize_t n = ::write(_fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            _fail(_directory, errno);
        }
        p += n;
        left -= n;
        _written += n;
    }
    // Start writing back what has piled up, so the fsync at the end waits
    // for the last few megabytes instead of the whole file.
    if (_written - _kicked >= kWritebackStep) {
        ::sync_file_range(_fd, _kicked, _written - _kicked, SYNC_FILE_RANGE_WRITE);
        // Example: one 20 MiB write with nothing queued yet queues the whole range and moves
        // _kicked to 20 MiB, so the next queueing waits for another 8 MiB.
        _kicked = _written;
    }
}

void AtomicFileWriter::_syncAndClose()
{
    if (_fd < 0)
        throwIo(_tempPath, EBADF);
    if (::fsync(_fd) != 0)
        _fail(_directory, errno);
    // _fd is cleared before close, so a failing close is not followed by a second close in
    // discard.
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0)
        _fail(_directory, errno);
}

QString AtomicFileWriter::commitReplacing(const QString& finalPath)
{
    _syncAndClose();
    // POSIX rename replaces any existing file at finalPath in a single step.
    if (::rename(native(_tempPath).constData(), native(finalPath).constData()) != 0)
        _fail(finalPath, errno);
    _done = true;
    syncDirectory(_directory);
    return finalPath;
}

bool AtomicFileWriter::commitIfAbsent(const QString& finalPath)
{
    // Unlike commitReplacing, this accepts an already closed descriptor, so one writer can try
    // name after name, as commitToFreeName does.
    if (_fd >= 0)
        _syncAndClose();
    const int error = renameNoReplace(_tempPath, finalPath);
    // A taken name leaves the temporary file in place and the writer uncommitted, so the caller
    // can try another name.
    if (error == EEXIST)
        return false;
    if (error != 0)
        _fail(finalPath, error);
    _done = true;
    syncDirectory(_directory);
    return true;
}

QString AtomicFileWriter::commitToFreeName(const QString& baseName, const QString& extension)
{
    // Each candidate is claimed by renaming the temporary onto it without replacement, so the
    // first name that is free at rename time wins, even against other processes.
    return allocateFreeName(_directory, baseName, extension,
                            [this](const QString& path) { return commitIfAbsent(path); });
}

void AtomicFileWriter::discard()
{
    if (_done)
        return;
    _done = true;
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    if (_tempPath.isEmpty())
        return;
    // When a random source for wiping is set, the temporary is overwritten before removal; if
    // secureDeleteFile reports failure, a plain unlink follows.
    if (_wipeRandom && secureDeleteFile(_tempPath, kSecureDeletePasses, *_wipeRandom))
        return;
    ::unlink(native(_tempPath).constData());
}

QString allocateFreeName(const QString& directory, const QString& baseName, const QString& extension,
                         const std::function<bool(const QString&)>& claim, int attempts)
{
    const QString dir = QDir::cleanPath(directory);
    for (int i = 0; i < attempts; ++i) {
        // Example: base "report" with extension ".txt" tries report.txt, then report_1.txt,
        // report_2.txt and so on, up to attempts candidates.
        const QString name = i == 0 ? baseName + extension
                                    : baseName + u'_' + QString::number(i) + extension;
        const QString path = dir + u'/' + name;
        if (claim(path))
            return path;
    }
    // The error names the unnumbered path, the first one tried.
    throw LocalizedError(QStringLiteral("svc_io_no_free_name"),
                         {{QStringLiteral("path"), dir + u'/' + baseName + extension}});
}

bool createFileExclusively(const QString& path, FileAccess access)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modeFor(access));
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Only EEXIST means the name is taken; any other failure throws.
    if (errno == EEXIST)
        return false;
    throwIo(path, errno);
}

void ensureDirectory(const QString& directory)
{
    if (QDir(directory).exists())
        return;
    // When errno is zero after a failed mkpath, EACCES is reported instead.
    if (!QDir().mkpath(directory))
        throwIo(directory, errno ? errno : EACCES);
}

} // namespace quillora::codec
