/*
 * Makes sure the temporary root and its "in-use" subfolder exist, then returns the subfolder's
 * path.
 */
#include "features/viewer/LiveTempFolder.h"

#include "core/storage/TempRoot.h"

namespace quillora {

QString ensureLiveTempFolder(const QString& tempRoot)
{
    const QString root = TempRoot(tempRoot).ensure();
    // The root is created first so the subfolder is made inside an existing, checked folder.
    return TempRoot(root + QLatin1Char('/') + QLatin1String(kLiveTempFolderName)).ensure();
}

} // namespace quillora
