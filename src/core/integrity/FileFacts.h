#pragma once

#include "core/codec/IsoTime.h"

#include <QFile>
#include <QString>

#include <optional>
#include <sys/stat.h>

namespace quillora {

// What the file system says about a file (following links, as opening it does).
struct FileFacts {
    qint64 size = 0;
    qint64 modifiedMicros = 0;
    qint64 accessedMicros = 0;
    qint64 changedMicros = 0;  // status change time
    quint32 mode = 0;          // st_mode, type and permission bits
    bool isRegular = false;
};

inline std::optional<FileFacts> readFileFacts(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    const auto micros = [](const timespec& t) { return qint64(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000; };
    return FileFacts{qint64(st.st_size), micros(st.st_mtim), micros(st.st_atim), micros(st.st_ctim),
                     quint32(st.st_mode), S_ISREG(st.st_mode)};
}

inline QString isoLocal(qint64 micros)
{
    return codec::IsoTime::fromMicros(micros, false).toIsoString();
}

} // namespace quillora
