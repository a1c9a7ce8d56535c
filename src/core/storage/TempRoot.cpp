/*
 * Manages the program's private temporary folder. ensure creates it with mode 0700 and checks that
 * it is a folder owned by the user. createFile and createDirectory call ensure first and then make
 * exclusively created entries whose names come from randomSuffix. size and clear act on the same
 * path; clear checks type and owner itself and never creates the folder.
 */
#include "core/storage/TempRoot.h"

#include "core/platform/Random.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/StorageService.h"
#include "core/text/LocalizedError.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

// Each of 12 random bytes is reduced mod 36 to a lowercase letter or digit; for example, byte 200
// gives index 20, which is 'u'.
QString randomSuffix()
{
    SystemRandom random;
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    const QByteArray bytes = random.bytes(12);
    for (const char b : bytes)
        out.append(QLatin1Char(kChars[static_cast<unsigned char>(b) % 36]));
    return out;
}

} // namespace

TempRoot::TempRoot(QString path) : _path(std::move(path)) {}

QString TempRoot::ensure() const
{
    const QByteArray native = QFile::encodeName(_path);
    // EEXIST is tolerated here; the existing entry is then checked by the lstat below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw LocalizedError::io(QStringLiteral("svc_temp_root_unsafe"), {{QStringLiteral("path"), _path}});
    struct stat st {};
    // lstat reports a link as a link, so a link fails S_ISDIR, and a folder owned by another user
    // fails the uid check.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw LocalizedError::io(QStringLiteral("svc_temp_root_unsafe"), {{QStringLiteral("path"), _path}});
    // Any group or other permission bit triggers a chmod back to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw LocalizedError::io(QStringLiteral("svc_temp_root_unsafe"), {{QStringLiteral("path"), _path}});
    return _path;
}

QString TempRoot::createFile(const QString& prefix, const QString& suffix) const
{
    const QString root = ensure();
    // O_EXCL never opens an existing name. EEXIST retries with a new random name, any other error
    // stops, and after 100 collisions the call throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = root + QLatin1Char('/') + prefix + randomSuffix() + suffix;
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            // The file is closed at once; callers get only its path.
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    throw LocalizedError::io(QStringLiteral("svc_temp_file_failed"));
}

QString TempRoot::createDirectory(const QString& prefix) const
{
    const QString root = ensure();
    // mkdir fails with EEXIST on a taken name, which retries exactly as createFile does.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = root + QLatin1Char('/') + prefix + randomSuffix();
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            return candidate;
        if (errno != EEXIST)
            break;
    }
    throw LocalizedError::io(QStringLiteral("svc_temp_file_failed"));
}

qint64 TempRoot::size() const
{
    return directorySize(_path);
}

bool TempRoot::clear(bool secure, Random& random) const
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(_path);
    // A missing root counts as already clear.
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    // A link, a non-folder or a root owned by someone else is refused rather than emptied.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    return removeFolderContents(native, random, secure);
}

} // namespace quillora
