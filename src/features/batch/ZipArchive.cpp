/*
 * Builds ZIP archives from files and extracts them into a folder through libarchive. Writing
 * streams each file in 1 MiB pieces into a newly and exclusively created file, then syncs it.
 * Extraction reads the archive twice: checkEntries first counts entries, charges the budget and
 * counts repeated names without writing anything. The second pass writes each regular file through
 * an AtomicFileWriter into a folder opened level by level below the root, commits it under a free
 * numbered name, and at the end syncs every folder it touched. safeEntryComponents reduces entry
 * names to relative parts in both passes.
 */
#include "features/batch/ZipArchive.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/FileRead.h"
#include "core/codec/SafeFileName.h"
#include "core/compression/LibArchive.h"
#include "core/integrity/FileFacts.h"
#include "core/platform/Random.h"
#include "core/text/LocalizedError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>


#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora::batch {
namespace {

// Buffer size for writeZip; extraction uses its own 64 KiB buffer.
constexpr qint64 kChunk = 1 << 20;

using libarchive::ArchivePtr;
using libarchive::entryName;

// Frees an entry made by archive_entry_new when writeZip leaves its loop body, by exception as
// well.
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive may have no message, so a fixed text keeps the error parameter filled.
QString archiveError(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

[[noreturn]] void failWrite(const QString& path, const QString& error)
{
    throw LocalizedError::io(QStringLiteral("svc_io_write_failed"),
                             {{QStringLiteral("path"), path}, {QStringLiteral("error"), error}});
}

[[noreturn]] void failInvalid(archive* a)
{
    throw LocalizedError::damaged(QStringLiteral("svc_feat_batch_archive_invalid"),
                                  {{QStringLiteral("error"), archiveError(a)}});
}

// "name.ext" -> {"name", ".ext"}; a leading dot is part of the name.
std::pair<QString, QString> splitExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at index 0 or none keeps the name whole: ".bashrc" stays as it is, while "a.tar.gz"
    // splits into "a.tar" and ".gz".
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QString numbered(const QString& name, int n)
{
    const auto [base, extension] = splitExtension(name);
    // Example: numbered("report.pdf", 2) builds "report (2).pdf" and passes it through
    // safeFileName as a whole.
    return codec::safeFileName(base + QStringLiteral(" (%1)").arg(n) + extension);
}

// Raised by writeZip before it writes and by checkEntries, so writing never produces an archive
// that extraction refuses by count.
[[noreturn]] void failTooMany()
{
    throw LocalizedError::damaged(QStringLiteral("svc_feat_batch_archive_too_many_entries"),
                                  {{QStringLiteral("limit"), QString::number(kMaxArchiveEntries)}});
}

[[noreturn]] void failBudget(qint64 budget)
{
    throw LocalizedError::damaged(QStringLiteral("svc_feat_batch_extract_budget_exceeded"),
                                  {{QStringLiteral("limit"), QString::number(budget)}});
}

// Owns one folder descriptor; a moved-from object holds -1 and closes nothing. Move assignment
// swaps, so the old descriptor is closed when the moved-from temporary is destroyed.
class FolderFd {
public:
    explicit FolderFd(int fd) : _fd(fd) {}
    FolderFd(FolderFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    FolderFd& operator=(FolderFd&& other) noexcept
    {
        std::swap(_fd, other._fd);
        return *this;
    }
    ~FolderFd()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    int fd() const { return _fd; }
    // The folder itself, whatever happens to the names on the way to it.
    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(_fd); }

private:
    int _fd;
};

// The folder for an entry's parent components, made below the root and
// opened level by level through its parent, so a link put in place between
// two steps is never followed; nothing when a level exists as anything but a
// real folder (a link included).
std::optional<FolderFd> openEntryFolder(const FolderFd& root, const QString& rootPath, const QStringList& folders)
{
    // Works on a duplicate so the loop can replace current without closing the caller's root
    // descriptor.
    FolderFd current(::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0));
    if (current.fd() < 0)
        failWrite(rootPath, QString::fromLocal8Bit(std::strerror(errno)));
    QString path = rootPath;
    for (const QString& part : folders) {
        path += u'/' + part;
        const QByteArray name = QFile::encodeName(part);
        // EEXIST is accepted because an earlier entry may have made the folder; if the name is
        // something else, openat below rejects it.
        if (::mkdirat(current.fd(), name.constData(), 0700) != 0 && errno != EEXIST)
            failWrite(path, QString::fromLocal8Bit(std::strerror(errno)));
        // O_NOFOLLOW makes a link at this level fail with ELOOP and O_DIRECTORY makes a non-folder
        // fail with ENOTDIR; both lead to a refused entry, not a thrown error.
        const int next = ::openat(current.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                return std::nullopt;
            failWrite(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        // Assigning swaps descriptors, so the temporary closes the previous level as it dies.
        current = FolderFd(next);
    }
    return current;
}

QString folderKey(const QStringList& folders)
{
    // Case-folded so names differing only in case share one counter; extractZip passes the full
    // component list, file name included.
    return folders.join(u'/').toCaseFolded();
}

// Commits under `name`, or "name (1)", "name (2)", ... whichever is free,
// starting from the number the last file of that name got: many files of
// one name cost one attempt each, not one per file before them.
QString commitUnique(AtomicFileWriter& writer, const FolderFd& folder, const QString& folderPath, const QString& name,
                     QHash<QString, int>& nextNumber, const QString& key)
{
    // A reference into the map, so the advance below carries over to the next file with this key.
    // Example: with "a.txt" already on disk, the first file fails at n = 0, commits as "a (1).txt"
    // and sets the counter to 2, so the next one starts at "a (2).txt".
    int& first = nextNumber[key];
    for (int n = first; n < first + kMaxSameName; ++n) {
        const QString candidate = n == 0 ? name : numbered(name, n);
        // The candidate is placed through the descriptor path, so it lands in the folder that was
        // opened, not wherever the names lead now.
        if (writer.commitIfAbsent(folder.path() + u'/' + candidate)) {
            first = n + 1;
            // The reported path is built from the names, not from the descriptor.
            return folderPath + u'/' + candidate;
        }
    }
    throw LocalizedError::io(QStringLiteral("svc_io_no_free_name"), {{QStringLiteral("path"), folderPath}});
}

ArchivePtr openZip(QByteArrayView zip)
{
    // The reader works on the caller's bytes in place, so zip must outlive the returned handle;
    // any setup failure throws as a damaged archive.
    ArchivePtr a(archive_read_new());
    if (!a || archive_read_support_format_zip(a.get()) != ARCHIVE_OK
        || archive_read_open_memory(a.get(), zip.constData(), size_t(zip.size())) != ARCHIVE_OK)
        failInvalid(a.get());
    return a;
}

// The next entry's header; null at the end.
archive_entry* nextEntry(archive* a)
{
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF)
        return nullptr;
    // Statuses below ARCHIVE_WARN are ARCHIVE_FAILED and ARCHIVE_FATAL; a warning still yields the
    // entry.
    if (status < ARCHIVE_WARN)
        failInvalid(a);
    return entry;
}

// The entries' count and repeated names, before anything is written.
void checkEntries(QByteArrayView zip, qint64 budget)
{
    // Uses its own reader, so every limit is checked before extractZip opens a second one and
    // writes anything.
    const ArchivePtr a = openZip(zip);
    QHash<QString, int> sameName;
    qint64 count = 0;
    for (;;) {
        archive_entry* const entry = nextEntry(a.get());
        if (!entry)
            break;
        if (++count > kMaxArchiveEntries)
            failTooMany();
        // Example: the 4 GiB default at 4096 per entry pays for 1,048,576 entries, so the count
        // cap is hit first; a 100 MiB budget pays for only 25,600.
        if (count * kEntryCharge > budget)
            failBudget(budget);
        // Only regular files with acceptable names count toward repeats, because extraction writes
        // no other entries.
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const auto components = safeEntryComponents(entryName(entry));
        if (!components)
            continue;
        // The key includes the folders, so "a/x.txt" and "b/x.txt" count separately while "X.txt"
        // and "x.txt" count together.
        if (++sameName[components->join(u'/').toCaseFolded()] > kMaxSameName)
            throw LocalizedError::damaged(QStringLiteral("svc_feat_batch_archive_name_repeated"),
                                          {{QStringLiteral("name"), components->last()},
                                           {QStringLiteral("limit"), QString::number(kMaxSameName)}});
    }
}

} // namespace

QList<ZipSource> zipEntriesFor(const QStringList& paths)
{
    QList<ZipSource> entries;
    QSet<QString> taken;
    // Taken names are stored case-folded: "Report.pdf" after "report.pdf" becomes "Report
    // (1).pdf". The search starts at 1 for each file and tries numbers until one is free.
    for (const QString& path : paths) {
        const QString base = codec::safeFileName(QFileInfo(path).fileName());
        QString name = base;
        for (int n = 1; taken.contains(name.toCaseFolded()); ++n)
            name = numbered(base, n);
        taken.insert(name.toCaseFolded());
        entries.append({name, path});
    }
    return entries;
}

void writeZip(const QList<ZipSource>& entries, const QString& zipPath)
{
    // Checked before the file is created, so a refused list leaves nothing on disk.
    if (entries.size() > kMaxArchiveEntries)
        failTooMany();
    const QByteArray nativeZip = QFile::encodeName(zipPath);
    // O_EXCL with O_NOFOLLOW refuses an existing file or link at the path; mode 0600 limits the
    // archive to its owner.
    const int fd = ::open(nativeZip.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        failWrite(zipPath, QString::fromLocal8Bit(std::strerror(errno)));
    // Closes the descriptor on every exit; declared before the archive handle, so that handle is
    // destroyed first.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    ArchivePtr a(archive_write_new());
    // Entry names are stored as UTF-8; a warning from that option is accepted, and only a lower
    // status aborts.
    if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK
        || archive_write_set_format_option(a.get(), "zip", "hdrcharset", "UTF-8") < ARCHIVE_OK
        || archive_write_open_fd(a.get(), fd) != ARCHIVE_OK)
        failWrite(zipPath, a ? archiveError(a.get()) : QStringLiteral("no memory"));

    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (const ZipSource& source : entries) {
        // The facts are read once; their size goes into the header and bounds how much is read.
        const auto facts = readFileFacts(source.path);
        if (!facts || !facts->isRegular)
            throw LocalizedError::io(QStringLiteral("svc_feat_batch_file_not_found"),
                                     {{QStringLiteral("path"), source.path}});
        QFile in(source.path);
        if (!in.open(QIODevice::ReadOnly))
            codec::throwReadFailed(source.path, in.errorString());

        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), source.entryName.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), facts->size);
        // Microseconds are split into seconds and nanoseconds: 1,700,000,000,250,000 gives
        // 1,700,000,000 s and 250,000,000 ns.
        archive_entry_set_mtime(entry.get(), facts->modifiedMicros / 1'000'000,
                                long(facts->modifiedMicros % 1'000'000) * 1000);
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            failWrite(zipPath, archiveError(a.get()));

        const bool whole = codec::readInPieces(in, facts->size, buffer, [&](qsizetype n) {
            // A write shorter than the piece counts as a failure.
            if (archive_write_data(a.get(), buffer.constData(), size_t(n)) != n)
                failWrite(zipPath, archiveError(a.get()));
        });
        // When the file was not read whole at its recorded size, the run fails with a
        // changed-while-read error instead of going on.
        if (!whole)
            codec::throwReadFailed(source.path, QStringLiteral("changed while it was read"));
        if (archive_write_finish_entry(a.get()) != ARCHIVE_OK)
            failWrite(zipPath, archiveError(a.get()));
    }
    // Close writes the archive's trailing data; fsync then makes the ZIP durable before returning.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        failWrite(zipPath, archiveError(a.get()));
    if (::fsync(fd) != 0)
        failWrite(zipPath, QString::fromLocal8Bit(std::strerror(errno)));
}

