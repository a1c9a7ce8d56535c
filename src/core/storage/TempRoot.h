#pragma once

#include <QString>

namespace quillora {

class Random;

// The program's private temporary folder (KnownFolders::tempRoot). Mode
// 0700, owned by the user, never a symbolic link. Every temporary file of the
// program lives here, and every clean-up touches only this folder, never the
// shared system temp folder.
class TempRoot {
public:
    explicit TempRoot(QString path);

    const QString& path() const { return _path; }

    // Creates the folder when missing and checks it. Throws
    // LocalizedError("svc_temp_root_unsafe") for a link, a foreign owner or
    // anything that is not a folder.
    QString ensure() const;

    // A new empty file, created exclusively with mode 0600.
    QString createFile(const QString& prefix, const QString& suffix = {}) const;
    // A new folder, created exclusively with mode 0700.
    QString createDirectory(const QString& prefix) const;

    // Total size of the regular files below the root; 0 when it is missing.
    qint64 size() const;
    // Removes everything inside the root (overwriting regular files first
    // when `secure`), keeps the root itself. Never follows links.
    bool clear(bool secure, Random& random) const;

private:
    QString _path;
};

} // namespace quillora
