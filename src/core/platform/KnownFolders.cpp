#include "core/platform/KnownFolders.h"

#include "core/storage/TempRoot.h"

#include <QDir>
#include <QStandardPaths>

namespace quillora {

KnownFolders KnownFolders::system()
{
    KnownFolders f;
    f.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (f.documents.isEmpty())
        f.documents = QDir::homePath();
    f.downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // A desktop without a Downloads folder reports the home folder itself.
    if (QDir::cleanPath(f.downloads) == QDir::cleanPath(QDir::homePath()))
        f.downloads.clear();
    f.appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (f.appData.isEmpty())
        f.appData = QDir::homePath() + QStringLiteral("/.local/share/Quillora");
    f.tempRoot = TempRoot::defaultPath();
    return f;
}

} // namespace quillora
