/*
 * Turns a decrypted file held in memory into files on disk for saving or sharing, and checks
 * permission at each public step. writeCopy puts the bytes into a new private folder under the
 * temporary root and adds the path to _copies. saveCopy streams that copy into the Downloads
 * folder through an atomic writer and then destroys the copy. discardCopy overwrites and removes
 * only paths still listed in _copies, and the destructor runs it over whatever is left. The usual
 * order is writeCopy, then saveCopy or discardCopy.
 */
#include "features/viewer/ViewerExport.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/SafeFileName.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/TempRoot.h"
#include "core/text/LocalizedError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillora {
namespace {

// Chunk size used to stream the copy into Downloads, so a large file is never read whole; a 3 MiB
// copy goes through in three reads.
constexpr qint64 kCopyChunk = 1024 * 1024;
// Upper bound on the numbered names saveCopy tries before it gives up, so a folder already holding
// many numbered names cannot keep the loop going forever.
constexpr int kMaxCollisions = 100000;

// Throws the shared write-failure error with the failing path and a short reason; [[noreturn]]
// lets callers end a branch with it.
[[noreturn]] void ioFailure(const QString& path, const QString& error)
{
    throw LocalizedError::io(QStringLiteral("svc_io_write_failed"),
                             {{QStringLiteral("path"), path}, {QStringLiteral("error"), error}});
}

} // namespace

// The random source is held by reference, so it must outlive the exporter; every discard,
// including those in the destructor, wipes with it.
ViewerExport::ViewerExport(KnownFolders folders, Random& random) : _folders(std::move(folders)), _random(random) {}

ViewerExport::~ViewerExport()
{
    // Loops over a copy of the list because discardCopy removes each path from _copies while the
    // loop runs.
    for (const QString& copy : QStringList(_copies))
        discardCopy(copy);
}

void ViewerExport::_requireAllowed(bool allowExport)
{
    if (!allowExport)
        throw LocalizedError::refused(QStringLiteral("viewer_export_blocked"));
}

QString ViewerExport::exportFileName(const DecryptedFileData& file)
{
    return codec::safeFileName(file.fileName + file.fileExtension, QStringLiteral("attachment") + file.fileExtension);
}

QString ViewerExport::collisionName(const QString& fileName, const QString& extension, int n)
{
    // Without any dot the whole name is the stem, so "report" with ".pdf" and n = 2 gives
    // "report_2.pdf".
    const qsizetype dot = fileName.indexOf(u'.');
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    return stem + QLatin1Char('_') + QString::number(n) + extension;
}

QString ViewerExport::writeCopy(const DecryptedFileData& file, bool allowExport)
{
    _requireAllowed(allowExport);
    if (isTooLarge(file.data.size()))
        throw LocalizedError::refused(QStringLiteral("viewer_file_too_large_export"),
                                      {{QStringLiteral("0"), QStringLiteral("2048")}});
    // Each copy gets a new folder of its own, so two exports of files with the same name do not
    // collide and the copy keeps its real name.
    const QString folder = TempRoot(_folders.tempRoot).createDirectory(QStringLiteral("export_"));
    const QString path = folder + QLatin1Char('/') + exportFileName(file);
    // The path is recorded before anything is written, so the catch below and later the destructor
    // can find and wipe a partly written copy.
    _copies.append(path);
    try {
        // Exclusive creation fails if the path already exists, so an existing file is never
        // reused.
        if (!createFileExclusively(path, FileAccess::Private))
            ioFailure(path, QStringLiteral("exists"));
        QFile out(path);
        // ExistingOnly opens the file just created and does not make a new one; a short write or a
        // failed flush counts as a failure.
        if (!out.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) || out.write(file.data) != file.data.size()
            || !out.flush())
            ioFailure(path, out.errorString());
    } catch (...) {
        // Any failure wipes and forgets the half-written copy before rethrowing, so nothing
        // readable stays in the temporary root.
        discardCopy(path);
        throw;
    }
    return path;
}

QString ViewerExport::saveCopy(const QString& copyPath, const DecryptedFileData& file, bool allowExport)
{
    _requireAllowed(allowExport);
    if (_folders.downloads.isEmpty())
        throw LocalizedError::io(QStringLiteral("viewer_save_folder_not_found"));
    ensureDirectory(_folders.downloads);

    QFile in(copyPath);
    if (!in.open(QIODevice::ReadOnly))
        ioFailure(copyPath, in.errorString());
    // With setWipeOnDiscard, a writer that is destroyed without a commit, as when a read below
    // throws, wipes what it had written.
    AtomicFileWriter writer(_folders.downloads, FileAccess::Shared);
    writer.setWipeOnDiscard(_random);
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        // An empty chunk alone is not an error; the save stops only when an empty chunk comes with
        // a device error.
        if (chunk.isEmpty() && in.error() != QFile::NoError)
            ioFailure(copyPath, in.errorString());
        writer.write(chunk);
    }
    in.close();

    const QString name = exportFileName(file);
    const QDir folder(_folders.downloads);
    QString saved = folder.filePath(name);
    // commitIfAbsent never replaces a file: if "a.pdf" is taken, the loop tries "a_1.pdf", then
    // "a_2.pdf", and gives up once n passes kMaxCollisions.
    for (int n = 1; !writer.commitIfAbsent(saved); ++n) {
        if (n > kMaxCollisions)
            throw LocalizedError::io(QStringLiteral("svc_io_no_free_name"), {{QStringLiteral("path"), saved}});
        saved = folder.filePath(collisionName(name, file.fileExtension, n));
    }
    // The copy is wiped only after a successful commit, so a failed save leaves it for another try
    // or for the destructor.
    discardCopy(copyPath);
    return saved;
}

void ViewerExport::discardCopy(const QString& copyPath)
{
    // A path this exporter did not make, or one already discarded, is ignored, so a second call
    // deletes nothing.
    if (!_copies.removeOne(copyPath))
        return;
    secureDeleteFile(copyPath, kSecureDeletePasses, _random);
    // Removes the folder writeCopy made for the copy; rmdir removes only an empty folder, and its
    // result is ignored.
    QDir().rmdir(QFileInfo(copyPath).absolutePath());
}

} // namespace quillora
