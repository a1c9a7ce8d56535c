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
// Every entry costs at least this much of the budget, an empty file or a
// folder too: a block on disk and a name in a folder.
inline constexpr qint64 kEntryCharge = 4096;
// The most entries an archive may have, for writing and for extraction.
inline constexpr int kMaxArchiveEntries = 50000;
// The most files one folder may receive under one name ("name (999).ext");
// also how many numbered names are tried for one file.
inline constexpr int kMaxSameName = 1000;

struct ZipSource {
    QString entryName;
    QString path;
};

// One entry per file in input order, named after the file's base name made
// safe; equal names (ignoring case) are numbered "name (1).ext", ...
QList<ZipSource> zipEntriesFor(const QStringList& paths);

// Streams the files into a new ZIP at `zipPath` (created exclusively, mode
// 0600), a piece at a time. Throws LocalizedError on any failure; the
// caller removes the file. More than kMaxArchiveEntries files are refused
// ("svc_feat_batch_archive_too_many_entries" {limit}) before anything is
// written: extraction would refuse the archive.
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
// leave the folder are refused and reported, not written. Each folder level
// is opened through its parent without following links. An archive with more
// than kMaxArchiveEntries entries, with more entries than the budget pays
// for, or with more than kMaxSameName files for one name is refused before
// anything is written ("svc_feat_batch_archive_too_many_entries" {limit},
// "svc_feat_batch_extract_budget_exceeded" {limit},
// "svc_feat_batch_archive_name_repeated" {name} {limit}). A damaged archive
// or a run past the budget throws; the entry being written then leaves
// nothing behind. The folders are synced once, at the end.
void extractZip(QByteArrayView zip, const QString& targetDir, const ZipExtractOptions& options,
                const std::function<void(const ExtractedEntry&)>& onEntry);

} // namespace quillora::batch