// Examples: "./docs//a.txt" gives "docs" and "a.txt"; "docs\..\x" and "C:/x" give nothing.
std::optional<QStringList> safeEntryComponents(const QString& name)
{
    QString normal = name;
    // Backslashes become separators, so a backslash-separated ".." is caught by the check below.
    normal.replace(u'\\', u'/');
    if (normal.isEmpty() || normal.startsWith(u'/'))
        return std::nullopt;
    QStringList components;
    for (const QString& part : normal.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return std::nullopt;
        components << part;
    }
    // "C:" in front would be a drive elsewhere.
    if (components.isEmpty() || (components.first().size() >= 2 && components.first()[1] == u':'))
        return std::nullopt;
    for (QString& part : components)
        part = codec::safeFileName(part);
    return components;
}

void extractZip(QByteArrayView zip, const QString& targetDir, const ZipExtractOptions& options,
                const std::function<void(const ExtractedEntry&)>& onEntry)
{
    // All limits are checked first; a fresh reader is then opened because the first pass has
    // already consumed its reader.
    checkEntries(zip, options.budgetBytes);
    const ArchivePtr a = openZip(zip);

    ensureDirectory(targetDir);
    const QString root = QDir(targetDir).absolutePath();
    // The root is opened by its name; every level below is opened through this descriptor.
    const FolderFd rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.fd() < 0)
        failWrite(root, QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    QHash<QString, int> nextNumber;
    QSet<QString> touched;  // folders (relative, as written) that got a name
    // Levels in the order found, for the final sync; touched only tells whether a level is already
    // listed.
    QList<QStringList> touchedFolders;
    // Entry charges and data bytes both go through here. Example: with a 10,000-byte budget, one
    // entry costs 4096 and its first 5,905 data bytes bring the total to 10,001, which throws
    // mid-entry.
    const auto charge = [&](qint64 bytes) {
        total += bytes;
        if (total > options.budgetBytes)
            failBudget(options.budgetBytes);
    };
    for (;;) {
        archive_entry* const entry = nextEntry(a.get());
        if (!entry)
            break;
        // Charged before the type check, so folders cost budget too, as in checkEntries.
        charge(kEntryCharge);

        ExtractedEntry report;
        report.name = entryName(entry);
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR)
            continue;  // folders come with the files inside them
        const auto components = safeEntryComponents(report.name);
        // Entries without components get no folders; the branch below refuses them anyway.
        const QStringList folders = components ? components->mid(0, components->size() - 1) : QStringList();
        std::optional<FolderFd> folder;
        // The order of checks decides the reason: a link or special file is reported as not a file
        // even if its name would also leave the folder.
        if (type != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
            report.refusalKey = QStringLiteral("svc_feat_batch_entry_not_file");
        } else if (!components) {
            report.refusalKey = QStringLiteral("svc_feat_batch_entry_outside");
        } else if (folder = openEntryFolder(rootFd, root, folders); !folder) {
            report.refusalKey = QStringLiteral("svc_feat_batch_entry_outside");
        } else {
            // The writer targets the opened folder through its descriptor path, and its folder
            // sync is left to the single pass at the end.
            AtomicFileWriter writer(folder->path(), FileAccess::Private);
            writer.deferFolderSync();
            if (options.wipeRandom)
                writer.setWipeOnDiscard(*options.wipeRandom);
            for (;;) {
                const la_ssize_t got = archive_read_data(a.get(), buffer.data(), size_t(buffer.size()));
                // Damaged data throws mid-entry, and the uncommitted writer is discarded as it
                // leaves scope.
                if (got < 0)
                    failInvalid(a.get());
                if (got == 0)
                    break;
                charge(got);
                writer.write(QByteArrayView(buffer.constData(), got));
            }
            // folderPath serves only the reported path; the commit goes through the descriptor.
            const QString folderPath = folders.isEmpty() ? root : root + u'/' + folders.join(u'/');
            report.writtenPath = commitUnique(writer, *folder, folderPath, components->last(), nextNumber,
                                              folderKey(*components));
            // The new name, and every folder made on the way to it, is made
            // durable once at the end.
            for (qsizetype depth = folders.size(); depth >= 0; --depth) {
                // Walks from the file's folder up to the root (the empty list) and stops at the
                // first level already listed, since its parents were listed with it. Example:
                // after "a/b/x", the entry "a/c/y" adds "a/c" and stops at "a".
                const QStringList level = folders.mid(0, depth);
                if (touched.contains(level.join(u'/')))
                    break;
                touched.insert(level.join(u'/'));
                touchedFolders.append(level);
            }
        }
        // Called for every entry that is not a folder, written or refused, before the next entry
        // is read.
        if (onEntry)
            onEntry(report);
    }
    for (const QStringList& level : std::as_const(touchedFolders)) {
        // Each level is reopened from the root the same way; one that no longer opens as a folder
        // is skipped.
        if (const auto folder = openEntryFolder(rootFd, root, level))
            ::fsync(folder->fd());  // best effort: some file systems refuse fsync on folders
    }
}

} // namespace quillora::batch
