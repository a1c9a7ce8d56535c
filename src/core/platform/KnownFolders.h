#pragma once

#include <QString>

namespace quillora {

// The user's base folders. Tests build one pointing into a scratch folder.
struct KnownFolders {
    QString documents;
    QString downloads;  // empty when the desktop has no Downloads folder
    QString appData;    // the program's own data folder
    QString tempRoot;   // the program's private temporary folder (TempRoot)

    static KnownFolders system();
    // $XDG_RUNTIME_DIR/quillora, else <system temp>/quillora-<uid>.
    static QString systemTempRoot();
};

} // namespace quillora
