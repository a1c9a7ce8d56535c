#pragma once

#include "core/codec/CompactJson.h"
#include "core/codec/IsoTime.h"
#include "core/modes/EncryptionModes.h"
#include "core/unlock/UnlockServices.h"
#include "core/content/DecryptedFileData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

namespace combined {
struct Parts;
struct CombinedHeader;
}

struct CombinedDecryptionRequest {
    QStringList imagePaths;
    DecryptionMode mode = DecryptionMode::and_;
    std::optional<QString> password;     // absent when the field was empty
    std::optional<double> latitude;      // a manual position: both or neither
    std::optional<double> longitude;
    UnlockProgressFn onProgress;
};

// The military signature of a container as inspect reports it.
enum class SignatureVerdict { notMilitary, valid, invalid, missing };
QString signatureVerdictName(SignatureVerdict verdict);

// Opens ".combined" containers: skips the beacon, checks the signature and
// the machine binding, tries the envelopes whose conditions the caller meets
// and decrypts the payload into memory. Holds no state between calls.
class CombinedDecryptionLogic {
public:
    explicit CombinedDecryptionLogic(UnlockServices services);
    ~CombinedDecryptionLogic();

    DecryptedFileData decryptFileCombined(const QString& path, const CombinedDecryptionRequest& request);
    DecryptedFileData decryptFileCombined(const QString& path, const QStringList& imagePaths, DecryptionMode mode,
                                          const std::optional<QString>& password,
                                          std::optional<double> latitude = std::nullopt,
                                          std::optional<double> longitude = std::nullopt);

    // Decrypting a container whose time window is still open and which allows
    // saving then also writes the plaintext beside it as its working copy
    // (workingCopyPath) and hands that to `watch`. Nothing is written while
    // no watch is set.
    void setWorkingCopyWatch(WorkingCopyWatch* watch) { _workingCopies = watch; }
    static QString workingCopyPath(const QString& containerPath);
    // The end of the time window a header records, if any.
    static std::optional<codec::IsoTime> windowEnd(const codec::Json& envelopes);

    // The signature check alone. May rewrite the header bytes inside `file`
    // (the signed text is laid down in place to spare a copy of the payload).
    SignatureVerdict verifySignature(QByteArray& file, const combined::Parts& parts) const;

private:
    struct Collaborators;
    SignatureVerdict _verifySignature(QByteArray& file, const combined::Parts& parts,
                                      const combined::CombinedHeader& header) const;
    void _writeWorkingCopy(const QString& path, const combined::CombinedHeader& header, const QByteArray& plain);

    UnlockServices _services;
    std::unique_ptr<Collaborators> _c;
    WorkingCopyWatch* _workingCopies = nullptr;
};

} // namespace quillora
