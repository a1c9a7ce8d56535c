/*
 * Reads ZIP, TAR and raw GZIP data held in memory through libarchive, and charges every byte it
 * produces to an ArchiveBudget. Each public call opens its own reader over the caller's buffer
 * with open(), walks the headers with nextHeader() and pulls entry data in 64 KiB chunks with
 * readData(). extract and extractNamed are built on read(). listForViewer decides how an extension
 * is read and keeps the bytes it will read from in a Listing, which extractListed later uses.
 */
#include "features/viewer/MemoryArchive.h"

#include "core/compression/LibArchive.h"
#include "core/text/LocalizedError.h"


#include <array>
#include <memory>

namespace quillora {

void ArchiveBudget::spend(qint64 bytes)
{
    // Draining to zero on an overrun makes any later positive spend on this budget fail too: with
    // 100 bytes left, spending 150 leaves 0 and throws.
    if (bytes > _remaining) {
        _remaining = 0;
        throw LocalizedError::refused(QStringLiteral("viewer_archive_too_large"));
    }
    _remaining -= bytes;
}

namespace memory_archive {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

[[noreturn]] void unreadable(archive* a)
{
    // `a` is null when archive_read_new itself failed, and libarchive may have no message, so both
    // cases give an empty "error" argument.
    const char* text = a ? archive_error_string(a) : nullptr;
    throw LocalizedError::damaged(QStringLiteral("viewer_archive_unreadable"),
                                  {{QStringLiteral("error"), text ? QString::fromUtf8(text) : QString()}});
}

using Reader = libarchive::ArchivePtr;
using libarchive::entryName;

enum class Kind { Zip, Tar, RawGzip };

Reader open(QByteArrayView data, Kind kind)
{
    Reader a(archive_read_new());
    if (!a)
        unreadable(nullptr);
    // Only the formats of the requested kind are enabled, so data of another format fails to open
    // or read. RawGzip pairs the gzip filter with the raw format, which presents the whole
    // decompressed stream as one entry.
    switch (kind) {
    case Kind::Zip:
        archive_read_support_format_zip(a.get());
        break;
    case Kind::Tar:
        archive_read_support_format_tar(a.get());
        archive_read_support_format_gnutar(a.get());
        break;
    case Kind::RawGzip:
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_raw(a.get());
        break;
    }
    // libarchive only reads from the buffer; it takes a non-const pointer.
    if (archive_read_open_memory(a.get(), const_cast<char*>(data.data()), static_cast<std::size_t>(data.size()))
        != ARCHIVE_OK)
        unreadable(a.get());
    return a;
}

Kind kindOf(ArchiveFormat format)
{
    return format == ArchiveFormat::Zip ? Kind::Zip : Kind::Tar;
}

// Advances to the next header; false at the end.
bool nextHeader(archive* a, archive_entry** entry)
{
    const int rc = archive_read_next_header(a, entry);
    if (rc == ARCHIVE_EOF)
        return false;
    // Warnings and retries still count as a header; only codes below ARCHIVE_WARN, the failed and
    // fatal ones, throw.
    if (rc < ARCHIVE_WARN)
        unreadable(a);
    return true;
}

// Reads the current entry's data chunk by chunk; `sink` returns false to stop.
void readData(archive* a, ArchiveBudget& budget, const std::function<bool(QByteArrayView)>& sink)
{
    std::array<char, kChunk> buffer;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n == 0)
            return;
        if (n < 0)
            unreadable(a);
        // The budget is charged before the sink sees the chunk, so the bytes count even when the
        // sink then stops.
        budget.spend(n);
        if (!sink(QByteArrayView(buffer.data(), n)))
            return;
    }
}

} // namespace

