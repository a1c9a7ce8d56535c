#pragma once

#include "core/crypto/AESService.h"
#include "core/streaming/StreamingEncryptionService.h"
#include "features/legacy/LegacyFormat.h"

#include <QString>

#include <optional>

namespace quillora {

// Reads the password file ".enc", in one piece (line 1 "EXT:", line 2
// "SALT:", one box) or in the streamed layout. Every failure comes as
// "svc_feat_file_decrypt_failed" with {error}; the wrapped error is kept as
// its cause and gives its category, so a wrong password is still a refusal.
class FileEncryptionLogic {
public:
    // Without a folder the plaintext goes next to the container.
    explicit FileEncryptionLogic(Random& random, std::optional<QString> outputDirectory = std::nullopt,
                                 const crypto::Argon2Params& params = crypto::Argon2Params{});

    // The path of the decrypted file: the container's name without its
    // extension, followed by the header's extension made safe. A file of that
    // name is replaced once the plaintext is complete.
    QString decryptFile(const QString& containerPath, const QString& password,
                        const legacy::ProgressFn& progress = {});
    legacy::Digest decryptFileToDigest(const QString& containerPath, const QString& password,
                                       const legacy::ProgressFn& progress = {});

private:
    legacy::OutputName _decryptInto(const QString& containerPath, const QString& password, const legacy::Sink& sink,
                                    const legacy::ProgressFn& progress);

    AESService _aes;
    StreamingEncryptionService _streaming;
    std::optional<QString> _outputDirectory;
};

} // namespace quillora
