#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillora {

// A running allowance of decompressed bytes. Archive headers can lie about
// sizes, so every byte actually produced is counted; past the allowance the
// work stops with LocalizedError("viewer_archive_too_large").
class ArchiveBudget {
public:
    // The viewer's default: no single archive run may unpack more than this.
    static constexpr qint64 kDefaultBytes = 500LL * 1024 * 1024;

    explicit ArchiveBudget(qint64 bytes = kDefaultBytes) : _remaining(bytes) {}

    void spend(qint64 bytes);
    qint64 remaining() const { return _remaining; }

private:
    qint64 _remaining;
};

enum class ArchiveFormat { Zip, Tar };

struct ArchiveEntry {
    QString name;
    qint64 size = 0;  // as the header says; only a hint
    bool isDirectory = false;
};

// Read-only access to ZIP and TAR archives held in memory. Failures (not an
// archive of that format, damaged data) throw LocalizedError
// "viewer_archive_unreadable"; a budget overrun "viewer_archive_too_large".
namespace memory_archive {

QList<ArchiveEntry> list(QByteArrayView archive, ArchiveFormat format, ArchiveBudget& budget);

// Hands the entries `wanted` accepts to `sink` in chunks, in archive order.
// `sink` returns false to stop reading the current entry; `wanted` is asked
// with the entry's name and its index among all entries.
using EntryFilter = std::function<bool(const QString& name, int index)>;
using ChunkSink = std::function<bool(const QString& name, QByteArrayView chunk)>;
void read(QByteArrayView archive, ArchiveFormat format, const EntryFilter& wanted, const ChunkSink& sink,
          ArchiveBudget& budget);

// The whole of one entry (by index among all entries); empty for a folder.
QByteArray extract(QByteArrayView archive, ArchiveFormat format, int index, ArchiveBudget& budget);
// The whole of the first regular entry of that name, or nothing.
std::optional<QByteArray> extractNamed(QByteArrayView archive, ArchiveFormat format, const QString& name,
                                       ArchiveBudget& budget);

// Decompresses GZIP data, spending the budget on the output.
QByteArray gunzip(QByteArrayView data, ArchiveBudget& budget);

// What the archive view lists: ".zip" and ".tar" as they are; ".gz"
// decompressed and read as TAR, or, when that fails, one entry named
// `fileName` holding the decompressed bytes.
struct Listing {
    QByteArray bytes;  // the archive as listed (decompressed for ".gz")
    ArchiveFormat format = ArchiveFormat::Tar;
    bool single = false;
    QList<ArchiveEntry> entries;
};
Listing listForViewer(const QByteArray& data, const QString& extension, const QString& fileName, ArchiveBudget& budget);
// The bytes of a listed entry.
QByteArray extractListed(const Listing& listing, int index, ArchiveBudget& budget);

} // namespace memory_archive

} // namespace quillora
