#pragma once

#include "core/platform/KnownFolders.h"

#include <QList>
#include <QStringList>
#include <QString>

namespace quillora {

struct SystemFolder {
    QString name;
    QString directory;
    QString toString() const { return name; }
};

// Hands out the program's folders. Holds no state: every call resolves and
// creates its folder again, so a folder removed while the program runs comes
// back on the next request.
class StorageService {
public:
    explicit StorageService(KnownFolders folders);

    // Documents/quillora_storage, else the private temporary root's.
    QString getStorageDirectory() const;
    QString getDecryptedDirectory() const;
    // Downloads, or Documents when there is none; not created.
    QString getDownloadsDirectory() const;
    // Downloads (or Documents)/Quillora, created when missing.
    QString getOutputDirectory() const;
    QString getDatabaseDirectory() const;
    QString getCacheDirectory() const;
    // Where finished outputs go (the output folder and the decrypted folder
    // under Documents), as paths only: nothing is created.
    QStringList outputFolderPaths() const;
    // Moves a finished file into the output folder and returns its new path.
    // A file of the same name there is replaced; a file already in place stays.
    QString storeFileInStorage(const QString& path) const;
    QList<SystemFolder> getSystemFolders() const;

    const KnownFolders& folders() const { return _folders; }

private:
    KnownFolders _folders;
};

// Sizes and cache clearing for the settings screen.
class StorageStatisticsService {
public:
    explicit StorageStatisticsService(KnownFolders folders);

    qint64 getCacheSize() const;
    qint64 getUsedSpace() const;
    static qint64 getTotalSpace() { return 107374182400LL; }
    static QString formatBytes(qint64 bytes);
    static double getUsagePercentage(qint64 used, qint64 total);
    // Empties the private temporary root only; `secure` overwrites files first.
    bool clearCache(bool secure) const;

private:
    KnownFolders _folders;
};

// Total size of the regular files below a folder, never following links.
qint64 directorySize(const QString& path);

} // namespace quillora
