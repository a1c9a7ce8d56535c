#pragma once

#include "core/platform/KnownFolders.h"
#include "core/content/DecryptedFileData.h"

#include <QString>
#include <QStringList>

namespace quillora {

class Random;

// The viewer's export routine. Every step checks the viewer's permission
// itself, so a control that should not have been shown still exports nothing.
// The copy handed to a save or a share lives in the private temporary root
// (mode 0600, in a folder of its own so it keeps the file's name) and is
// destroyed once saved, or when the exporter goes away.
class ViewerExport {
public:
    static constexpr qint64 kMaxExportBytes = 2147483648LL;

    ViewerExport(KnownFolders folders, Random& random);
    ~ViewerExport();
    ViewerExport(const ViewerExport&) = delete;
    ViewerExport& operator=(const ViewerExport&) = delete;

    static bool isTooLarge(qint64 bytes) { return bytes > kMaxExportBytes; }
    // One safe file name: the record's name and extension.
    static QString exportFileName(const DecryptedFileData& file);
    // The name tried for the n-th collision: the part before the first dot,
    // "_n", then the extension ("a.b.pdf", 1 -> "a_1.pdf").
    static QString collisionName(const QString& fileName, const QString& extension, int n);

    // Throws "viewer_export_blocked" when not allowed and
    // "viewer_file_too_large_export" ({0} = "2048") past the limit; returns
    // the copy's path.
    QString writeCopy(const DecryptedFileData& file, bool allowExport);
    // Copies the copy into the Downloads folder under a free name (never
    // replacing a file), destroys the copy and returns the saved path.
    // Throws "viewer_save_folder_not_found" when there is no such folder.
    QString saveCopy(const QString& copyPath, const DecryptedFileData& file, bool allowExport);
    // Overwrites and removes a copy this exporter made.
    void discardCopy(const QString& copyPath);

    const QStringList& liveCopies() const { return _copies; }

private:
    static void _requireAllowed(bool allowExport);

    KnownFolders _folders;
    Random& _random;
    QStringList _copies;
};

} // namespace quillora
