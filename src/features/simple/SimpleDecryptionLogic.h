#pragma once

#include "core/codec/CompactJson.h"
#include "core/crypto/AESService.h"
#include "core/content/DecryptedFileData.h"
#include "features/simple/SimpleFormat.h"

#include <QString>

#include <functional>

namespace quillora {

// What --digest reports: the plaintext never leaves memory, only its hash.
struct SimpleDigest {
    QByteArray sha256;
    qint64 size = 0;
    QString fileName;
    QString fileExtension;
    bool secureDecryption = false;
    bool allowExport = true;
};

// Reads ".simple" containers into a file of the decrypted folder or into
// memory. Containers are read from disk chunk by chunk, so memory stays
// bounded whatever the size when the target is a file or a digest.
class SimpleDecryptionLogic {
public:
    SimpleDecryptionLogic(Random& random, QString decryptedDirectory,
                          const crypto::Argon2Params& params = crypto::Argon2Params{});
    // Asks for the decrypted folder at each decryption (it may come and go).
    SimpleDecryptionLogic(Random& random, simple::FolderFn decryptedDirectory);

    // Writes the plaintext to a free name in the decrypted folder and returns
    // its path; nothing is left there when anything fails.
    QString decryptFileSimple(const QString& containerPath, const QString& password,
                              const simple::ProgressFn& progress = {});
    DecryptedFileData decryptFileSimpleToData(const QString& containerPath, const QString& password,
                                              const simple::ProgressFn& progress = {});
    // The in-memory reader's checks and keys, with the plaintext hashed.
    SimpleDigest decryptFileSimpleToDigest(const QString& containerPath, const QString& password,
                                           const simple::ProgressFn& progress = {});

    bool isAllowSave(const QString& containerPath);
    codec::Json readMetadata(const QString& containerPath);

private:
    struct Opened;
    using Sink = std::function<void(QByteArrayView plaintext)>;
    // The common steps and the body walk; every plaintext piece goes to
    // `sink`, and `opened` is filled before the first one.
    void _decryptInto(const QString& containerPath, const QString& password, simple::Reader reader, Opened& opened,
                      const Sink& sink, const simple::ProgressFn& progress);

    AESService _aes;
    simple::FolderFn _decryptedDirectory;
};

} // namespace quillora
