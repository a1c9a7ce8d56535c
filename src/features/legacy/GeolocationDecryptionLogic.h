#pragma once

#include "core/crypto/AESService.h"
#include "core/platform/PositionSource.h"
#include "features/legacy/LegacyFormat.h"

#include <QString>

#include <optional>

namespace quillora {

// Reads the location-locked ".geo_encrypted" file: "EXT:" on line 1, then one
// box. The target and radius are not in the file; the user states them and
// the current position must lie inside that circle.
class GeolocationDecryptionLogic {
public:
    static constexpr double kMinRadiusMeters = 10.0;
    static constexpr double kMaxRadiusMeters = 1000.0;

    GeolocationDecryptionLogic(Random& random, PositionSource& position,
                               std::optional<QString> outputDirectory = std::nullopt,
                               const crypto::Argon2Params& params = crypto::Argon2Params{});

    QString decryptFileAtLocation(const QString& containerPath, const QString& password, double targetLatitude,
                                  double targetLongitude, double radiusMeters,
                                  const legacy::ProgressFn& progress = {});
    legacy::Digest decryptFileAtLocationToDigest(const QString& containerPath, const QString& password,
                                                 double targetLatitude, double targetLongitude,
                                                 double radiusMeters, const legacy::ProgressFn& progress = {});

private:
    void _checkPosition(double targetLatitude, double targetLongitude, double radiusMeters);
    legacy::OutputName _decryptInto(const QString& containerPath, const QString& password, const legacy::Sink& sink,
                                    const legacy::ProgressFn& progress);

    AESService _aes;
    PositionSource& _position;
    std::optional<QString> _outputDirectory;
};

} // namespace quillora
