/*
 * Creates, opens, finds and deletes encrypted capsule files under the storage folder, and keeps
 * the repository's records in step with those files. createCapsule checks a size estimate, streams
 * the encrypted capsule through an atomic writer under a free name, then upserts an outbox record
 * and trims history. openCapsule copies an inbox file from outside storage into the incoming
 * folder, decrypts it, and replaces any record held under either path. Each removal tells the
 * timer service through _removed, and a file is deleted only when its real folder lies under the
 * storage folder. The helpers at the top use stat/lstat on native paths, so links are judged as
 * links.
 */
#include "features/capsule/CapsuleService.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/FileRead.h"
#include "core/platform/Clock.h"
#include "core/codec/SafeFileName.h"
#include "core/storage/FileWalk.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/TempRoot.h"
#include "core/text/Localization.h"
#include "features/capsule/CapsuleRepository.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

// Every name the service writes or looks for ends in this extension; _findManagedCopy compares it
// in lower case, ensureLocalCapsuleFile case-insensitively.
const QString kExtension = QStringLiteral(".qzcaps");

// Absolute, then cleaned of "." and ".." parts; links are not resolved, so the same file reached
// through two links gives two different strings.
QString normalizePath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Whole path components: /a/storage_old is not inside /a/storage.
bool isInside(const QString& path, const QString& folder)
{
    const QString p = normalizePath(path);
    const QString f = normalizePath(folder);
    // A folder is not inside itself: "/a/storage" is false for folder "/a/storage", because only
    // the prefix "/a/storage/" counts.
    return p.startsWith(f + u'/');
}

// stat follows links, so a link to a regular file reports its target's size; a missing path or any
// non-regular file gives -1, which callers read as "not there".
qint64 regularFileSize(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

// Writes `bytes` under the first free name of base + ext, base (2) + ext, ...;
// each name is taken exclusively, never over an existing file.
QString writeUnderFreeName(const QString& directory, const QString& stem,
                           const std::function<void(AtomicFileWriter&)>& fill)
{
    // fill writes the whole content once, before any name is tried, and then each candidate is
    // offered to commitIfAbsent; for stem "Note" the names are "Note.qzcaps", "Note (2).qzcaps",
    // "Note (3).qzcaps" and so on.
    ensureDirectory(directory);
    AtomicFileWriter writer(directory);
    fill(writer);
    // n 1 takes no suffix, so the first numbered name is "(2)"; names run up to n 99999.
    for (int n = 1; n < 100000; ++n) {
        const QString name = n == 1 ? stem + kExtension : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(kExtension);
        const QString path = directory + u'/' + name;
        if (writer.commitIfAbsent(path))
            return path;
    }
    // Reached only when commitIfAbsent refused every one of the 99999 names.
    throw LocalizedError::io(QStringLiteral("svc_io_no_free_name"), {{QStringLiteral("path"), directory + u'/' + stem}});
}

// Removes a file or folder without following links: a link is unlinked
// itself, folders are emptied bottom-up, regular files overwritten first.
bool removeEntry(const QByteArray& path, Random& random)
{
    struct stat st {};
    // lstat, not stat, so a symbolic link is classed as a link and falls through to the plain
    // unlink below, never to its target.
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        // rmdir fails on a non-empty folder, so the contents go first; the result reports only
        // rmdir's success.
        removeFolderContents(path, random);
        return ::rmdir(path.constData()) == 0;
    }
    if (S_ISREG(st.st_mode))
        return secureDeleteFile(QFile::decodeName(path), kSecureDeletePasses, random);
    // Links, sockets, FIFOs and other non-regular entries are unlinked without overwriting.
    return ::unlink(path.constData()) == 0;
}