QList<ArchiveEntry> list(QByteArrayView data, ArchiveFormat format, ArchiveBudget& budget)
{
    Reader a = open(data, kindOf(format));
    QList<ArchiveEntry> entries;
    archive_entry* entry = nullptr;
    while (nextHeader(a.get(), &entry)) {
        ArchiveEntry e;
        e.name = entryName(entry);
        e.isDirectory = archive_entry_filetype(entry) == AE_IFDIR || e.name.endsWith(u'/');
        // A folder is known by its entry type or by a name ending in '/'; a header without a size
        // lists 0. For the budget a name "a.txt" costs 5 + 64 = 69 bytes.
        e.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        // Each listed name costs a little, so a million tiny headers stop too.
        budget.spend(e.name.size() + 64);
        entries.append(e);
    }
    return entries;
}

void read(QByteArrayView data, ArchiveFormat format, const EntryFilter& wanted, const ChunkSink& sink,
          ArchiveBudget& budget)
{
    Reader a = open(data, kindOf(format));
    archive_entry* entry = nullptr;
    // `index` counts every header, folders and skipped entries included, so it matches positions
    // in list()'s result; only regular files are offered to `wanted`. When the sink stops early,
    // the next header read skips the rest of that entry.
    for (int index = 0; nextHeader(a.get(), &entry); ++index) {
        const QString name = entryName(entry);
        if (archive_entry_filetype(entry) != AE_IFREG || !wanted(name, index))
            continue;
        readData(a.get(), budget, [&](QByteArrayView chunk) { return sink(name, chunk); });
    }
}

QByteArray extract(QByteArrayView data, ArchiveFormat format, int index, ArchiveBudget& budget)
{
    QByteArray out;
    // Reading goes on to the end of the archive after the match; an index that names a folder or
    // no entry gives an empty array.
    read(
        data, format, [index](const QString&, int i) { return i == index; },
        [&out](const QString&, QByteArrayView chunk) {
            out.append(chunk);
            return true;
        },
        budget);
    return out;
}

std::optional<QByteArray> extractNamed(QByteArrayView data, ArchiveFormat format, const QString& name,
                                       ArchiveBudget& budget)
{
    std::optional<QByteArray> out;
    read(
        data, format,
        [&](const QString& entry, int) {
            // Once `out` holds a value every later entry is refused, so a duplicate name never
            // adds to the first match. An existing empty file gives an empty array, not nothing.
            if (out || entry != name)
                return false;
            out.emplace();
            return true;
        },
        [&](const QString&, QByteArrayView chunk) {
            out->append(chunk);
            return true;
        },
        budget);
    return out;
}

QByteArray gunzip(QByteArrayView data, ArchiveBudget& budget)
{
    Reader a = open(data, Kind::RawGzip);
    archive_entry* entry = nullptr;
    // Checking the filter code refuses input that libarchive did not decode as gzip.
    if (!nextHeader(a.get(), &entry) || archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
        unreadable(a.get());
    QByteArray out;
    readData(a.get(), budget, [&out](QByteArrayView chunk) {
        out.append(chunk);
        return true;
    });
    return out;
}

Listing listForViewer(const QByteArray& data, const QString& extension, const QString& fileName, ArchiveBudget& budget)
{
    Listing listing;
    const bool gz = extension == QLatin1String(".gz");
    listing.format = extension == QLatin1String(".zip") ? ArchiveFormat::Zip : ArchiveFormat::Tar;
    listing.bytes = gz ? gunzip(data, budget) : data;
    try {
        listing.entries = list(listing.bytes, listing.format, budget);
    } catch (const LocalizedError& e) {
        // Only a ".gz" whose decompressed bytes fail to list as TAR becomes a single entry. A
        // budget overrun still propagates, and so does any error for ".zip" or ".tar".
        if (!gz || e.key() == QLatin1String("viewer_archive_too_large"))
            throw;
        listing.single = true;
        // Fields in ArchiveEntry order: name, size, isDirectory. The size is the decompressed
        // length.
        listing.entries = {{fileName, listing.bytes.size(), false}};
    }
    return listing;
}

QByteArray extractListed(const Listing& listing, int index, ArchiveBudget& budget)
{
    // A single listing has one entry, so its whole bytes are returned whatever the index.
    if (listing.single)
        return listing.bytes;
    return extract(listing.bytes, listing.format, index, budget);
}

} // namespace memory_archive
} // namespace quillora
