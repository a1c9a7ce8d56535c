/*
 * Overwrites a regular file in place with a list of wipe passes and then unlinks it, and empties a
 * folder tree using the same routine. secureDeleteFile inspects the name with lstat and opens it
 * without following links. It then uses fstat to confirm the descriptor is the same inode and
 * writes each pass in 64 KiB blocks through writeAll, calling fdatasync before the next pass
 * starts. removeFolderContents hands each entry reported by walkTree to rmdir, secureDeleteFile or
 * unlink. The caller's Random supplies the bytes for random passes.
 */
#include "core/storage/SecureDelete.h"

#include "core/platform/Random.h"
#include "core/storage/FileWalk.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quillora {
namespace {

// pwrite may write fewer bytes than asked, so the loop advances the pointer, the remaining count
// and the offset by what was written. For example, 65536 asked and 40000 written leaves 25536 to
// write at offset+40000. EINTR retries; any other error returns false. pwrite leaves the
// descriptor's file offset alone.
bool writeAll(int fd, const std::uint8_t* data, std::size_t length, off_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

bool secureDeleteFile(const QString& path, std::span<const WipePass> passes, Random& random,
                      const SecureDeleteOptions& options)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    // lstat inspects a link itself rather than its target; a missing name counts as already
    // deleted, and any other lstat failure is false.
    if (::lstat(native.constData(), &before) != 0)
        return errno == ENOENT;
    // A link's target is never opened; with unlinkAfter false the link is left as it is and the
    // call reports success.
    if (S_ISLNK(before.st_mode))
        return !options.unlinkAfter || ::unlink(native.constData()) == 0 || errno == ENOENT;
    // Folders, devices, FIFOs and sockets are refused.
    if (!S_ISREG(before.st_mode))
        return false;

    // O_NOFOLLOW makes the open fail if the name became a link after lstat. There is no O_TRUNC,
    // so the passes overwrite the file's existing blocks rather than fresh ones.
    const int fd = ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat opened {};
    // The name may have been swapped between lstat and open.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != before.st_ino
        || opened.st_dev != before.st_dev) {
        ::close(fd);
        return false;
    }

    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::uint8_t> buffer(kBlock);
    // The size is taken once from fstat; bytes appended later are not overwritten. For example,
    // 150000 bytes give blocks of 65536, 65536 and 18928.
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    bool ok = true;
    int passIndex = 0;
    for (const WipePass& pass : passes) {
        // The index is compared before it is incremented, so stopBeforePass 1 runs only pass 0; -1
        // never matches, so every pass runs.
        if (passIndex++ == options.stopBeforePass)
            break;
        // A constant-byte buffer is filled once per pass; a random pass refills only the n bytes
        // of each block.
        if (!pass.random)
            std::fill(buffer.begin(), buffer.end(), pass.byte);
        for (std::uint64_t offset = 0; ok && offset < size; offset += kBlock) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - offset));
            if (pass.random)
                random.fill(buffer.data(), n);
            ok = writeAll(fd, buffer.data(), n, static_cast<off_t>(offset));
        }
        // Flushing after each pass pushes that pass's bytes to storage before the next pass
        // overwrites them in the cache; any failure abandons the remaining passes.
        if (!ok || ::fdatasync(fd) != 0) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    // On failure the file stays in place, possibly partly overwritten.
    if (!ok)
        return false;
    // A run stopped early by stopBeforePass keeps the file even when unlinkAfter is set, so its
    // bytes can be inspected.
    if (options.unlinkAfter && options.stopBeforePass < 0)
        return ::unlink(native.constData()) == 0 || errno == ENOENT;
    return true;
}

// A callback returning false marks failure. rmdir only succeeds on an empty folder, so its
// children must already have gone. Regular files get kSecureDeletePasses with default options,
// which unlink them; everything else, and regular files when secure is false, is simply unlinked.
bool removeFolderContents(const QByteArray& dir, Random& random, bool secure)
{
    return walkTree(dir, [&](const QByteArray& child, const struct stat& st) {
        if (S_ISDIR(st.st_mode))
            return ::rmdir(child.constData()) == 0;
        if (S_ISREG(st.st_mode) && secure)
            return secureDeleteFile(QFile::decodeName(child), kSecureDeletePasses, random);
        return ::unlink(child.constData()) == 0;
    });
}

} // namespace quillora
