/*
 * Connects the combined encryption logic to the re-encryption interface. Each encrypt call copies
 * the stored services, sets their output directory to the folder it is given, copies every
 * re-encryption parameter into a fresh options record, and runs the combined writer. Afterwards it
 * wipes the options' copy of the password.
 */
#include "features/reencryption/CombinedReencryptor.h"

#include "features/combined/CombinedEncryptionLogic.h"

namespace quillora {

CombinedReencryptor::CombinedReencryptor(UnlockServices services) : _services(std::move(services))
{
    // The written container must not schedule itself again.
    _services.scheduler = nullptr;
}

QString CombinedReencryptor::encrypt(const QString& source, const QString& outputDirectory,
                                     const ReencryptionParameters& p)
{
    // A copy for each call, so the shared services are never changed; only the output directory
    // differs.
    UnlockServices services = _services;
    services.outputDirectory = [outputDirectory] { return outputDirectory; };
    CombinedEncryptionOptions o;
    o.allowSave = p.allowSave;
    o.imagePaths = p.imagePaths;
    o.militaryGrade = p.militaryGrade;
    // The options hold their own copy of the password; it is wiped after the write.
    o.password = p.password;
    o.radiusMeters = p.radiusMeters;
    o.recipientInstruction = p.recipientInstruction;
    o.scheduledTime = p.scheduledTime;
    o.endTime = p.endTime;
    o.secureDecryption = p.secureDecryption;
    o.targetLatitude = p.targetLatitude;
    o.targetLongitude = p.targetLongitude;
    o.geoAddress = p.geoAddress;
    o.geoScreenshotPath = p.geoScreenshotPath;
    o.useEnhancedGPS = p.useEnhancedGPS;
    CombinedEncryptionLogic logic(services);
    const QString written = logic.encryptFileCombined(source, o);
    wipeSecretText(o.password);
    return written;
}

} // namespace quillora
