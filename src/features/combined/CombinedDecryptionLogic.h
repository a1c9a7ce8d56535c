#pragma once

#include "core/codec/CompactJson.h"
#include "features/combined/CombinedServices.h"
#include "features/modes/EncryptionModes.h"
#include "core/content/DecryptedFileData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

namespace combined {
struct Parts;
}

struct CombinedDecryptionRequest {
    QStringList imagePaths;
    DecryptionMode mode = DecryptionMode::and_;
    std::optional<QString> password;     // absent when the field was empty
    std::optional<double> latitude;      // a manual position: both or neither
    std::optional<double> longitude;
    CombinedProgressFn onProgress;
};

// The military signature of a container as inspect reports it.
enum class SignatureVerdict { notMilitary, valid, invalid, missing };
QString signatureVerdictName(SignatureVerdict verdict);

// Opens ".combined" containers: skips the beacon, checks the signature and
// the machine binding, tries the envelopes whose conditions the caller meets
// and decrypts the payload into memory. Holds no state between calls.
class CombinedDecryptionLogic {
public:
    explicit CombinedDecryptionLogic(CombinedServices services);
    ~CombinedDecryptionLogic();

    DecryptedFileData decryptFileCombined(const QString& path, const CombinedDecryptionRequest& request);
    DecryptedFileData decryptFileCombined(const QString& path, const QStringList& imagePaths, DecryptionMode mode,
                                          const std::optional<QString>& password,
                                          std::optional<double> latitude = std::nullopt,
                                          std::optional<double> longitude = std::nullopt);

    // The signature check alone. May rewrite the header bytes inside `file`
    // (the signed text is laid down in place to spare a copy of the payload).
    SignatureVerdict _verifySignature(QByteArray& file, const combined::Parts& parts) const;

private:
    struct Collaborators;
    struct Attempt;
    std::optional<QByteArray> _openPassword(const codec::Json& envelope, const CombinedDecryptionRequest& request);
    std::optional<QByteArray> _openImages(const codec::Json& envelope, const CombinedDecryptionRequest& request);
    std::optional<QByteArray> _openGeo(const codec::Json& envelope, const CombinedDecryptionRequest& request);
    std::optional<QByteArray> _openTime(const codec::Json& envelope, const CombinedDecryptionRequest& request);

    CombinedServices _services;
    std::unique_ptr<Collaborators> _c;
};

} // namespace quillora
