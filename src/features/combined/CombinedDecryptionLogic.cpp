#include "features/combined/CombinedDecryptionLogic.h"

#include "core/codec/Base64.h"
#include "core/codec/DoubleText.h"
#include "core/codec/FileRead.h"
#include "core/codec/IsoTime.h"
#include "core/compression/CompressionService.h"
#include "core/crypto/MilitaryAESService.h"
#include "core/crypto/MilitarySignatureService.h"
#include "core/integrity/FileFacts.h"
#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/text/ErrorLogger.h"
#include "core/text/LocalizedError.h"
#include "core/trust/GeoDistance.h"
#include "core/trust/GeoTrust.h"
#include "features/combined/CombinedFormat.h"
#include "features/combined/CombinedTimeCheck.h"
#include "features/combined/ContentKeyEnvelopes.h"
#include "features/simple/SimpleFormat.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <span>

namespace quillora {
namespace {

[[noreturn]] void fail(const char* key, L10nParams params = {})
{
    throw LocalizedError(QString::fromLatin1(key), std::move(params));
}

bool isAnd(const CombinedDecryptionRequest& r)
{
    return r.mode == DecryptionMode::and_;
}

// In `and` a failed condition ends the operation with its key; in `or` it
// only means this envelope did not open.
std::optional<QByteArray> notOpened(const CombinedDecryptionRequest& r, const char* key, L10nParams params = {})
{
    if (isAnd(r))
        fail(key, std::move(params));
    return std::nullopt;
}

QString stringOr(const codec::Json& object, const char* key, const QString& fallback)
{
    try {
        return codec::optString(object, key).value_or(fallback);
    } catch (...) {
        return fallback;
    }
}

bool boolOr(const codec::Json& object, const char* key, bool fallback)
{
    try {
        return codec::optBool(object, key).value_or(fallback);
    } catch (...) {
        return fallback;
    }
}

std::optional<QByteArray> base64Field(const codec::Json& object, const char* key)
{
    const QString text = stringOr(object, key, QString());
    if (text.isEmpty())
        return std::nullopt;
    return codec::base64DecodeStrict(text);
}

} // namespace

QString signatureVerdictName(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::notMilitary:
        return QStringLiteral("notMilitary");
    case SignatureVerdict::valid:
        return QStringLiteral("valid");
    case SignatureVerdict::invalid:
        return QStringLiteral("invalid");
    case SignatureVerdict::missing:
        break;
    }
    return QStringLiteral("missing");
}

struct CombinedDecryptionLogic::Collaborators {
    explicit Collaborators(const CombinedServices& s)
        : aes(s.random, s.argon2), military(s.random, s.argon2), signatures(s.random, s.clock), geo(s.clock)
    {
    }
    AESService aes;
    MilitaryAESService military;
    MilitarySignatureService signatures;
    EnhancedGeoService geo;
};

CombinedDecryptionLogic::CombinedDecryptionLogic(CombinedServices services)
    : _services(std::move(services)), _c(std::make_unique<Collaborators>(_services))
{
}

CombinedDecryptionLogic::~CombinedDecryptionLogic() = default;

DecryptedFileData CombinedDecryptionLogic::decryptFileCombined(const QString& path, const QStringList& imagePaths,
                                                               DecryptionMode mode,
                                                               const std::optional<QString>& password,
                                                               std::optional<double> latitude,
                                                               std::optional<double> longitude)
{
    CombinedDecryptionRequest request;
    request.imagePaths = imagePaths;
    request.mode = mode;
    request.password = password;
    request.latitude = latitude;
    request.longitude = longitude;
    return decryptFileCombined(path, request);
}

