#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillora {

namespace storage_picker {

// A ".combined" file, or a ZIP whose name says it is encrypted ("enc",
// "secure"), compared in lower case.
bool looksLikeContainer(const QString& path);
// The file's length in MiB with two decimals and " MB".
QString sizeText(qint64 bytes);

// The files (no folders) directly in `folder`, in the order the file system
// lists them. Throws "directory_not_found" with {path} when it is missing.
QList<QFileInfo> filesIn(const QString& folder);
// What the browser shows of `folder`: hidden entries and those whose name
// begins with "Android" are left out; folders first, then files, each by the
// lower-cased name in plain character order. Throws like filesIn().
QList<QFileInfo> browseEntries(const QString& folder);
// Entries whose name contains `text` (any case); all when it is blank.
QList<QFileInfo> filtered(const QList<QFileInfo>& entries, const QString& text);

// Where the browser stands: the current folder (none: the list of system
// folders) and the folders left behind.
class BrowserPlace {
public:
    QString current() const { return _current; }
    QStringList history() const { return _history; }
    void open(const QString& folder);
    // Up one step in the history, or out to the system folders.
    void back();
    void home();

private:
    QString _current;
    QStringList _history;
};

} // namespace storage_picker

} // namespace quillora
