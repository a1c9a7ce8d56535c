/*
 * Resolves the user's base folders from QStandardPaths, with fallbacks, and picks a temporary root
 * private to the user.
 */
#include "core/platform/KnownFolders.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

namespace quillora {

KnownFolders KnownFolders::system()
{
    KnownFolders f;
    f.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // With no Documents folder configured, the home folder stands in.
    if (f.documents.isEmpty())
        f.documents = QDir::homePath();
    f.downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // A desktop without a Downloads folder reports the home folder itself.
    if (QDir::cleanPath(f.downloads) == QDir::cleanPath(QDir::homePath()))
        f.downloads.clear();
    f.appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The fallback puts app data in a fixed folder under ~/.local/share.
    if (f.appData.isEmpty())
        f.appData = QDir::homePath() + QStringLiteral("/.local/share/Quillora");
    f.tempRoot = systemTempRoot();
    return f;
}

QString KnownFolders::systemTempRoot()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Only an absolute runtime dir is used; a relative one would depend on the working directory.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(runtime)))
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/quillora");
    // The numeric user id in the name keeps users of one machine apart in the shared temp folder,
    // e.g. quillora-1000.
    return QDir::tempPath() + QStringLiteral("/quillora-") + QString::number(::getuid());
}

} // namespace quillora
