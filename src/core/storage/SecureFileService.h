#pragma once

#include "core/platform/Random.h"
#include "core/storage/SecureDelete.h"

#include <QString>

namespace quillora {

// Destroys plaintext files: random bytes, 0x55, random bytes, then unlink,
// through the program's one secure-delete routine. Never follows a link.
class SecureFileService {
public:
    explicit SecureFileService(Random& random) : _random(random) {}

    // True when the file existed and was overwritten and removed; a symbolic
    // link is removed itself, its target untouched.
    bool secureDeleteFile(const QString& path, const SecureDeleteOptions& options = {}) const;
    // True when the folder is missing (nothing is created then) or was
    // emptied; false on any failure or when the folder is itself a link.
    bool secureClearCache(const QString& folder) const;

private:
    Random& _random;
};

} // namespace quillora
