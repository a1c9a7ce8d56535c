#pragma once

#include "core/codec/CompactJson.h"
#include "core/codec/IsoTime.h"
#include "core/unlock/UnlockServices.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

struct CombinedEncryptionOptions {
    bool allowSave = true;
    QStringList imagePaths;
    bool militaryGrade = false;
    std::optional<QString> password;
    std::optional<double> radiusMeters;
    QString recipientInstruction;
    std::optional<codec::IsoTime> scheduledTime;  // local time
    bool secureDecryption = false;
    std::optional<double> targetLatitude;
    std::optional<double> targetLongitude;
    std::optional<codec::IsoTime> endTime;        // only with scheduledTime
    QString geoAddress;
    QString geoScreenshotPath;
    UnlockProgressFn onProgress;
    bool useEnhancedGPS = false;
};

// Writes ".combined" containers: the file sealed once under a random content
// key, that key wrapped in one envelope per condition, the beacon in front.
// The container is assembled in memory and appears in the output folder only
// when it is complete; nothing is ever written beside the source.
class CombinedEncryptionLogic {
public:
    explicit CombinedEncryptionLogic(UnlockServices services);
    ~CombinedEncryptionLogic();

    // Returns the final path of the container.
    QString encryptFileCombined(const QString& filePath, const CombinedEncryptionOptions& options);

private:
    struct Collaborators;
    // The envelopes in the file's order (time, password, image, geolocation),
    // each wrapping `contentKey`.
    codec::Json _buildEnvelopes(const CombinedEncryptionOptions& options, QByteArrayView contentKey);
    codec::Json _timeEnvelope(const CombinedEncryptionOptions& options, QByteArrayView contentKey);
    codec::Json _imageEnvelope(const QStringList& imagePaths, QByteArrayView contentKey);
    codec::Json _geoEnvelope(const CombinedEncryptionOptions& options, QByteArrayView contentKey);

    UnlockServices _services;
    std::unique_ptr<Collaborators> _c;
};

} // namespace quillora
