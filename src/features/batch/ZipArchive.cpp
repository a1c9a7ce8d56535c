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
#include <QSet>


#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora::batch {
namespace {

constexpr qint64 kChunk = 1 << 20;

using libarchive::ArchivePtr;
using libarchive::entryName;

struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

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
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QString numbered(const QString& name, int n)
{
    const auto [base, extension] = splitExtension(name);
    return codec::safeFileName(base + QStringLiteral(" (%1)").arg(n) + extension);
}

// Commits under `name`, or "name (1)", "name (2)", ... whichever is free.
QString commitUnique(AtomicFileWriter& writer, const QString& directory, const QString& name)
{
    for (int n = 0; n < 10000; ++n) {
        const QString candidate = directory + u'/' + (n == 0 ? name : numbered(name, n));
        if (writer.commitIfAbsent(candidate))
            return candidate;
    }
    throw LocalizedError::io(QStringLiteral("svc_io_no_free_name"), {{QStringLiteral("path"), directory}});
}

// The folder for an entry's parent components, made below `root`; nothing
// when a component exists as anything but a real folder (a link included).
std::optional<QString> entryFolder(const QString& root, const QStringList& folders)
{
    QString path = root;
    for (const QString& part : folders) {
        path += u'/' + part;
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        if (::lstat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return std::nullopt;
            continue;
        }
        if (errno != ENOENT || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST))
            failWrite(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
    }
    return path;
}

} // namespace

QList<ZipSource> zipEntriesFor(const QStringList& paths)
{
    QList<ZipSource> entries;
    QSet<QString> taken;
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
    const QByteArray nativeZip = QFile::encodeName(zipPath);
    const int fd = ::open(nativeZip.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        failWrite(zipPath, QString::fromLocal8Bit(std::strerror(errno)));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    ArchivePtr a(archive_write_new());
    if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK
        || archive_write_set_format_option(a.get(), "zip", "hdrcharset", "UTF-8") < ARCHIVE_OK
        || archive_write_open_fd(a.get(), fd) != ARCHIVE_OK)
        failWrite(zipPath, a ? archiveError(a.get()) : QStringLiteral("no memory"));

    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (const ZipSource& source : entries) {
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
        archive_entry_set_mtime(entry.get(), facts->modifiedMicros / 1'000'000,
                                long(facts->modifiedMicros % 1'000'000) * 1000);
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            failWrite(zipPath, archiveError(a.get()));

        qint64 copied = 0;
        while (copied < facts->size) {
            const qint64 got = codec::readUpTo(in, buffer.data(), std::min(kChunk, facts->size - copied));
            if (got == 0)
                break;
            if (archive_write_data(a.get(), buffer.constData(), size_t(got)) != got)
                failWrite(zipPath, archiveError(a.get()));
            copied += got;
        }
        char extra;
        if (copied != facts->size || codec::readUpTo(in, &extra, 1) != 0)
            codec::throwReadFailed(source.path, QStringLiteral("changed while it was read"));
        if (archive_write_finish_entry(a.get()) != ARCHIVE_OK)
            failWrite(zipPath, archiveError(a.get()));
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        failWrite(zipPath, archiveError(a.get()));
    if (::fsync(fd) != 0)
        failWrite(zipPath, QString::fromLocal8Bit(std::strerror(errno)));
}

std::optional<QStringList> safeEntryComponents(const QString& name)
{
    QString normal = name;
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
    ArchivePtr a(archive_read_new());
    if (!a || archive_read_support_format_zip(a.get()) != ARCHIVE_OK
        || archive_read_open_memory(a.get(), zip.constData(), size_t(zip.size())) != ARCHIVE_OK)
        failInvalid(a.get());

    ensureDirectory(targetDir);
    const QString root = QDir(targetDir).absolutePath();
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            failInvalid(a.get());

        ExtractedEntry report;
        report.name = entryName(entry);
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR)
            continue;  // folders come with the files inside them
        const auto components = safeEntryComponents(report.name);
        if (type != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
            report.refusalKey = QStringLiteral("svc_feat_batch_entry_not_file");
        } else if (!components) {
            report.refusalKey = QStringLiteral("svc_feat_batch_entry_outside");
        } else if (const auto folder = entryFolder(root, components->mid(0, components->size() - 1)); !folder) {
            report.refusalKey = QStringLiteral("svc_feat_batch_entry_outside");
        } else {
            AtomicFileWriter writer(*folder, FileAccess::Private);
            if (options.wipeRandom)
                writer.setWipeOnDiscard(*options.wipeRandom);
            for (;;) {
                const la_ssize_t got = archive_read_data(a.get(), buffer.data(), size_t(buffer.size()));
                if (got < 0)
                    failInvalid(a.get());
                if (got == 0)
                    break;
                total += got;
                if (total > options.budgetBytes)
                    throw LocalizedError::damaged(QStringLiteral("svc_feat_batch_extract_budget_exceeded"),
                                                  {{QStringLiteral("limit"), QString::number(options.budgetBytes)}});
                writer.write(QByteArrayView(buffer.constData(), got));
            }
            report.writtenPath = commitUnique(writer, *folder, components->last());
        }
        if (onEntry)
            onEntry(report);
    }
}

} // namespace quillora::batch
