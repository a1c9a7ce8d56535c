/*
 * Reads files through QFile and adds Linux hints: read-ahead advice for the open file and
 * large-page advice for big destination buffers. readUpTo loops until the length is reached or the
 * file ends, and readExactly turns a short read into an error. readWholeFile sizes a buffer from
 * the file size, fills it and then checks that nothing follows. Every failure goes through
 * throwReadFailed, which picks its message by checking why the path cannot be read.
 */
#include "core/codec/FileRead.h"

#include "core/text/LocalizedError.h"

#include <QFileInfo>

#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>

namespace quillora::codec {
namespace {

constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;

// A large read into fresh memory spends most of its time faulting the pages
// in one by one; asking for large pages there makes it a few hundred faults.
// Only the whole large pages inside the range are advised.
void preferLargePages(char* out, qint64 length)
{
    if (length < qint64(2 * kLargePage))
        return;
    // The start rounds up and the end rounds down to 2 MiB boundaries, so only pages lying wholly
    // inside the buffer are advised.
    const auto begin = (reinterpret_cast<std::uintptr_t>(out) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(out) + std::uintptr_t(length)) & ~(kLargePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint: failure changes nothing
}

} // namespace

void throwReadFailed(const QString& path, const QString& error)
{
    const QFileInfo info(path);
    // Existence is checked before readability, so a missing file never reports denied access.
    if (!info.exists())
        throw LocalizedError::io(QStringLiteral("svc_io_file_not_found"), {{QStringLiteral("path"), path}});
    if (!info.isReadable())
        throw LocalizedError::io(QStringLiteral("svc_io_access_denied"), {{QStringLiteral("path"), path}});
    throw LocalizedError::io(QStringLiteral("svc_io_read_failed"),
                             {{QStringLiteral("path"), path}, {QStringLiteral("error"), error}});
}

void adviseReadAhead(const QFile& file)
{
    if (file.handle() >= 0)
        ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_WILLNEED);
}

qint64 readUpTo(QFile& file, char* out, qint64 length)
{
    preferLargePages(out, length);
    qint64 done = 0;
    while (done < length) {
        // QFile::read may return fewer bytes than asked, so the loop keeps going until it returns
        // 0 at end of file.
        const qint64 n = file.read(out + done, length - done);
        if (n < 0)
            throwReadFailed(file.fileName(), file.errorString());
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void readExactly(QFile& file, char* out, qint64 length)
{
    if (readUpTo(file, out, length) != length)
        throwReadFailed(file.fileName(), QStringLiteral("unexpected end of file"));
}

QByteArray readWholeFile(const QString& path, qint64 maxBytes, const QString& tooLargeKey)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throwReadFailed(path, in.errorString());
    const qint64 size = in.size();
    if (size > maxBytes)
        throw LocalizedError::refused(tooLargeKey);
    QByteArray bytes(size, Qt::Uninitialized);
    readExactly(in, bytes.data(), size);
    // One more byte past the recorded size means the file grew after in.size() was taken.
    char extra;
    if (readUpTo(in, &extra, 1) != 0)
        throwReadFailed(path, QStringLiteral("the file changed while it was read"));
    return bytes;
}

} // namespace quillora::codec
