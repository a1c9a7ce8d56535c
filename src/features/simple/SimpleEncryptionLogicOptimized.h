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
// files under 10 MiB, 64 KiB chunks for larger ones. Large files go through a
// pipeline (a worker reads and seals while the caller writes), so memory stays
// at a few batches of chunks whatever the size.
class SimpleEncryptionLogicOptimized {
public:
    SimpleEncryptionLogicOptimized(Random& random, const Clock& clock, QString outputDirectory,
                                   const crypto::Argon2Params& params = crypto::Argon2Params{});
    // Asks for the output folder at each encryption (it may come and go).
    SimpleEncryptionLogicOptimized(Random& random, const Clock& clock, simple::FolderFn outputDirectory);

    // Returns the full path of the written container. A failure leaves no
    // container behind.
    QString encryptFileSimple(const QString& sourcePath, const QString& password,
                              const simple::ProgressFn& progress, bool allowSave, bool secureDecryption,
                              const QString& recipientInstruction);

    QString _encryptSmallFile(const QString& sourcePath, const QString& password,
                              const simple::ProgressFn& progress, bool allowSave, bool secureDecryption,
                              const QString& recipientInstruction);
    QString _encryptLargeFileStreaming(const QString& sourcePath, qint64 size, const QString& password,
                                       const simple::ProgressFn& progress, bool allowSave,
                                       bool secureDecryption, const QString& recipientInstruction);
    QString _finalizeEncryption(const QByteArray& salt, const codec::Json& metadata, const QByteArray& flatBox,
                                const simple::ProgressFn& progress);
    // Quillora_Capsule_yyyyMMdd_HHmmss_xxxxxxxx.simple (local time, random).
    QString _buildEncryptedFileName();

private:
    QByteArray _headerBytes(const QString& magic, const QByteArray& salt, const codec::Json& metadata) const;
    QString _commit(AtomicFileWriter& writer, const QString& directory, QString fileName);
    QString _resolveOutputDirectory() const;

    AESService _aes;
    const Clock& _clock;
    simple::FolderFn _outputDirectory;
};

} // namespace quillora
