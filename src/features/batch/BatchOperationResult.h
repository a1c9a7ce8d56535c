#pragma once

#include "core/codec/IsoTime.h"
#include "core/text/LocalizedError.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedEncryptionLogic.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// One processed file of a batch run.
struct BatchOperationResult {
    QString sourcePath;
    std::optional<QString> outputPath;
    bool success = false;
    std::optional<QString> error;  // the translated failure, only when not successful
    QString fileName;
    // The key of the failure's reason and its category, so callers can tell a
    // refusal (wrong password, unmet condition) from damage. Meaningful only
    // when not successful.
    QString errorKey;
    ErrorCategory errorCategory = ErrorCategory::Internal;

    static BatchOperationResult succeeded(QString sourcePath, QString outputPath, QString fileName);
    static BatchOperationResult failed(QString sourcePath, QString fileName, QString error, QString errorKey,
                                       ErrorCategory errorCategory);

    // The translated line of a result list.
    QString toText() const;
};

// The inputs of a batch run. Absent fields take the defaults of the
// operation that uses them.
struct BatchParameters {
    std::optional<codec::IsoTime> scheduledTime;  // local time
    std::optional<codec::IsoTime> endTime;
    std::optional<QString> password;
    std::optional<QStringList> imagePaths;
    // For decryption they stand for the current position.
    std::optional<double> targetLatitude;
    std::optional<double> targetLongitude;
    std::optional<double> radiusMeters;
    std::optional<QString> geoScreenshotPath;
    std::optional<QString> geoAddress;
    std::optional<bool> secureDecryption;
    std::optional<bool> militaryGrade;
    std::optional<bool> useEnhancedGPS;
    std::optional<bool> allowSave;
    std::optional<QString> recipientInstruction;
    std::optional<DecryptionMode> decryptionMode;

    CombinedEncryptionOptions encryptionOptions(bool secureByDefault) const;
    CombinedDecryptionRequest decryptionRequest() const;

    // The same inputs as a single file's; every field is set, so none takes
    // an operation's default.
    static BatchParameters fromEncryption(const CombinedEncryptionOptions& options);
    static BatchParameters fromDecryption(const CombinedDecryptionRequest& request);
};

} // namespace quillora
