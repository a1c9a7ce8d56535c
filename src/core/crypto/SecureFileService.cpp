/*
 * Securely deletes a single file or clears a cache folder, handing every file to
 * quillora::secureDeleteFile with kSecureDeletePasses passes and the service's random source. Both
 * methods check the path with lstat first, so a symbolic link is looked at itself and is not
 * followed.
 */
#include "core/crypto/SecureFileService.h"

#include "core/storage/FileWalk.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {

bool SecureFileService::secureDeleteFile(const QString& path, const SecureDeleteOptions& options) const
{
    struct stat st {};
    // An empty or missing path reports false without reaching the free function.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return quillora::secureDeleteFile(path, kSecureDeletePasses, _random, options);
}

bool SecureFileService::secureClearCache(const QString& folder) const
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    // A folder that lstat reports as missing (ENOENT) counts as already cleared. Any other lstat
    // failure, or a path that is not a directory, reports false.
    if (folder.isEmpty() || ::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return false;
    // Children come before their folder, so folders are empty when removed.
    const bool ok = walkTree(native, [&](const QByteArray& child, const struct stat& s) {
        if (S_ISDIR(s.st_mode))
            return ::rmdir(child.constData()) == 0;
        if (S_ISREG(s.st_mode) || S_ISLNK(s.st_mode))
            return quillora::secureDeleteFile(QFile::decodeName(child), kSecureDeletePasses, _random);
        // Anything else, such as a socket or a FIFO, is only unlinked, with no overwrite passes.
        return ::unlink(child.constData()) == 0;
    });
    return ok;
}

} // namespace quillora
