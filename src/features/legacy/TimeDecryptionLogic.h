#pragma once

#include "core/crypto/AESService.h"
#include "core/trust/TimeTrust.h"
#include "features/legacy/LegacyFormat.h"

#include <QString>

#include <optional>

namespace quillora {

// Reads the time-locked ".timeenc" file: "EXT:" on line 1, then lines that
// begin with "T" (among them "TIME:" in milliseconds since the epoch), then
// one box. The unlock time is checked here against the trusted clock, not
// only by the screen.
class TimeDecryptionLogic {
public:
    TimeDecryptionLogic(Random& random, TrustedTimeSource& trustedTime,
                        std::optional<QString> outputDirectory = std::nullopt,
                        const crypto::Argon2Params& params = crypto::Argon2Params{});

    // Milliseconds since the epoch. Throws
    // "svc_feat_file_invalid_format_header_missing" or "unlock_time_not_found".
    qint64 readUnlockTime(const QString& containerPath) const;

    // Once the trusted time (balanced profile) has reached the unlock time:
    // the path of the decrypted file next to the container, named after it
    // without ".timeenc", followed by the header's extension made safe.
    QString decryptFile(const QString& containerPath, const QString& password,
                        const legacy::ProgressFn& progress = {});
    legacy::Digest decryptFileToDigest(const QString& containerPath, const QString& password,
                                       const legacy::ProgressFn& progress = {});

private:
    legacy::OutputName _decryptInto(const QString& containerPath, const QString& password, const legacy::Sink& sink,
                                    const legacy::ProgressFn& progress);

    AESService _aes;
    TrustedTimeSource& _trustedTime;
    std::optional<QString> _outputDirectory;
};

} // namespace quillora
