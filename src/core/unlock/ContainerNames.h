#pragma once

// The names containers are written and decrypted under, shared by the simple
// and combined formats.

#include <QString>

namespace quillora {

class AtomicFileWriter;
class Clock;
class Random;

namespace unlock {

// "Quillora_Capsule_" + local yyyyMMdd + "_" + HHmmss + "_" + eight lower-case
// hexadecimal digits of a random 32-bit number + `extension` (".simple").
QString drawnContainerName(const Clock& clock, Random& random, const QString& extension);

// Commits `writer` into `directory` under `firstName` (drawn now when
// empty), drawing again while a name is taken; "svc_io_no_free_name" after
// 100 tries. Writers that draw their name before the content keep the order
// of their random draws by passing it.
QString commitUnderDrawnName(AtomicFileWriter& writer, const QString& directory, const QString& extension,
                             const Clock& clock, Random& random, QString firstName = QString());

// The extension of a source file name as a writer records it: from the last
// dot of the name, unless the name starts with its only dot ("" then).
QString sourceExtension(const QString& path);

struct DecryptedName {
    QString baseName;   // safe path component, "decrypted" when nothing is left
    QString extension;  // safe extension or ""
};
// The name a container decrypts to: its file name without a trailing
// `containerExtension` (exact case) and then without any further extension;
// the extension is the stored one, else the one that was left in the name.
DecryptedName decryptedNameFor(const QString& containerPath, const QString& containerExtension,
                               const QString& storedExtension);

} // namespace unlock
} // namespace quillora
