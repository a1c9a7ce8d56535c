/*
 * A thin service that applies the ordinary three-pass wipe with its stored Random to single files
 * and to the contents of cache folders, after checking the path it is given.
 */
#include "core/storage/SecureFileService.h"

#include "core/storage/SecureDelete.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {

// Unlike the free function, an empty path or one that lstat cannot see returns false, so true
// means something existed and was removed.
bool SecureFileService::secureDeleteFile(const QString& path, const SecureDeleteOptions& options) const
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return quillora::secureDeleteFile(path, kSecureDeletePasses, _random, options);
}

bool SecureFileService::secureClearCache(const QString& folder) const
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    // A missing folder reports success without being created.
    if (folder.isEmpty() || ::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    // Because lstat does not follow links, a link to a folder lands here and is refused.
    if (!S_ISDIR(st.st_mode))
        return false;
    // secure defaults to true, so regular files are overwritten before removal.
    return removeFolderContents(native, _random);
}

} // namespace quillora