SignatureVerdict CombinedDecryptionLogic::_verifySignature(QByteArray& file, const combined::Parts& parts) const
{
    const codec::Json& header = parts.header;
    if (!boolOr(header, "militaryGrade", false))
        return SignatureVerdict::notMilitary;
    if (!header.contains("digitalSignature"))
        return SignatureVerdict::missing;
    try {
        const auto signature = base64Field(header, "digitalSignature");
        const auto publicKey = base64Field(header, "militaryPublicKey");
        if (!signature || !publicKey || publicKey->size() != crypto::kEd25519PublicKeyLength)
            return SignatureVerdict::invalid;
        MilitarySignature record;
        record.signature = *signature;
        record.publicKey = *publicKey;
        record.signerId = stringOr(header, "militaryId", QString());
        record.version = stringOr(header, "signatureVersion", QString());
        record.algorithm = stringOr(header, "signatureAlgorithm", QStringLiteral("Ed25519"));
        record.fingerprint = stringOr(header, "publicKeyFingerprint",
                                      MilitarySignatureService::calculateKeyFingerprint(*publicKey));
        const auto timestamp = codec::optInt(header, "signatureTimestamp");
        record.timestampMillis = timestamp.value_or(_services.clock.nowMillis());
        record.contextHash = base64Field(header, "signatureContextHash").value_or(QByteArray());

        // The signed bytes are the unsigned header followed by the payload.
        // The header is laid down right before the payload inside the file's
        // own buffer (the header text there is no longer needed), and the
        // signature service puts the context text in front of it, so the
        // payload is never copied. Only a header that does not fit (never one
        // this program wrote) costs a copy.
        const QByteArray signedHeader = combined::signedHeaderBytes(parts.headerBytes, header);
        const qsizetype payloadAt = parts.payload.constData() - file.constData();
        QByteArray copy;
        std::span<char> buffer(file.data(), std::size_t(file.size()));
        qsizetype at = payloadAt - signedHeader.size();
        if (at < 0) {
            const qsizetype room = signedHeader.size() + MilitarySignatureService::kContextRoom;
            copy.resize(room + parts.payload.size());
            std::memcpy(copy.data() + room, parts.payload.constData(), std::size_t(parts.payload.size()));
            buffer = std::span<char>(copy.data(), std::size_t(copy.size()));
            at = room - signedHeader.size();
        }
        std::memcpy(buffer.data() + at, signedHeader.constData(), std::size_t(signedHeader.size()));
        return _c->signatures.verifyMilitarySignature(buffer, at, record, {*publicKey}).isValid
            ? SignatureVerdict::valid
            : SignatureVerdict::invalid;
    } catch (...) {
        return SignatureVerdict::invalid;
    }
}