// Deletes every entry directly inside `folder` except the one holding
// `keep` (the private storage folder, which lives in the temporary root when
// there is no Documents folder); -1 when the folder is not there.
int emptyFolder(const QString& folder, Random& random, const QString& keep = QString())
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    // lstat on the folder itself means a link to a folder counts as no folder and gives -1.
    if (folder.isEmpty() || ::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    int removed = 0;
    // Hidden and system entries are included; "." and ".." are not.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString entry = folder + u'/' + name;
        // An entry is skipped when it is `keep` or an ancestor of it: with keep "/t/q/storage/x",
        // the entry "/t/q/storage" survives while its siblings are removed.
        if (!keep.isEmpty() && (normalizePath(keep) == normalizePath(entry) || isInside(keep, entry)))
            continue;
        // Only entries whose removal succeeded are counted.
        if (removeEntry(native + '/' + QFile::encodeName(name), random))
            ++removed;
    }
    return removed;
}

} // namespace

namespace capsule {

QString sanitizeCapsuleName(const QString& title)
{
    QString out;
    bool space = false;
    // Whitespace runs collapse to one space, and a space is written only before the next visible
    // character once `out` has content, so leading and trailing whitespace vanish: "  my\t\tnote?"
    // becomes "my note_".
    for (const QChar c : title) {
        if (c.isSpace()) {
            space = true;
            continue;
        }
        if (space && !out.isEmpty())
            out += u' ';
        space = false;
        // Tabs and newlines were already taken as whitespace, so this catches the remaining
        // control characters below 32.
        if (c.unicode() < 32 || QStringLiteral("<>:/\\|?*\"").contains(c))
            out += u'_';
        else
            out += c;
    }
    // Cut to both a character and a UTF-8 byte limit, then trimmed again because the cut can end
    // on a space.
    return codec::cutAtCharacters(out.trimmed(), kMaxTitleCharacters, kMaxNameUtf8Bytes).trimmed();
}

std::optional<QString> makeSnippet(const QString& message)
{
    const QString trimmed = message.trimmed();
    // A message of only whitespace has no snippet.
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString cut = codec::cutAtCharacters(trimmed, kMaxSnippetCharacters, std::numeric_limits<qsizetype>::max());
    // The byte limit is set to the maximum so only characters count; the ellipsis is added only
    // when the cut really shortened the text.
    return cut.size() == trimmed.size() ? trimmed : cut + QStringLiteral("…");
}

} // namespace capsule

CapsuleService::CapsuleService(UnlockServices codecServices, CapsuleRepository& repository,
                               StorageService storage, CapsuleTimerNotificationService* timers)
    : _services(codecServices), _codec(std::move(codecServices)), _repository(repository),
      _storage(std::move(storage)), _timers(timers)
{
}

// Throws whatever getStorageDirectory throws; isManagedPath and _emptyTemporaryFolders catch the
// LocalizedError from it.
QString CapsuleService::capsuleDirectory() const
{
    return _storage.getStorageDirectory() + QStringLiteral("/capsules");
}

QString CapsuleService::incomingDirectory() const
{
    return capsuleDirectory() + QStringLiteral("/incoming");
}

// False for blank paths and when the storage folder cannot be found; the storage folder itself is
// not managed, only what lies beneath it.
bool CapsuleService::isManagedPath(const QString& path) const
{
    if (path.trimmed().isEmpty())
        return false;
    try {
        return isInside(path, _storage.getStorageDirectory());
    } catch (const LocalizedError&) {
        return false;
    }
}

