#include "core/codec/FileRead.h"

#include "core/text/LocalizedError.h"

#include <QFileInfo>

namespace quillora::codec {

void throwReadFailed(const QString& path, const QString& error)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw LocalizedError::io(QStringLiteral("svc_io_file_not_found"), {{QStringLiteral("path"), path}});
    if (!info.isReadable())
        throw LocalizedError::io(QStringLiteral("svc_io_access_denied"), {{QStringLiteral("path"), path}});
    throw LocalizedError::io(QStringLiteral("svc_io_read_failed"),
                             {{QStringLiteral("path"), path}, {QStringLiteral("error"), error}});
}

qint64 readUpTo(QFile& file, char* out, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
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
    char extra;
    if (readUpTo(in, &extra, 1) != 0)
        throwReadFailed(path, QStringLiteral("the file changed while it was read"));
    return bytes;
}

} // namespace quillora::codec