DecryptedFileData CombinedDecryptionLogic::decryptFileCombined(const QString& path,
                                                               const CombinedDecryptionRequest& request)
{
    const auto report = [&](double f) {
        if (request.onProgress)
            request.onProgress(f);
    };
    // The whole container is held in memory; 500 MiB is the ceiling.
    const auto facts = readFileFacts(path);
    if (!facts || !facts->isRegular)
        codec::throwReadFailed(path, QStringLiteral("not a regular file"));
    if (facts->size > combined::kMaxSourceSize)
        fail("error_file_too_large");
    QByteArray file;
    {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            codec::throwReadFailed(path, in.errorString());
        file.resize(facts->size);
        file.resize(codec::readUpTo(in, file.data(), facts->size));
    }
    report(0.1);

    const combined::Parts parts = combined::split(file);
    const codec::Json& header = parts.header;
    const auto envelopesIt = header.find("envelopes");
    if (envelopesIt == header.end() || !envelopesIt->is_object())
        fail("svc_codec_json_wrong_type", {{QStringLiteral("field"), QStringLiteral("envelopes")}});
    const codec::Json envelopes = *envelopesIt;
    const bool military = boolOr(header, "militaryGrade", false);

    // 1. Signature: a military file must carry one, valid and younger than 30 days.
    if (military) {
        const SignatureVerdict verdict = _verifySignature(file, parts);
        if (verdict != SignatureVerdict::valid)
            fail("error_signature_invalid");
    }
    report(0.2);

    // 2. Machine binding.
    std::optional<QByteArray> hwKey;
    if (boolOr(header, "hwProtectionUsed", false)) {
        _services.hardware.initialize();
        if (!_services.hardware.isHardwareAvailable())
            fail("error_hardware_key_unavailable");
        const auto protectedKey = base64Field(header, "hwProtectedKey");
        if (protectedKey)
            hwKey = _services.hardware.decryptWithHardware(*protectedKey, stringOr(header, "hwKeyName", QString()));
        if (!hwKey)
            fail("error_hardware_key_failed");
    }

    // 3. A standard payload shorter than one box fails before any key work.
    const QByteArrayView payload = parts.payload;
    if (!military && payload.size() < combined::kStandardMinPayload)
        fail("error_corrupted_file");

    // 4-7. Envelopes in their fixed order; `or` stops at the first that opens.
    QList<QByteArray> opened;
    const auto tryEnvelope = [&](const char* name, auto open) {
        if (!isAnd(request) && !opened.isEmpty())
            return;
        const auto it = envelopes.find(name);
        if (it == envelopes.end())
            return;
        if (auto key = (this->*open)(*it, request))
            opened << *key;
    };
    tryEnvelope("password", &CombinedDecryptionLogic::_openPassword);
    tryEnvelope("image", &CombinedDecryptionLogic::_openImages);
    tryEnvelope("geolocation", &CombinedDecryptionLogic::_openGeo);
    tryEnvelope("time", &CombinedDecryptionLogic::_openTime);
    report(0.5);

    // 8-9. The content key.
    if (opened.isEmpty())
        fail("capsule_no_conditions_met");
    if (isAnd(request)) {
        if (opened.size() < qsizetype(envelopes.size()))
            fail("capsule_all_conditions_required");
        for (const QByteArray& key : opened) {
            if (!crypto::constantTimeEquals(key, opened.first()))
                fail("capsule_key_mismatch");
        }
        if (hwKey && !crypto::constantTimeEquals(*hwKey, opened.first()))
            fail("capsule_key_mismatch");
    }
    QByteArray contentKey = hwKey ? *hwKey : opened.first();
    crypto::WipeOnExit wipeKey(contentKey);
    for (QByteArray& key : opened)
        crypto::wipe(key);

    // 10. The payload, decrypted where it lies in the file buffer; that
    // buffer, trimmed to the plaintext, then becomes the result, so the
    // container and its plaintext are never held side by side.
    const std::span<char> sealed(file.data() + (payload.constData() - file.constData()), std::size_t(payload.size()));
    const std::span<char> inPlace = military ? _c->military.decryptCascadeInPlace(sealed, contentKey)
                                             : _c->aes.decryptFlatInPlace(sealed, contentKey);
    const qsizetype plainAt = inPlace.data() - file.data();
    file.truncate(plainAt + qsizetype(inPlace.size()));
    file.remove(0, plainAt);
    QByteArray plain = std::move(file);
    report(0.8);

    // 11. Decompression, never beyond the recorded size (or 500 MiB).
    const QString algorithm = stringOr(header, "compressionAlgorithm", QStringLiteral("none"));
    qint64 originalSize = 0;
    try {
        originalSize = codec::optInt(header, "originalSize").value_or(0);
    } catch (...) {
        originalSize = 0;
    }
    if (boolOr(header, "compressionUsed", false) && algorithm.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        try {
            QByteArray inflated = CompressionService::decompressData(plain, algorithm, std::max<qint64>(originalSize, 0));
            crypto::wipe(plain);
            plain = std::move(inflated);
        } catch (const std::exception&) {
            crypto::wipe(plain);
            ErrorLogger::instance().logError(QStringLiteral("combined_decrypt_decompress"),
                                             QStringLiteral("algorithm=") + algorithm);
            fail("error_corrupted_file");
        }
        if (originalSize > 0 && plain.size() != originalSize) {
            crypto::wipe(plain);
            fail("error_corrupted_file");
        }
    }
    report(1.0);

    // 12. The record: names from the container, the extension from the header.
    QString name = QFileInfo(path).fileName();
    if (name.endsWith(QLatin1String(combined::kExtension)))
        name.chop(int(qstrlen(combined::kExtension)));
    const QString leftExtension = simple::sourceExtension(name);
    const QString base = name.left(name.size() - leftExtension.size());
    QString extension = stringOr(header, "originalExtension", QString());
    if (extension.isEmpty())
        extension = leftExtension;
    return DecryptedFileData::make(std::move(plain), extension, codec::safeFileName(base, QStringLiteral("decrypted")),
                                   boolOr(header, "secureDecryption", false),
                                   stringOr(header, "attachmentsAccess", QStringLiteral("allowSave"))
                                       != QLatin1String("inAppOnly"));
}