CapsuleRecord CapsuleService::createCapsule(const QList<CapsuleAttachment>& attachments, const QString& title,
                                            const QString& message, const CapsuleProtection& protection,
                                            const QString& recipientInstruction, bool showUnlockTimer,
                                            const CapsuleVisualIdentity& visualIdentity,
                                            bool scheduleTimerNotifications)
{
    if (attachments.size() > capsule::kMaxAttachments)
        throw LocalizedError::refused(QStringLiteral("capsule_too_many_attachments"));
    // 65536 bytes of headroom plus the UTF-8 sizes of message, instruction and every attachment's
    // content and name; the writer is also given kMaxCapsuleBytes as its own limit.
    qint64 estimate = 65536 + message.toUtf8().size() + recipientInstruction.toUtf8().size();
    for (const CapsuleAttachment& a : attachments)
        estimate += a.contentSize() + a.name.toUtf8().size();
    if (estimate > capsule::kMaxCapsuleBytes)
        throw LocalizedError::refused(QStringLiteral("capsule_too_large"));

    const codec::IsoTime createdAt = _services.clock.isoNowLocal();
    const QString id = capsule::makeCapsuleId(_services.random, _services.clock.nowMillis());

    CapsuleVisualIdentity identity;
    // A blank emoji becomes the lock emoji and a blank label the final title; visualType is set to
    // document whatever the caller passed.
    identity.visualEmoji = visualIdentity.visualEmoji.trimmed().isEmpty() ? QStringLiteral("🔒")
                                                                          : visualIdentity.visualEmoji.trimmed();
    const QString finalTitle = title.trimmed().isEmpty() ? L::get(QStringLiteral("capsule_default_title")) : title.trimmed();
    identity.visualLabel = visualIdentity.visualLabel.trimmed().isEmpty() ? finalTitle : visualIdentity.visualLabel.trimmed();
    identity.visualType = CapsuleVisualType::document;

    QString stem = capsule::sanitizeCapsuleName(finalTitle);
    // When sanitizing leaves nothing, the file stem falls back to "capsule_" plus the id.
    if (stem.isEmpty())
        stem = QStringLiteral("capsule_") + id;
    // A set _outputDirectory replaces the capsules folder as the destination.
    const QString directory = _outputDirectory ? _outputDirectory() : capsuleDirectory();
    // Streamed: an attachment given by path is never held whole.
    qint64 size = 0;
    // The lambda runs inside writeUnderFreeName before any name is committed, so `size` holds the
    // written byte count by the time the record is built.
    const QString path = writeUnderFreeName(directory, stem, [&](AtomicFileWriter& w) {
        size = _codec.writeEncryptedFile(w, capsule::kMaxCapsuleBytes, attachments, id, finalTitle, createdAt, message,
                                         protection, recipientInstruction, showUnlockTimer, identity);
    });

    // A countdown is recorded only when requested and a notBefore exists; otherwise unlockAtMs
    // stays unset.
    const bool countdown = showUnlockTimer && protection.notBefore.has_value();
    CapsuleRecord record;
    record.id = id;
    record.direction = CapsuleDirection::outbox;
    record.createdAtMs = createdAt.microsSinceEpoch() / 1000;
    record.showUnlockTimer = countdown;
    if (countdown)
        record.unlockAtMs = protection.notBefore->microsSinceEpoch() / 1000;
    record.attachmentsCount = attachments.size();
    record.sizeBytes = size;
    record.filePath = path;
    record.snippet = capsule::makeSnippet(message);
    const CapsulePolicySummary summary = protection.toSummary();
    record.policyMask = summary.mask;
    record.policyOp = summary.op;
    // Output written outside storage through _outputDirectory gives an unmanaged record, which
    // _deleteManagedFile later refuses to touch.
    record.isManagedFile = isManagedPath(path);
    record.visualType = identity.visualType;
    record.visualLabel = identity.visualLabel;
    record.visualEmoji = identity.visualEmoji;
    _repository.upsert(record);
    // Upsert comes first, so the new record counts toward the outbox's kMaxHistory.
    _repository.trimHistory(CapsuleDirection::outbox, capsule::kMaxHistory);

    // With no countdown both bounds go to the timer service as nullopt.
    if (scheduleTimerNotifications && _timers)
        _timers->scheduleForCapsule(countdown ? protection.notBefore : std::nullopt,
                                    countdown ? protection.notAfter : std::nullopt);
    return record;
}

