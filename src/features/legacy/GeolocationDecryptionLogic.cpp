/*
 * Decrypts legacy geolocation containers only when the device is within a radius of a target
 * point. Both public methods run _checkPosition first, so a refusal comes before the container is
 * read or the password is tried. _decryptInto then reads and parses the file and opens its single
 * box into a sink. The caller's helper decides whether that sink writes a file or computes a
 * digest. Errors here are thrown as they are, without a shared wrapping key.
 */
#include "features/legacy/GeolocationDecryptionLogic.h"

#include "core/codec/DoubleText.h"
#include "core/text/LocalizedError.h"
#include "core/trust/GeoDistance.h"

#include <cmath>

namespace quillora {

using namespace legacy;

GeolocationDecryptionLogic::GeolocationDecryptionLogic(Random& random, PositionSource& position,
                                                       std::optional<QString> outputDirectory,
                                                       const crypto::Argon2Params& params)
    : _aes(random, params), _position(position), _outputDirectory(std::move(outputDirectory))
{
}

void GeolocationDecryptionLogic::_checkPosition(double targetLatitude, double targetLongitude, double radiusMeters)
{
    // The negated form also rejects a NaN radius, because every comparison with NaN is false. The
    // bounds are inclusive.
    if (!(radiusMeters >= kMinRadiusMeters && radiusMeters <= kMaxRadiusMeters))
        throw LocalizedError::usage(QStringLiteral("svc_feat_geo_radius_out_of_range"));
    const PositionFix fix = _position.getCurrentPosition(PositionAccuracy::high, std::nullopt);
    // A fix that is not finite counts as a missing location, an io error, not as a refusal.
    if (!std::isfinite(fix.latitude) || !std::isfinite(fix.longitude))
        throw LocalizedError::io(QStringLiteral("svc_location_unavailable"));
    // Example: with a distance of 120 m and a radius of 100 m, the check fails and the refusal
    // carries the device's current latitude and longitude as text.
    const double distance = greatCircleDistanceMeters(targetLatitude, targetLongitude, fix.latitude, fix.longitude);
    // Written so that a target that is not a number never counts as inside.
    if (!(distance <= radiusMeters))
        throw LocalizedError::refused(QStringLiteral("svc_feat_geo_current_location_outside_radius"),
                                      {{QStringLiteral("lat"), codec::formatDoubleText(fix.latitude)},
                                       {QStringLiteral("lon"), codec::formatDoubleText(fix.longitude)}});
}

OutputName GeolocationDecryptionLogic::_decryptInto(const QString& containerPath, const QString& password,
                                                    const Sink& sink, const ProgressFn& progress)
{
    QByteArray file = readWholeFile(containerPath);
    const Parsed parsed = parseGeo(file);
    const QByteArrayView body = QByteArrayView(file).sliced(parsed.bodyOffset);
    // The body length is checked right after parsing, before the first progress report and before
    // any key derivation.
    if (body.size() < kBoxOverhead)
        throw LocalizedError::damaged(QStringLiteral("svc_feat_file_invalid_encrypted_data_length"));
    if (progress)
        progress(0.1);
    openBox(_aes, password, parsed.salt, file, parsed.bodyOffset, Kind::geoEncrypted, sink, progress);
    return outputNameFor(containerPath, parsed.extension, Kind::geoEncrypted);
}

QString GeolocationDecryptionLogic::decryptFileAtLocation(const QString& containerPath, const QString& password,
                                                          double targetLatitude, double targetLongitude,
                                                          double radiusMeters, const ProgressFn& progress)
{
    // The location gate comes first, so an outside position fails without touching the container.
    _checkPosition(targetLatitude, targetLongitude, radiusMeters);
    return decryptToFile(containerPath, _outputDirectory, _aes.random(),
                         [&](const Sink& sink) { return _decryptInto(containerPath, password, sink, progress); });
}

Digest GeolocationDecryptionLogic::decryptFileAtLocationToDigest(const QString& containerPath,
                                                                 const QString& password, double targetLatitude,
                                                                 double targetLongitude, double radiusMeters,
                                                                 const ProgressFn& progress)
{
    _checkPosition(targetLatitude, targetLongitude, radiusMeters);
    // This uses the same check and the same reader as the file variant, but the plaintext goes to
    // a digest instead of a file.
    return decryptToDigest([&](const Sink& sink) { return _decryptInto(containerPath, password, sink, progress); });
}

} // namespace quillora