std::optional<QByteArray> CombinedDecryptionLogic::_openPassword(const codec::Json& envelope,
                                                                 const CombinedDecryptionRequest& request)
{
    if (!request.password || request.password->isEmpty())
        return notOpened(request, "error_password_required");
    if (request.password->size() < 8)
        return notOpened(request, "error_password_too_short");
    // Without a salt there is nothing to derive against: not opened.
    const auto salt = base64Field(envelope, "salt");
    std::optional<QByteArray> key;
    if (salt) {
        QByteArray envelopeKey = envelopes::passwordKey(_c->aes, *request.password, *salt);
        crypto::WipeOnExit wipe(envelopeKey);
        key = envelopes::unwrapContentKey(_c->aes, envelope, envelopeKey);
    }
    if (!key)
        return notOpened(request, "error_wrong_password");
    return key;
}

std::optional<QByteArray> CombinedDecryptionLogic::_openImages(const codec::Json& envelope,
                                                               const CombinedDecryptionRequest& request)
{
    if (request.imagePaths.isEmpty())
        return std::nullopt;
    const QString countText = stringOr(envelope, "imageCount", QStringLiteral("3"));
    const QString version = stringOr(envelope, "visualPasswordVersion", QStringLiteral("1.0"));
    bool countOk = false;
    const int expected = countText.trimmed().toInt(&countOk);
    const QStringList taken = request.imagePaths.mid(0, envelopes::kMaxImages);
    if (!countOk || expected != taken.size())
        fail("error_image_count_mismatch",
             {{QStringLiteral("expected"), countText}, {QStringLiteral("actual"), QString::number(taken.size())}});
    const bool checked = version != QLatin1String("1.0");
    QList<qint64> sizes;
    for (const QString& path : taken) {
        const auto image = envelopes::ImageKeyBuilder::probe(path);
        if (!image)
            fail("error_image_invalid");
        if (checked
            && (image->size < envelopes::kMinImageSize || image->size > envelopes::kMaxImageSize
                || image->format.isEmpty()))
            fail("error_image_invalid");
        sizes << image->size;
    }
    envelopes::ImageKeyBuilder builder;
    for (int i = 0; i < taken.size(); ++i) {
        if (builder.add(i, taken[i], sizes[i], checked) != envelopes::ImageKeyBuilder::Failure::none)
            fail("error_image_invalid");
    }
    QByteArray salt;
    if (version == QLatin1String("3.0"))
        salt = base64Field(envelope, "imageSalt").value_or(QByteArray());
    QByteArray envelopeKey = builder.finish(salt);
    crypto::WipeOnExit wipe(envelopeKey);
    auto key = envelopes::unwrapContentKey(_c->aes, envelope, envelopeKey);
    if (!key)
        return notOpened(request, "capsule_images_invalid");
    return key;
}