CapsuleOpenResult CapsuleService::openCapsule(CapsuleDirection direction, const QString& path,
                                              const CapsuleOpenInputs& inputs)
{
    // Too large a file is refused before it is copied or read.
    if (regularFileSize(path) > capsule::kMaxCapsuleBytes)
        throw LocalizedError::refused(QStringLiteral("capsule_too_large"));
    // Inbox paths may be copied into the incoming folder, so the size is checked again on the file
    // that will actually be read.
    const QString resolved = direction == CapsuleDirection::inbox ? resolveInboxCapsulePath(path) : path;
    const qint64 size = regularFileSize(resolved);
    if (size < 0)
        throw LocalizedError::io(QStringLiteral("capsule_source_not_found"), {{QStringLiteral("path"), resolved}});
    if (size > capsule::kMaxCapsuleBytes)
        throw LocalizedError::refused(QStringLiteral("capsule_too_large"));
    // readWholeFile repeats the kMaxCapsuleBytes limit with the same error key while reading.
    CapsuleOpenResult result = _codec.openEncryptedFileBytes(
        codec::readWholeFile(resolved, capsule::kMaxCapsuleBytes, QStringLiteral("capsule_too_large")), inputs);

    CapsuleRecord record;
    record.id = result.id;
    record.direction = direction;
    record.createdAtMs = result.createdAt.microsSinceEpoch() / 1000;
    record.openedAtMs = _services.clock.nowMillis();
    record.attachmentsCount = result.attachments.size();
    record.sizeBytes = size;
    record.filePath = resolved;
    record.snippet = capsule::makeSnippet(result.message);
    record.policyMask = result.policyMask;
    record.policyOp = result.policyOp;
    record.isManagedFile = isManagedPath(resolved);
    record.visualType = result.visualType;
    record.visualLabel = result.visualLabel;
    record.visualCover = result.visualCover;
    record.visualCoverName = result.visualCoverName;
    record.visualEmoji = result.visualEmoji;
    // Records under both the given and the resolved path are deleted before the upsert, so a
    // capsule opened from outside and its managed copy end with one record.
    _repository.deleteByFilePath(path, direction);
    if (resolved != path)
        _repository.deleteByFilePath(resolved, direction);
    _repository.upsert(record);
    _repository.trimHistory(direction, capsule::kMaxHistory);
    // When resolved equals path, the list passed to the timer service holds the same path twice.
    _removed(result.id, {path, resolved});
    return result;
}

