#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <limits>

namespace quillora::codec {

// Throws an I/O LocalizedError for `path`: "svc_io_file_not_found" or
// "svc_io_access_denied" with {path} when that is why, else
// "svc_io_read_failed" with {path} and {error}.
[[noreturn]] void throwReadFailed(const QString& path, const QString& error);

// Reads until `length` bytes are in `out` or the file ends; returns how many
// arrived. A read error throws "svc_io_read_failed".
qint64 readUpTo(QFile& file, char* out, qint64 length);
// The same, but a file that ends early is a read error too.
void readExactly(QFile& file, char* out, qint64 length);

// Reads the open file's next `size` bytes through `piece`, its whole length
// at a time, and hands each length to `use`, which finds the bytes at the
// start of `piece`. Returns false when the file ends early or holds more: it
// is no longer the size it had when it was taken.
template <typename Use>
bool readInPieces(QFile& file, qint64 size, QByteArray& piece, Use&& use)
{
    Q_ASSERT(size == 0 || !piece.isEmpty());
    for (qint64 left = size; left > 0;) {
        const qsizetype n = qsizetype(std::min<qint64>(piece.size(), left));
        if (readUpTo(file, piece.data(), n) != n)
            return false;
        use(n);
        left -= n;
    }
    char extra;
    return readUpTo(file, &extra, 1) == 0;
}

// Asks the system to start reading the open file into its cache now, so the
// reads that follow (after a key derivation, say) find it there. Only a hint.
void adviseReadAhead(const QFile& file);

// The whole file. One over `maxBytes` is refused with `tooLargeKey` before
// anything is read; one that grows while it is read is a read error.
QByteArray readWholeFile(const QString& path, qint64 maxBytes = std::numeric_limits<qint64>::max(),
                         const QString& tooLargeKey = {});

} // namespace quillora::codec
