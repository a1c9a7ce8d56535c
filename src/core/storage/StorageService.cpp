/*
 * Resolves the program's folders from KnownFolders and creates them when asked. Each getter joins
 * a base folder and a fixed suffix, then passes the result through requireFolder, which throws
 * LocalizedError "svc_folder_unavailable" when the folder cannot be made usable.
 * storeFileInStorage moves finished files into the output folder, across file systems if needed.
 * StorageStatisticsService sums regular file sizes through walkTree and clears the private
 * temporary root through TempRoot.
 */
#include "core/storage/StorageService.h"

#include "core/platform/Random.h"
#include "core/storage/FileWalk.h"
#include "core/storage/TempRoot.h"
#include "core/text/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace quillora {
namespace {

const QString kStorageFolder = QStringLiteral("/quillora_storage");
const QString kDecryptedFolder = QStringLiteral("/decrypted");
const QString kOutputFolder = QStringLiteral("/Quillora");

// mkpath also creates missing parents. refresh is needed because QFileInfo caches what it first
// saw. An existing plain file of that name gives false.
bool ensureFolder(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists() && !QDir().mkpath(path))
        return false;
    info.refresh();
    return info.isDir() && info.isWritable();
}

QString requireFolder(const QString& path)
{
    if (!ensureFolder(path))
        throw LocalizedError::io(QStringLiteral("svc_folder_unavailable"), {{QStringLiteral("path"), path}});
    return path;
}

} // namespace

StorageService::StorageService(KnownFolders folders) : _folders(std::move(folders)) {}

// Documents comes first; TempRoot::ensure throws for an unsafe root, which only drops that
// candidate. For example, "/home/u/Documents" yields "/home/u/Documents/quillora_storage" when it
// can be created and written. If both candidates fail, the error names the last path tried.
QString StorageService::getStorageDirectory() const
{
    QStringList candidates{_folders.documents};
    try {
        candidates.append(TempRoot(_folders.tempRoot).ensure());
    } catch (const LocalizedError&) {
        // An unusable temporary root only drops this candidate.
    }
    QString last;
    for (const QString& base : candidates) {
        last = base + kStorageFolder;
        if (ensureFolder(last))
            return last;
    }
    throw LocalizedError::io(QStringLiteral("svc_folder_unavailable"), {{QStringLiteral("path"), last}});
}

QString StorageService::getDecryptedDirectory() const
{
    return requireFolder(getStorageDirectory() + kDecryptedFolder);
}

QString StorageService::getDownloadsDirectory() const
{
    return _folders.downloads.isEmpty() ? _folders.documents : _folders.downloads;
}

QString StorageService::getOutputDirectory() const
{
    return requireFolder(getDownloadsDirectory() + kOutputFolder);
}

// The second path is built from Documents even when getStorageDirectory would fall back to the
// temporary root.
QStringList StorageService::outputFolderPaths() const
{
    return {getDownloadsDirectory() + kOutputFolder, _folders.documents + kStorageFolder + kDecryptedFolder};
}

QString StorageService::getDatabaseDirectory() const
{
    return requireFolder(_folders.appData + QStringLiteral("/databases"));
}

// Unlike the database folder, this path is not created.
QString StorageService::getCacheDirectory() const
{
    return _folders.appData + QStringLiteral("/cache");
}

QString StorageService::storeFileInStorage(const QString& path) const
{
    // The output folder is created (or the call throws) before the source is even checked.
    const QString outputDir = getOutputDirectory();
    const QFileInfo source(path);
    if (!source.exists())
        throw LocalizedError::io(QStringLiteral("svc_image_file_not_found"), {{QStringLiteral("path"), path}});
    const QString target = outputDir + QLatin1Char('/') + source.fileName();
    // A file chosen from inside the output folder is already where it belongs;
    // copying it onto itself and deleting the source would destroy it.
    const QFileInfo targetInfo(target);
    // canonicalFilePath resolves links and relative parts, so the same file reached by another
    // spelling still matches and is left alone.
    if (targetInfo.exists() && targetInfo.canonicalFilePath() == source.canonicalFilePath())
        return target;

    const QByteArray from = QFile::encodeName(source.absoluteFilePath());
    const QByteArray to = QFile::encodeName(target);
    // On one file system, rename replaces any same-named target in a single step.
    if (std::rename(from.constData(), to.constData()) == 0)
        return target;
    // EXDEV means source and target are on different file systems; any other error aborts.
    if (errno != EXDEV)
        throw LocalizedError::io(QStringLiteral("svc_file_move_failed"), {{QStringLiteral("path"), path}});

    // Another file system: copy under a temporary name, then rename over.
    SystemRandom random;
    // Six random bytes give twelve hex characters, so concurrent stores of the same name do not
    // share a partial file.
    const QString partial = target + QStringLiteral(".part-") + QString::fromLatin1(random.bytes(6).toHex());
    // Copying under the partial name and then renaming means the target never appears
    // half-written. On failure the partial is removed and the source is kept.
    if (!QFile::copy(path, partial) || std::rename(QFile::encodeName(partial).constData(), to.constData()) != 0) {
        QFile::remove(partial);
        throw LocalizedError::io(QStringLiteral("svc_file_move_failed"), {{QStringLiteral("path"), path}});
    }
    // The source is removed only once the target is in place; a failed removal is not reported.
    QFile::remove(path);
    return target;
}

QList<SystemFolder> StorageService::getSystemFolders() const
{
    return {SystemFolder{QStringLiteral("App Documents"), _folders.documents}};
}

// Only regular files count; links are measured as entries, never followed. The callback always
// returns true so the walk continues.
qint64 directorySize(const QString& path)
{
    qint64 total = 0;
    walkTree(QFile::encodeName(path), [&](const QByteArray&, const struct stat& st) {
        if (S_ISREG(st.st_mode))
            total += st.st_size;
        return true;
    });
    return total;
}

StorageStatisticsService::StorageStatisticsService(KnownFolders folders) : _folders(std::move(folders)) {}

qint64 StorageStatisticsService::getCacheSize() const
{
    return directorySize(_folders.tempRoot);
}

qint64 StorageStatisticsService::getUsedSpace() const
{
    return directorySize(_folders.documents);
}

// Thresholds are 1024, 1048576 and 1073741824. For example, 1536 gives "1.5 KB" and 3221225472
// gives "3.00 GB".
QString StorageStatisticsService::formatBytes(qint64 n)
{
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    if (n < 1048576)
        return QString::number(static_cast<double>(n) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (n < 1073741824)
        return QString::number(static_cast<double>(n) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(static_cast<double>(n) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

// The result is a fraction from 0 to 1, not a percent: used 50, total 200 gives 0.25. A zero total
// gives 0 instead of dividing by zero.
double StorageStatisticsService::getUsagePercentage(qint64 used, qint64 total)
{
    if (total == 0)
        return 0.0;
    return std::clamp(static_cast<double>(used) / static_cast<double>(total), 0.0, 1.0);
}

// Any exception, from SystemRandom or TempRoot, becomes false.
bool StorageStatisticsService::clearCache(bool secure) const
{
    try {
        SystemRandom random;
        return TempRoot(_folders.tempRoot).clear(secure, random);
    } catch (...) {
        return false;
    }
}

} // namespace quillora
