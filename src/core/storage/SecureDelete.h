#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>

namespace quillora {

class Random;

struct WipePass {
    bool random = false;     // random bytes, else `byte`
    std::uint8_t byte = 0;
};

// Random, 0x55, random: the passes of the ordinary secure deletion.
inline constexpr WipePass kSecureDeletePasses[] = {{true, 0}, {false, 0x55}, {true, 0}};
// 0xFF, 0x00, 0xAA: the passes used for re-encryption working copies.
inline constexpr WipePass kWorkingCopyPasses[] = {{false, 0xFF}, {false, 0x00}, {false, 0xAA}};

struct SecureDeleteOptions {
    bool unlinkAfter = true;
    // Stop before this pass (tests look at the bytes a pass left behind).
    int stopBeforePass = -1;
};

// Overwrites a regular file in place, pass by pass, without truncating it,
// with fdatasync after each pass, then removes it. Never follows a symbolic
// link (a link itself is only unlinked) and never touches anything that is
// not a regular file. Returns false when the file could not be destroyed; a
// missing file counts as done.
bool secureDeleteFile(const QString& path, std::span<const WipePass> passes, Random& random,
                      const SecureDeleteOptions& options = {});

// Empties the folder `dir` bottom-up without following links: regular files
// are overwritten first when `secure`, anything else is unlinked, folders go
// once empty. The folder itself stays. False when something could not go.
bool removeFolderContents(const QByteArray& dir, Random& random, bool secure = true);

} // namespace quillora
