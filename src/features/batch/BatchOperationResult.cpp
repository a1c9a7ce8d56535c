/*
 * Builds the success and failure records of a batch run and their translated list lines. It also
 * converts batch parameters to and from the options of a single combined container operation. When
 * converting, absent optional fields take fixed defaults, except secure decryption, whose default
 * the caller passes in.
 */
#include "features/batch/BatchOperationResult.h"

#include "core/text/Localization.h"

#include <QFileInfo>

namespace quillora {

BatchOperationResult BatchOperationResult::succeeded(QString sourcePath, QString outputPath, QString fileName)
{
    // Fields not set here keep their defaults: error stays empty and errorKey blank.
    BatchOperationResult r;
    r.sourcePath = std::move(sourcePath);
    r.outputPath = std::move(outputPath);
    r.success = true;
    r.fileName = std::move(fileName);
    return r;
}

BatchOperationResult BatchOperationResult::failed(QString sourcePath, QString fileName, QString error,
                                                  QString errorKey, ErrorCategory errorCategory)
{
    BatchOperationResult r;
    r.sourcePath = std::move(sourcePath);
    r.success = false;
    r.error = std::move(error);
    r.fileName = std::move(fileName);
    r.errorKey = std::move(errorKey);
    r.errorCategory = errorCategory;
    return r;
}

QString BatchOperationResult::toText() const
{
    if (success) {
        // Only the last path component is shown. For example, an outputPath of /out/a.combined
        // shows as a.combined, and a missing one shows the translated placeholder.
        const QString path = outputPath ? *outputPath : L::get(QStringLiteral("svc_feat_batch_result_path_unknown"));
        return L::fmt(QStringLiteral("svc_feat_batch_result_line_success"),
                      {{QStringLiteral("file"), fileName}, {QStringLiteral("result"), QFileInfo(path).fileName()}});
    }
    // Failed lines use the stored translated error, or the generic unknown-error text when none
    // was recorded.
    return L::fmt(QStringLiteral("svc_feat_batch_result_line_failed"),
                  {{QStringLiteral("file"), fileName},
                   {QStringLiteral("error"), error ? *error : L::get(QStringLiteral("svc_feat_batch_result_error_unknown"))}});
}

CombinedEncryptionOptions BatchParameters::encryptionOptions(bool secureByDefault) const
{
    CombinedEncryptionOptions o;
    o.scheduledTime = scheduledTime;
    o.endTime = endTime;
    o.password = password;
    o.imagePaths = imagePaths.value_or(QStringList());
    o.targetLatitude = targetLatitude;
    o.targetLongitude = targetLongitude;
    o.radiusMeters = radiusMeters;
    o.geoScreenshotPath = geoScreenshotPath.value_or(QString());
    o.geoAddress = geoAddress.value_or(QString());
    // The caller picks this default: per-file runs pass true and the archive run passes false.
    o.secureDecryption = secureDecryption.value_or(secureByDefault);
    o.militaryGrade = militaryGrade.value_or(false);
    o.useEnhancedGPS = useEnhancedGPS.value_or(false);
    // Saving is allowed unless refused, while military grade and enhanced GPS are off unless asked
    // for.
    o.allowSave = allowSave.value_or(true);
    o.recipientInstruction = recipientInstruction.value_or(QString());
    return o;
}

CombinedDecryptionRequest BatchParameters::decryptionRequest() const
{
    CombinedDecryptionRequest r;
    r.imagePaths = imagePaths.value_or(QStringList());
    // Without an explicit mode, the request uses the and_ mode.
    r.mode = decryptionMode.value_or(DecryptionMode::and_);
    r.password = password;
    // A manual position counts only as a pair.
    if (targetLatitude && targetLongitude) {
        r.latitude = targetLatitude;
        r.longitude = targetLongitude;
    }
    return r;
}

BatchParameters BatchParameters::fromEncryption(const CombinedEncryptionOptions& o)
{
    BatchParameters p;
    p.scheduledTime = o.scheduledTime;
    p.endTime = o.endTime;
    p.password = o.password;
    // These optionals become set even when the source value is empty. An empty image list stays an
    // empty list rather than falling back to a default later.
    p.imagePaths = o.imagePaths;
    p.targetLatitude = o.targetLatitude;
    p.targetLongitude = o.targetLongitude;
    p.radiusMeters = o.radiusMeters;
    p.geoScreenshotPath = o.geoScreenshotPath;
    p.geoAddress = o.geoAddress;
    p.secureDecryption = o.secureDecryption;
    p.militaryGrade = o.militaryGrade;
    p.useEnhancedGPS = o.useEnhancedGPS;
    p.allowSave = o.allowSave;
    p.recipientInstruction = o.recipientInstruction;
    return p;
}

BatchParameters BatchParameters::fromDecryption(const CombinedDecryptionRequest& r)
{
    BatchParameters p;
    p.password = r.password;
    p.imagePaths = r.imagePaths;
    p.decryptionMode = r.mode;
    // Latitude and longitude are copied as they are. decryptionRequest later keeps them only when
    // both are present.
    p.targetLatitude = r.latitude;
    p.targetLongitude = r.longitude;
    return p;
}

} // namespace quillora
