#pragma once

#include "core/codec/CompactJson.h"
#include "core/crypto/AESService.h"
#include "core/platform/Clock.h"
#include "features/simple/SimpleFormat.h"

#include <QString>

namespace quillora {
class AtomicFileWriter;
}

namespace quillora {

// Writes ".simple" containers into the output folder: one sealed box for
// files under 10 MiB, 64 KiB chunks for larger ones. Both go through the chunk
// stream, so the source is read straight into the buffers it is sealed in and
// memory stays at a few batches of chunks (or the one box) whatever the size.
class SimpleEncryptionLogic {
public:
    SimpleEncryptionLogic(Random& random, const Clock& clock, QString outputDirectory,
                          const crypto::Argon2Params& params = crypto::Argon2Params{});
    // Asks for the output folder at each encryption (it may come and go).
    SimpleEncryptionLogic(Random& random, const Clock& clock, simple::FolderFn outputDirectory);

    // Returns the full path of the written container. A failure leaves no
    // container behind.
    QString encryptFileSimple(const QString& sourcePath, const QString& password,
                              const simple::ProgressFn& progress, bool allowSave, bool secureDecryption,
                              const QString& recipientInstruction);

    // The same container written at `targetPath` (the re-encryption of an
    // edited file): with `replace`, over what is there, once the new one is
    // complete; otherwise at the first free name of targetPath's base name
    // (base, base_1, ...) in its folder. Returns the path written.
    QString encryptFileSimpleTo(const QString& sourcePath, const QString& password, const simple::ProgressFn& progress,
                                bool allowSave, bool secureDecryption, const QString& recipientInstruction,
                                const QString& targetPath, bool replace);

    // Files of at least this size are written in chunks. Lowering it writes a
    // small chunked container, which readers must accept just the same.
    void setStreamingThreshold(qint64 bytes) { _streamingThreshold = bytes; }

private:
    struct Target {
        QString path;
        bool replace = false;
    };
    QString _encrypt(const QString& sourcePath, const QString& password, const simple::ProgressFn& progress,
                     bool allowSave, bool secureDecryption, const QString& recipientInstruction,
                     const Target* target);
    // Quillora_Capsule_yyyyMMdd_HHmmss_xxxxxxxx.simple (local time, random).
    QString _buildEncryptedFileName();
    QByteArray _headerBytes(const QString& magic, const QByteArray& salt, const codec::Json& metadata) const;
    QString _commit(AtomicFileWriter& writer, const QString& directory, QString fileName);
    QString _resolveOutputDirectory() const;

    AESService _aes;
    const Clock& _clock;
    simple::FolderFn _outputDirectory;
    qint64 _streamingThreshold = simple::kStreamingThreshold;
};

} // namespace quillora
