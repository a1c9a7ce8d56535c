/*
 * Holds the file-listing rules behind the storage picker. One predicate tags likely containers,
 * one formats sizes, two list a folder's files or browsable entries, and one filters entries by
 * name. BrowserPlace keeps the current folder and a stack of folders visited before it. Both
 * listing functions go through existingFolder, so a missing folder raises a localized error before
 * any listing is attempted.
 */
#include "features/storage_picker/StoragePicker.h"

#include "core/text/LocalizedError.h"

#include <QDir>

#include <algorithm>

namespace quillora::storage_picker {

bool looksLikeContainer(const QString& path)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".combined")))
        return true;
    // The ZIP test looks at the file name only, so "/x/Secure_notes.ZIP" counts but
    // "/secure/a.zip" does not.
    const QString name = QFileInfo(path).fileName().toLower();
    return lower.endsWith(QLatin1String(".zip")) && (name.contains(QLatin1String("enc")) || name.contains(QLatin1String("secure")));
}

QString sizeText(qint64 bytes)
{
    // Divides by 1048576, e.g. 1572864 bytes gives "1.50 MB".
    return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

namespace {

QDir existingFolder(const QString& folder)
{
    const QFileInfo info(folder);
    // An empty path is rejected explicitly, so the error carries the path the caller gave.
    if (folder.isEmpty() || !info.isDir())
        throw LocalizedError::io(QStringLiteral("directory_not_found"), {{QStringLiteral("path"), folder}});
    return QDir(folder);
}

} // namespace

QList<QFileInfo> filesIn(const QString& folder)
{
    // Hidden and system files are included here. Only browseEntries drops dot-names.
    return existingFolder(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
}

QList<QFileInfo> browseEntries(const QString& folder)
{
    QList<QFileInfo> entries;
    for (const QFileInfo& info : existingFolder(folder).entryInfoList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        const QString name = info.fileName();
        // The "Android" test is case-sensitive, so "android" is kept.
        if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("Android")))
            continue;
        entries << info;
    }
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        // Folders sort before files whatever their names.
        if (a.isDir() != b.isDir())
            return a.isDir();
        // Plain character order of the lower-cased names, not the locale's.
        return a.fileName().toLower() < b.fileName().toLower();
    });
    return entries;
}

QList<QFileInfo> filtered(const QList<QFileInfo>& entries, const QString& text)
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return entries;
    QList<QFileInfo> kept;
    for (const QFileInfo& info : entries)
        if (info.fileName().contains(wanted, Qt::CaseInsensitive))
            kept << info;
    return kept;
}

void BrowserPlace::open(const QString& folder)
{
    // An empty current folder (the system-folder list) is not pushed, so going back from the first
    // folder returns to that list.
    if (!_current.isEmpty())
        _history << _current;
    _current = folder;
}

void BrowserPlace::back()
{
    // With an empty history, current becomes empty, which means the system-folder list. E.g.
    // open("/a") then open("/a/b") leaves history ["/a"]. Two back() calls give "/a" and then "".
    _current = _history.isEmpty() ? QString() : _history.takeLast();
}

void BrowserPlace::home()
{
    _current.clear();
    _history.clear();
}

} // namespace quillora::storage_picker
