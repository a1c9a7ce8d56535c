#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace quillora {

class Random;

enum class FileAccess {
    Shared,  // 0666 less the umask: containers and other outputs
    Private, // 0600: plaintext
};

// Writes a file in its target folder and gives it its final name only when
// everything is on disk (fsync, then an exclusive link or a rename, then fsync
// of the folder). Where the file system allows it the file has no name at all
// until then (O_TMPFILE), so even a killed process leaves nothing behind;
// elsewhere it lives under a hidden temporary name. If the writer is destroyed
// or discarded before committing, the data is removed (overwritten first when
// setWipeOnDiscard was called). Failures throw an I/O LocalizedError
// ("svc_io_write_failed" with {path} and {error}, or the key of the cause:
// not found, access denied, disk full).
class AtomicFileWriter {
public:
    AtomicFileWriter(const QString& directory, FileAccess access = FileAccess::Shared);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(QByteArrayView data);
    // Overwrites bytes already written (a field whose value is known only at
    // the end, such as a MAC in front of the data it covers). The range must
    // lie within what was written.
    void writeAt(qint64 offset, QByteArrayView data);
    qint64 bytesWritten() const { return _written; }

    // Plaintext: overwrite the temporary file before it is removed.
    void setWipeOnDiscard(Random& random) { _wipeRandom = &random; }
    // For many files into one folder: the caller syncs the folder once when
    // all are committed, instead of every commit doing it.
    void deferFolderSync() { _syncFolder = false; }

    // Renames over whatever is at `finalPath`.
    QString commitReplacing(const QString& finalPath);
    // Renames only when nothing is at `finalPath`; false (still uncommitted)
    // when the name is taken.
    bool commitIfAbsent(const QString& finalPath);
    // base + ext, base_1 + ext, base_2 + ext, ... in the writer's folder: the
    // first free one. Returns the path.
    QString commitToFreeName(const QString& baseName, const QString& extension);

    void discard();
    // Empty while the file has no name.
    const QString& temporaryPath() const { return _tempPath; }

private:
    void _sync();
    void _close();
    // 0, EEXIST when the name is taken, or another errno.
    int _linkOrRename(const QString& finalPath);
    // Gives an unnamed file a hidden temporary name in its folder; 0 or errno.
    int _nameTemporary();
    [[noreturn]] void _fail(const QString& path, int error);

    QString _directory;
    QString _tempPath;
    int _fd = -1;
    bool _unnamed = false;
    bool _synced = false;
    qint64 _written = 0;
    qint64 _kicked = 0; // bytes already handed to writeback
    bool _done = false;
    Random* _wipeRandom = nullptr;
    bool _syncFolder = true;
};

// The one free-name allocator: tries base + ext, base_1 + ext, base_2 + ext,
// ... in `directory` and hands each path to `claim`, which must take the name
// exclusively (never overwrite) and return false only when the name is already
// taken. Returns the claimed path; throws "svc_io_no_free_name" with {path}
// after `attempts` taken names.
QString allocateFreeName(const QString& directory, const QString& baseName, const QString& extension,
                         const std::function<bool(const QString& path)>& claim, int attempts = 100000);

// Creates an empty file exclusively (O_EXCL): a claim for allocateFreeName.
bool createFileExclusively(const QString& path, FileAccess access = FileAccess::Shared);

// Renames without ever replacing what is at `to`: 0 when renamed, EEXIST
// when the name is taken, another errno on failure.
int renameNoReplace(const QString& from, const QString& to);

// Makes the folder with its parents; throws an I/O error on failure.
void ensureDirectory(const QString& directory);

// True for the name AtomicFileWriter gives a file it is still writing where
// the file system cannot keep it nameless: ".quillora-" + 16 hex + ".part".
bool isUnfinishedWriteName(const QByteArray& fileName);

} // namespace quillora