std::optional<CapsulePublicInfo> CapsuleService::readCapsulePublicInfo(const QString& path) const
{
    QFile in(path);
    if (!in.exists() || !in.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray head;
    try {
        // Reads 4 KiB pieces until the first newline or kPublicHeaderReadLimit bytes; the header
        // line keeps its newline.
        while (head.size() < capsule::kPublicHeaderReadLimit) {
            char piece[4096];
            const qint64 want = std::min<qint64>(sizeof piece, capsule::kPublicHeaderReadLimit - head.size());
            const qint64 got = codec::readUpTo(in, piece, want);
            // End of file or a failed read before any newline means there is no header.
            if (got <= 0)
                return std::nullopt;
            const qsizetype lf = QByteArrayView(piece, got).indexOf('\n');
            if (lf >= 0) {
                // Bytes after the newline in the last piece are dropped.
                head.append(piece, lf + 1);
                break;
            }
            head.append(piece, got);
        }
    } catch (const LocalizedError&) {
        return std::nullopt;
    }
    // Hitting the read limit without a newline also gives nullopt.
    if (!head.endsWith('\n'))
        return std::nullopt;
    auto header = CapsuleFileCodec::readPublicHeader(head);
    if (!header)
        return std::nullopt;
    // Header times are turned into local time, matching the local createdAt that createCapsule
    // writes.
    for (auto* t : {&header->createdAt, &header->notBefore, &header->notAfter})
        if (*t)
            *t = (*t)->toLocal();
    return header;
}

QString CapsuleService::resolveInboxCapsulePath(const QString& path)
{
    const QString trimmed = path.trimmed();
    // A blank path is returned as given, untrimmed.
    if (trimmed.isEmpty())
        return path;
    const QString normalized = normalizePath(trimmed);
    const QFileInfo info(normalized);
    // An existing managed file is used in place, and an existing outside file is copied into
    // incoming; otherwise the newest managed capsule with the same file name is looked for.
    if (isManagedPath(normalized)) {
        if (info.isFile())
            return normalized;
    } else if (info.isFile()) {
        return ensureLocalCapsuleFile(normalized);
    }
    if (const auto copy = _findManagedCopy(info.fileName()))
        return *copy;
    throw LocalizedError::io(QStringLiteral("capsule_source_not_found"), {{QStringLiteral("path"), normalized}});
}

QString CapsuleService::ensureLocalCapsuleFile(const QString& path)
{
    if (path.trimmed().isEmpty() || isManagedPath(path))
        return path;
    QFile in(path);
    // regularFileSize turns away folders and missing paths before the open.
    if (regularFileSize(path) < 0 || !in.open(QIODevice::ReadOnly))
        throw LocalizedError::io(QStringLiteral("capsule_source_not_found"), {{QStringLiteral("path"), path}});
    QString name = QFileInfo(path).fileName();
    // "Letter.QZCAPS" keeps its extension (case-insensitive) and chops to "Letter"; "letter.txt"
    // becomes "letter.txt.qzcaps", then chops back to "letter.txt" before sanitizing.
    if (!name.endsWith(kExtension, Qt::CaseInsensitive))
        name += kExtension;
    name = capsule::sanitizeCapsuleName(name.chopped(kExtension.size()));
    if (name.isEmpty())
        name = QStringLiteral("incoming_capsule");
    return writeUnderFreeName(incomingDirectory(), name, [&](AtomicFileWriter& w) {
        // Copies in 1 MiB chunks, so the source is never held whole; the first non-positive read
        // count ends the copy.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 got = codec::readUpTo(in, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            w.write(QByteArrayView(buffer.constData(), got));
        }
    });
}

std::optional<QString> CapsuleService::_findManagedCopy(const QString& wantedName) const
{
    try {
        const QString folder = capsuleDirectory();
        // Both names are lowered, so matching ignores case.
        QString base = wantedName.toLower();
        if (!base.endsWith(kExtension))
            base += kExtension;
        const QString stem = base.chopped(kExtension.size());
        QString best;
        qint64 bestTime = std::numeric_limits<qint64>::min();
        walkTree(QFile::encodeName(folder), [&](const QByteArray& child, const struct stat& st) {
            if (!S_ISREG(st.st_mode))
                return true;
            const QString name = QFileInfo(QFile::decodeName(child)).fileName().toLower();
            if (!name.endsWith(kExtension))
                return true;
            const QString childStem = name.chopped(kExtension.size());
            // Accepts the same stem or a numbered name from writeUnderFreeName, such as "letter
            // (2).qzcaps" for "letter".
            if (name == base || childStem == stem || childStem.startsWith(stem + QStringLiteral(" ("))) {
                // Modification time in nanoseconds picks the newest; with >= a file walked later
                // wins a tie.
                const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
                if (mtime >= bestTime) {
                    bestTime = mtime;
                    best = QFile::decodeName(child);
                }
            }
            return true;
        });
        if (best.isEmpty())
            return std::nullopt;
        return best;
    } catch (...) {
        // Any failure, a missing capsules folder included, counts as no copy found.
        return std::nullopt;
    }
}

void CapsuleService::_removed(const QString& id, const QStringList& paths)
{
    if (_timers)
        _timers->onCapsuleRemoved(id, paths);
}

