/*
 * Keeps the temporary capture files of one folder, and every file it lets go of is destroyed by
 * secure deletion. Each path it creates or adopts is recorded. take reads a file's bytes and then
 * deletes it, and discardAll, which the destructor also runs, deletes whatever is still recorded.
 */
#include "features/capsule/CapsuleCaptures.h"

#include "core/storage/SecureDelete.h"
#include "core/storage/TempRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace quillora {

CapsuleCaptures::CapsuleCaptures(QString folder, Random& random) : _folder(std::move(folder)), _random(random) {}

CapsuleCaptures::~CapsuleCaptures()
{
    discardAll();
}

QString CapsuleCaptures::newFile(const QString& prefix, const QString& suffix)
{
    const QString path = TempRoot(_folder).createFile(prefix, suffix);
    _files << path;
    return path;
}

bool CapsuleCaptures::adopt(const QString& path)
{
    const QFileInfo info(path);
    // Only regular files directly in our folder.
    if (!info.isFile() || info.isSymLink() || QDir(info.absolutePath()) != QDir(QFileInfo(_folder).absoluteFilePath()))
        return false;
    // A path adopted twice is recorded once.
    if (!_files.contains(path))
        _files << path;
    return true;
}

std::optional<QByteArray> CapsuleCaptures::take(const QString& path)
{
    if (!_files.contains(path))
        return std::nullopt;
    QFile in(path);
    std::optional<QByteArray> bytes;
    // When the file cannot be opened the result is empty, but the capture is still destroyed.
    if (in.open(QIODevice::ReadOnly))
        bytes = in.readAll();
    in.close();
    discard(path);
    return bytes;
}

void CapsuleCaptures::discard(const QString& path)
{
    // A path that is not recorded is left alone, so nothing outside this list is ever deleted.
    if (!_files.removeAll(path))
        return;
    secureDeleteFile(path, kSecureDeletePasses, _random);
}

void CapsuleCaptures::discardAll()
{
    // Iterates over a copy, because discard removes each path from _files.
    for (const QString& path : QStringList(_files))
        discard(path);
}

} // namespace quillora
