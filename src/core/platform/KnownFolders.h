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
};

} // namespace quillora
