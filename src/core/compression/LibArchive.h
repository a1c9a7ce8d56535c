#pragma once

// What every libarchive user here needs: an owning handle and entry names
// read as UTF-8.

#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace quillora::libarchive {

struct ArchiveDeleter {
    void operator()(archive* a) const
    {
        if (a)
            archive_free(a);  // reader or writer alike
    }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The stored name; names without a UTF-8 form are read as UTF-8 anyway
// (invalid bytes become replacement characters, never a crash).
inline QString entryName(archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char* raw = archive_entry_pathname(entry);
    return raw ? QString::fromUtf8(raw) : QString();
}

} // namespace quillora::libarchive
