#pragma once

#include <QString>

namespace quillora {

// The folder, inside the private temporary root, of the plaintext files that
// an open screen still uses (a media copy for the player, a document in the
// editor). Each is destroyed by the screen that made it when it closes; the
// housekeeping of the root leaves this folder alone.
inline constexpr char kLiveTempFolderName[] = "in-use";

// Creates the root and the folder when missing (mode 0700, checked) and
// returns the folder's path. Throws what TempRoot::ensure throws.
QString ensureLiveTempFolder(const QString& tempRoot);

} // namespace quillora
