#include "core/codec/FileRead.h"

#include "core/text/LocalizedError.h"

namespace quillora::codec {

void throwReadFailed(const QString& path, const QString& error)
{
    throw LocalizedError(QStringLiteral("svc_io_read_failed"),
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

} // namespace quillora::codec
