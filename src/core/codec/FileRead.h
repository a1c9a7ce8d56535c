#pragma once

#include <QFile>
#include <QString>

namespace quillora::codec {

// Throws LocalizedError "svc_io_read_failed" with {path} and {error}.
[[noreturn]] void throwReadFailed(const QString& path, const QString& error);

// Reads until `length` bytes are in `out` or the file ends; returns how many
// arrived. A read error throws "svc_io_read_failed".
qint64 readUpTo(QFile& file, char* out, qint64 length);
// The same, but a file that ends early is a read error too.
void readExactly(QFile& file, char* out, qint64 length);

} // namespace quillora::codec
