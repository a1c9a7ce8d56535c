#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillora {
class Random;
}

namespace quillora::batch {

// What extraction writes at most, in uncompressed bytes over all entries.
inline constexpr qint64 kDefaultExtractBudget = 4LL * 1024 * 1024 * 1024;

struct ZipSource {
    QString entryName;
    QString path;
};

// One entry per file in input order, named after the file's base name made
// safe; equal names (ignoring case) are numbered "name (1).ext", ...
QList<ZipSource> zipEntriesFor(const QStringList& paths);

// Streams the files into a new ZIP at `zipPath` (created exclusively, mode
// 0600), a piece at a time. Throws LocalizedError on any failure; the
// caller removes the file.
void writeZip(const QList<ZipSource>& entries, const QString& zipPath);

// The inside-the-folder components of an entry name ("\" counts as a
// separator; "." and empty parts drop out), or nothing when the name is
// absolute, has a drive, or climbs with "..".
std::optional<QStringList> safeEntryComponents(const QString& name);

struct ZipExtractOptions {
    qint64 budgetBytes = kDefaultExtractBudget;
    Random* wipeRandom = nullptr;  // plaintext of a discarded entry is overwritten with it
};

struct ExtractedEntry {
    QString name;             // as the archive names it
    QString writtenPath;      // empty when refused
    QString refusalKey;       // why it was not written
};

// Writes every regular-file entry of the ZIP in `zip` below `targetDir`,
// each under a name no file has yet (" (n)" added before the extension), and
// reports each entry in archive order. Links, devices and names that would
// leave the folder are refused and reported, not written. A damaged archive
// or a run past the budget throws; the entry being written then leaves
// nothing behind.
void extractZip(QByteArrayView zip, const QString& targetDir, const ZipExtractOptions& options,
                const std::function<void(const ExtractedEntry&)>& onEntry);

} // namespace quillora::batch