std::optional<QByteArray> CombinedDecryptionLogic::_openGeo(const codec::Json& envelope,
                                                            const CombinedDecryptionRequest& request)
{
    const auto targetLat = codec::optDecimal(envelope, "targetLatitude");
    const auto targetLon = codec::optDecimal(envelope, "targetLongitude");
    const auto radius = codec::optDecimal(envelope, "radiusMeters");
    if (!targetLat || !targetLon || !radius)
        fail("error_invalid_format");

    GeoPoint here;
    if (request.latitude && request.longitude) {
        here = {*request.latitude, *request.longitude};
    } else {
        bool located = false;
        if (stringOr(envelope, "useEnhancedGPS", QString()) == QLatin1String("true")) {
            try {
                const PositionFix fix = _services.position.getCurrentPosition(PositionAccuracy::high, 15000);
                const LocationInfo info = _c->geo.getEnhancedLocationInfo(fix);
                if (info.qualityScore >= 70 && !info.isMocked && !fix.isMocked) {
                    here = {fix.latitude, fix.longitude};
                    located = true;
                }
            } catch (const std::exception&) {
            }
            if (!located && isAnd(request))
                fail("error_location");
        }
        if (!located) {
            try {
                const PositionFix fix = _services.position.getCurrentPosition(PositionAccuracy::medium, 15000);
                here = {fix.latitude, fix.longitude};
            } catch (const LocalizedError&) {
                if (isAnd(request))
                    throw;
                return std::nullopt;
            }
        }
    }

    if (!isWithinGeodesicRadius(here.latitude, here.longitude, *targetLat, *targetLon, *radius))
        return notOpened(request, "capsule_geo_not_met");

    if (stringOr(envelope, "geoKeyVersion", QString()) == QLatin1String("2.0") && envelope.contains("encryptedGeoKey")) {
        std::optional<QByteArray> key;
        QByteArray positionKey = envelopes::positionKey(*targetLat, *targetLon);
        crypto::WipeOnExit wipePosition(positionKey);
        if (const auto blob = base64Field(envelope, "encryptedGeoKey")) {
            if (auto geoKey = envelopes::openGeoKey(*blob, positionKey)) {
                key = envelopes::unwrapContentKey(_c->aes, envelope, *geoKey);
                crypto::wipe(*geoKey);
            }
        }
        if (!key)
            return notOpened(request, "capsule_geo_not_met");
        return key;
    }
    QByteArray legacyKey = envelopes::legacyPositionKey(here.latitude, here.longitude);
    crypto::WipeOnExit wipeLegacy(legacyKey);
    auto key = envelopes::unwrapContentKey(_c->aes, envelope, legacyKey);
    if (!key)
        return notOpened(request, "error_geo_reencrypt_required");
    return key;
}

std::optional<QByteArray> CombinedDecryptionLogic::_openTime(const codec::Json& envelope,
                                                             const CombinedDecryptionRequest& request)
{
    const QString startText = stringOr(envelope, "scheduledTime", QString());
    const auto start = codec::IsoTime::parse(startText);
    const TimeTrustProfile profile = combined::envelopeTimeProfile(stringOr(envelope, "timeTrustMode", QString()));
    const TrustedTimeResult trusted =
        _services.trustedTime.getTrustedNow(profile, profile == TimeTrustProfile::strict);
    if (!trusted.isTrusted || !trusted.reliableTimeUsed) {
        if (isAnd(request))
            throw combined::trustedTimeError(trusted);
        return std::nullopt;
    }
    const qint64 now = trusted.reliableTimeUsed->toMSecsSinceEpoch() * 1000;
    const bool framed = stringOr(envelope, "hasTimeFrames", QString()) == QLatin1String("true")
        && envelope.contains("endTime");
    const QString endText = stringOr(envelope, "endTime", QString());
    bool holds = start && now > start->microsSinceEpoch();
    if (holds && framed) {
        const auto end = codec::IsoTime::parse(endText);
        holds = end && now < end->microsSinceEpoch();
    }
    if (!holds)
        return notOpened(request, "capsule_time_not_met");
    const QString text = framed ? startText + u'|' + endText : startText;
    QByteArray envelopeKey = envelopes::timeKey(text, base64Field(envelope, "timeSalt").value_or(QByteArray()));
    crypto::WipeOnExit wipe(envelopeKey);
    auto key = envelopes::unwrapContentKey(_c->aes, envelope, envelopeKey);
    if (!key)
        return notOpened(request, "capsule_time_not_met");
    return key;
}

} // namespace quillora