bool CapsuleService::_deleteManagedFile(const CapsuleRecord& record)
{
    // Both the stored flag and a fresh path check must agree before anything is touched.
    if (!record.isManagedFile || !isManagedPath(record.filePath))
        return false;
    try {
        // The folder that really holds the file must lie inside the storage
        // folder too, so a linked folder cannot lead the deletion elsewhere.
        const QFileInfo info(normalizePath(record.filePath));
        // canonicalFilePath resolves links and is empty for a folder that does not exist, which
        // refuses deletion.
        const QString realFolder = QFileInfo(info.absolutePath()).canonicalFilePath();
        const QString realStorage = QFileInfo(_storage.getStorageDirectory()).canonicalFilePath();
        if (realFolder.isEmpty() || realStorage.isEmpty()
            || (realFolder != realStorage && !realFolder.startsWith(realStorage + u'/')))
            return false;
        const QByteArray target = QFile::encodeName(realFolder + u'/' + info.fileName());
        struct stat st {};
        // Only a regular file or a link is removed, and a link is unlinked itself, not its target;
        // the file is not overwritten first.
        if (::lstat(target.constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            return false;
        return ::unlink(target.constData()) == 0;
    } catch (...) {
        return false;
    }
}

int CapsuleService::_emptyTemporaryFolders()
{
    // Only the program's own temporary root, never the shared system folder.
    QString storage;
    try {
        // If the storage folder cannot be found, `storage` stays empty and nothing in the
        // temporary root is kept back.
        storage = _storage.getStorageDirectory();
    } catch (const LocalizedError&) {
    }
    const int temp = emptyFolder(TempRoot(_storage.folders().tempRoot).path(), _services.random, storage);
    // -1 for a missing folder counts as zero.
    int total = std::max(temp, 0);
    try {
        // Any failure while finding or emptying the decrypted folder is ignored and adds nothing.
        const int decrypted = emptyFolder(_storage.getDecryptedDirectory(), _services.random);
        total += std::max(decrypted, 0);
    } catch (...) {
    }
    return total;
}

CapsuleCleanupStats CapsuleService::deleteCapsules(const QList<CapsuleRecord>& records, bool deleteFiles)
{
    CapsuleCleanupStats stats;
    if (records.isEmpty())
        return stats;
    // Only successful unlinks count toward files; the records count is the number passed in,
    // whether the repository held them or not.
    if (deleteFiles)
        for (const CapsuleRecord& r : records)
            if (_deleteManagedFile(r))
                ++stats.files;
    for (const CapsuleRecord& r : records) {
        _removed(r.id, {r.filePath});
        _repository.deleteByFilePath(r.filePath, r.direction);
    }
    stats.records = int(records.size());
    return stats;
}

CapsuleCleanupStats CapsuleService::clearHistoryNow(bool deleteFiles, bool deleteTemp)
{
    CapsuleCleanupStats stats;
    const QList<CapsuleRecord> all = _repository.listAll();
    for (const CapsuleRecord& r : all) {
        // Every record is announced to the timer service before clearAll drops the whole
        // repository at once.
        _removed(r.id, {r.filePath});
        if (deleteFiles && _deleteManagedFile(r))
            ++stats.files;
    }
    _repository.clearAll();
    stats.records = int(all.size());
    if (deleteTemp)
        stats.tempItems = _emptyTemporaryFolders();
    return stats;
}

CapsuleCleanupStats CapsuleService::cleanupOldCapsules(bool deleteFiles, bool deleteTemp, int ttlDays)
{
    CapsuleCleanupStats stats;
    // A ttlDays below 1 turns cleanup off and returns empty stats.
    if (ttlDays < 1)
        return stats;
    // For ttlDays 30 the cutoff is now minus 30 × 86,400,000 = 2,592,000,000 ms; the records
    // listExpired returns for it are removed.
    const qint64 limit = _services.clock.nowMillis() - qint64(ttlDays) * 24 * 3600 * 1000;
    const QList<CapsuleRecord> expired = _repository.listExpired(limit);
    for (const CapsuleRecord& r : expired)
        if (deleteFiles && _deleteManagedFile(r))
            ++stats.files;
    for (const CapsuleRecord& r : expired) {
        _removed(r.id, {r.filePath});
        _repository.deleteByFilePath(r.filePath, r.direction);
    }
    stats.records = int(expired.size());
    if (deleteTemp)
        stats.tempItems = _emptyTemporaryFolders();
    return stats;
}

} // namespace quillora
