#include "features/capsule/CapsuleFileCodec.h"

#include "core/codec/Base64.h"
#include "core/codec/DoubleText.h"
#include "core/codec/FileRead.h"
#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/text/MojibakeRepair.h"
#include "core/trust/GeoDistance.h"
#include "features/capsule/CapsuleImageFingerprint.h"
#include "features/combined/ContentKeyEnvelopes.h"

#include <QFile>
#include <QScopeGuard>

#include <bit>
#include <cmath>
#include <cstring>

namespace quillora {
namespace {

using codec::Json;

constexpr qsizetype kMagicLength = 7;
constexpr qsizetype kBoxOverhead = crypto::kNonceLength + crypto::kMacLength;
constexpr char kVisualMode[] = "visual_v1";

[[noreturn]] void fail(const char* key)
{
    throw LocalizedError(QString::fromLatin1(key));
}

[[noreturn]] void failField(const QString& field)
{
    throw LocalizedError(QStringLiteral("capsule_envelope_field_invalid"), {{QStringLiteral("field"), field}});
}

void putBe(char* out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = char(value & 0xFF);
        value >>= 8;
    }
}

quint64 getBe(const char* in, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | uchar(in[i]);
    return value;
}

QString isoUtc(const codec::IsoTime& time)
{
    return time.toUtc().toIsoString();
}

// The header line: everything before the first line feed, which must not be
// the first byte and must start with the magic. Returns the JSON text after
// the magic, trimmed, and the offset of the body.
std::optional<std::pair<QByteArray, qsizetype>> splitHeaderLine(QByteArrayView bytes)
{
    const qsizetype lf = bytes.indexOf('\n');
    if (lf <= 0 || lf < kMagicLength || bytes.first(kMagicLength) != QByteArrayView(capsule::kMagic))
        return std::nullopt;
    return std::pair{bytes.sliced(kMagicLength, lf - kMagicLength).trimmed().toByteArray(), lf + 1};
}

std::string_view jsonText(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// A member that must be strict base64 of exactly `length` bytes (any length when 0).
QByteArray fixedField(const Json& envelope, const char* envelopeName, const char* field, qsizetype length)
{
    const QString name = QString::fromLatin1(envelopeName) + u'.' + QString::fromLatin1(field);
    const auto it = envelope.find(field);
    if (it == envelope.end() || !it->is_string())
        failField(name);
    const auto bytes = codec::base64DecodeStrict(QByteArrayView(it->get_ref<const std::string&>()));
    if (!bytes || (length > 0 && bytes->size() != length) || (length == 0 && bytes->isEmpty()))
        failField(name);
    return *bytes;
}

std::optional<codec::IsoTime> timeMember(const Json& object, const char* key)
{
    const auto text = codec::optString(object, key);
    return text ? codec::IsoTime::parse(*text) : std::nullopt;
}

void checkWrap(const Json& envelope, const char* name)
{
    if (!envelope.is_object())
        failField(QString::fromLatin1(name));
    fixedField(envelope, name, "nonce", crypto::kNonceLength);
    fixedField(envelope, name, "mac", crypto::kMacLength);
    fixedField(envelope, name, "cipherText", crypto::kKeyLength);
}

// Every known envelope is checked before any of it is used, so a damaged
// header is refused the same way whatever the inputs and the mode.
void checkEnvelopes(const Json& envelopes)
{
    if (const auto it = envelopes.find("password"); it != envelopes.end()) {
        checkWrap(*it, "password");
        fixedField(*it, "password", "salt", 0);
    }
    if (const auto it = envelopes.find("time"); it != envelopes.end()) {
        checkWrap(*it, "time");
        fixedField(*it, "time", "timeSalt", 0);
        if (!it->contains("notBefore"))
            fail("invalid_capsule_format");
        if (!timeMember(*it, "notBefore"))
            failField(QStringLiteral("time.notBefore"));
        if (it->contains("notAfter") && !(*it)["notAfter"].is_null() && !timeMember(*it, "notAfter"))
            failField(QStringLiteral("time.notAfter"));
        codec::optString(*it, "timeTrustMode");
    }
    if (const auto it = envelopes.find("image"); it != envelopes.end()) {
        checkWrap(*it, "image");
        fixedField(*it, "image", "imageSalt", 0);
        codec::optString(*it, "imageHashMode");
    }
    if (const auto it = envelopes.find("geolocation"); it != envelopes.end()) {
        checkWrap(*it, "geolocation");
        for (const char* key : {"targetLatitude", "targetLongitude", "radiusMeters"}) {
            const auto value = codec::optDecimal(*it, key);
            if (!value || !std::isfinite(*value))
                failField(QStringLiteral("geolocation.") + QString::fromLatin1(key));
        }
        const auto blobIt = it->find("encryptedGeoKey");
        const auto blob = blobIt != it->end() && blobIt->is_string()
                              ? codec::base64DecodeStrict(QByteArrayView(blobIt->get_ref<const std::string&>()))
                              : std::nullopt;
        if (blob && blob->size() < kBoxOverhead)
            fail("invalid_capsule_format");
        if (!blob || blob->size() != envelopes::kGeoKeyBlobLength)
            failField(QStringLiteral("geolocation.encryptedGeoKey"));
    }
}

// The content key from a wrap, or the condition's refusal; the condition key is wiped.
QByteArray unwrapOrRefuse(const AESService& aes, const Json& envelope, QByteArray& conditionKey, const char* refusal)
{
    crypto::WipeOnExit wipe(conditionKey);
    auto content = envelopes::unwrapContentKey(aes, envelope, conditionKey);
    if (!content)
        fail(refusal);
    return *content;
}

} // namespace

namespace capsule {

QByteArray visualConditionKey(const QString& mode, const QStringList& imagePaths, QByteArrayView salt)
{
    crypto::Hasher hasher(crypto::Hash::Sha512);
    const bool visual = mode == QLatin1String(kVisualMode);
    for (const QString& path : imagePaths.mid(0, kMaxImages)) {
        QByteArray bytes = codec::readWholeFile(path);
        hasher.update(visual ? imageFingerprint(bytes) : bytes);
    }
    hasher.update(salt);
    return hasher.finish().first(crypto::kKeyLength);
}

QString makeCapsuleId(Random& random, qint64 nowMillis)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    while (id.size() < 12) {
        const QByteArray draw = random.bytes(16);
        for (char c : draw) {
            const uchar b = uchar(c);
            if (b < 252 && id.size() < 12)  // 252 = 7 * 36: no bias
                id.append(QLatin1Char(kAlphabet[b % 36]));
        }
    }
    return id + u'_' + QString::number(nowMillis);
}

} // namespace capsule

CapsuleFileCodec::CapsuleFileCodec(CapsuleCodecServices services)
    : _services(std::move(services)), _aes(std::make_unique<AESService>(_services.random, _services.argon2))
{
}

CapsuleFileCodec::~CapsuleFileCodec() = default;

QByteArray CapsuleFileCodec::buildEncryptedFileBytes(const QList<CapsuleAttachment>& attachments, const QString& id,
                                                     const QString& title, const codec::IsoTime& createdAt,
                                                     const QString& message, const CapsuleProtection& protection,
                                                     const QString& recipientInstruction, bool showUnlockTimer,
                                                     const CapsuleVisualIdentity& visualIdentity) const
{
    if (!protection.hasAnyCondition())
        fail("capsule_no_conditions");
    if (attachments.size() > capsule::kMaxAttachmentCount)
        fail("capsule_too_many_attachments");

    // Payload JSON and the sizes of the entries that follow it.
    QList<QByteArray> names;
    qsizetype entriesSize = 2;
    Json list = Json::array();
    for (const CapsuleAttachment& a : attachments) {
        QByteArray name = a.name.toUtf8();
        if (name.size() > capsule::kMaxNameBytes)
            fail("capsule_attachment_name_too_long");
        if (a.bytes.size() > capsule::kMaxAttachmentBytes)
            fail("capsule_too_large");
        Json entry = Json::object();
        entry["name"] = name.toStdString();
        entry["size"] = qint64(a.bytes.size());
        list.push_back(std::move(entry));
        entriesSize += 2 + name.size() + 4 + a.bytes.size();
        names.append(std::move(name));
    }
    const QString created = isoUtc(createdAt);
    Json payload = Json::object();
    payload["id"] = codec::toUtf8(id);
    payload["title"] = codec::toUtf8(title);
    payload["createdAt"] = codec::toUtf8(created);
    payload["message"] = codec::toUtf8(message);
    payload["attachmentsAccess"] = codec::toUtf8(capsuleAccessName(protection.attachmentsAccess));
    if (!recipientInstruction.trimmed().isEmpty())
        payload["recipientInstruction"] = codec::toUtf8(recipientInstruction);
    payload["visualType"] = codec::toUtf8(capsuleVisualTypeName(visualIdentity.visualType));
    payload["visualLabel"] = codec::toUtf8(visualIdentity.visualLabel);
    payload["visualCover"] = visualIdentity.visualCover ? Json(codec::toUtf8(codec::base64Encode(*visualIdentity.visualCover))) : Json(nullptr);
    payload["visualCoverName"] = visualIdentity.visualCoverName ? Json(codec::toUtf8(*visualIdentity.visualCoverName)) : Json(nullptr);
    payload["visualEmoji"] = codec::toUtf8(visualIdentity.visualEmoji);
    payload["attachments"] = std::move(list);
    const QByteArray payloadJson = codec::dumpCompactBytes(payload);
    if (quint64(payloadJson.size()) > 0xFFFFFFFFULL)
        fail("capsule_too_large");

    // The envelopes, each wrapping the same content key.
    QByteArray contentKey = crypto::randomBytes(_services.random, crypto::kKeyLength);
    crypto::WipeOnExit wipeContent(contentKey);
    Json envs = Json::object();
    const auto salt = [&] { return crypto::randomBytes(_services.random, envelopes::kSaltLength); };
    if (protection.usesPassword()) {
        const QByteArray s = salt();
        QByteArray key = envelopes::passwordKey(*_aes, protection.password->trimmed(), s);
        crypto::WipeOnExit wipe(key);
        Json e = envelopes::wrapContentKey(*_aes, contentKey, key);
        e["salt"] = codec::toUtf8(codec::base64Encode(s));
        envs["password"] = std::move(e);
    }
    if (protection.usesTime()) {
        TimeTrustProfile profile = TimeTrustProfile::strict;
        try {
            if (_services.timeTrustProfile)
                profile = _services.timeTrustProfile();
        } catch (...) {
            profile = TimeTrustProfile::strict;
        }
        const QByteArray s = salt();
        const codec::IsoTime start = protection.notBefore->toUtc();
        const std::optional<codec::IsoTime> end =
            protection.notAfter ? std::optional(protection.notAfter->toUtc()) : std::nullopt;
        QByteArray key = envelopes::timeKey(envelopes::timeText(start, end), s);
        crypto::WipeOnExit wipe(key);
        Json e = envelopes::wrapContentKey(*_aes, contentKey, key);
        e["timeSalt"] = codec::toUtf8(codec::base64Encode(s));
        e["notBefore"] = codec::toUtf8(start.toIsoString());
        e["timeTrustMode"] = profile == TimeTrustProfile::balanced ? "balanced" : "strict";
        if (end)
            e["notAfter"] = codec::toUtf8(end->toIsoString());
        envs["time"] = std::move(e);
    }
    if (protection.usesVisual()) {
        const QByteArray s = salt();
        QByteArray key = capsule::visualConditionKey(QString::fromLatin1(kVisualMode), protection.imagePaths, s);
        crypto::WipeOnExit wipe(key);
        Json e = envelopes::wrapContentKey(*_aes, contentKey, key);
        e["imageSalt"] = codec::toUtf8(codec::base64Encode(s));
        e["imageCount"] = std::to_string(std::min<qsizetype>(capsule::kMaxImages, protection.imagePaths.size()));
        e["imageHashMode"] = kVisualMode;
        envs["image"] = std::move(e);
    }
    if (protection.usesGeo()) {
        const double lat = envelopes::roundCoordinate(protection.target->latitude);
        const double lon = envelopes::roundCoordinate(protection.target->longitude);
        QByteArray geoKey = crypto::randomBytes(_services.random, crypto::kKeyLength);
        crypto::WipeOnExit wipe(geoKey);
        const QByteArray blob = envelopes::sealGeoKey(_services.random, geoKey, envelopes::positionKey(lat, lon));
        Json e = envelopes::wrapContentKey(*_aes, contentKey, geoKey);
        e["targetLatitude"] = codec::formatDouble(lat);
        e["targetLongitude"] = codec::formatDouble(lon);
        e["radiusMeters"] = codec::formatDouble(*protection.radiusMeters);
        e["encryptedGeoKey"] = codec::toUtf8(codec::base64Encode(blob));
        envs["geolocation"] = std::move(e);
    }

    Json header = Json::object();
    header["v"] = 2;
    header["suite"] = "aes-256-gcm";
    header["mode"] = codec::toUtf8(capsuleModeName(protection.mode));
    header["envelopes"] = std::move(envs);
    header["createdAt"] = codec::toUtf8(created);
    header["title"] = codec::toUtf8(title);
    header["showUnlockTimer"] = showUnlockTimer;
    header["wm"] = "Quillora";
    header["wmv"] = 1;
    const QByteArray headerJson = codec::dumpCompactBytes(header);

    // One allocation: the payload is laid down where its ciphertext goes and
    // encrypted in place.
    const qsizetype prefix = kMagicLength + 1 + headerJson.size() + 1;
    const qsizetype payloadSize = kMagicLength + 4 + payloadJson.size() + entriesSize;
    QByteArray file(prefix + kBoxOverhead + payloadSize, Qt::Uninitialized);
    char* out = file.data();
    std::memcpy(out, capsule::kMagic, kMagicLength);
    out[kMagicLength] = ' ';
    std::memcpy(out + kMagicLength + 1, headerJson.constData(), headerJson.size());
    out[prefix - 1] = '\n';
    char* nonceOut = out + prefix;
    char* macOut = nonceOut + crypto::kNonceLength;
    char* body = macOut + crypto::kMacLength;
    char* p = body;
    std::memcpy(p, capsule::kPayloadMagic, kMagicLength);
    p += kMagicLength;
    putBe(p, quint64(payloadJson.size()), 4);
    p += 4;
    std::memcpy(p, payloadJson.constData(), payloadJson.size());
    p += payloadJson.size();
    putBe(p, quint64(attachments.size()), 2);
    p += 2;
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        putBe(p, quint64(names[i].size()), 2);
        p += 2;
        std::memcpy(p, names[i].constData(), names[i].size());
        p += names[i].size();
        const QByteArray& data = attachments[i].bytes;
        putBe(p, quint64(data.size()), 4);
        p += 4;
        if (!data.isEmpty())
            std::memcpy(p, data.constData(), data.size());
        p += data.size();
    }
    const QByteArray nonce = crypto::randomBytes(_services.random, crypto::kNonceLength);
    std::memcpy(nonceOut, nonce.constData(), crypto::kNonceLength);
    try {
        crypto::aeadEncryptInto(crypto::Aead::Aes256Gcm, contentKey, nonce, QByteArrayView(body, payloadSize), {},
                                body, macOut);
    } catch (const LocalizedError& e) {
        crypto::wipe(file);
        throw LocalizedError(QStringLiteral("svc_aes_data_encryption_failed"), {{QStringLiteral("error"), e.message()}});
    }
    return file;
}

CapsuleOpenResult CapsuleFileCodec::openEncryptedFileBytes(QByteArray bytes, const CapsuleOpenInputs& inputs) const
{
    try {
        return _open(bytes, inputs);
    } catch (const LocalizedError&) {
        throw;
    } catch (const nlohmann::json::exception&) {
        fail("invalid_capsule_format");
    } catch (const std::invalid_argument&) {
        fail("invalid_capsule_format");
    }
}

CapsuleOpenResult CapsuleFileCodec::_open(QByteArray& bytes, const CapsuleOpenInputs& inputs) const
{
    const auto line = splitHeaderLine(bytes);
    if (!line)
        fail("invalid_capsule_format");
    const Json header = codec::parseJsonObject(jsonText(line->first));
    const qsizetype bodyOffset = line->second;

    if (header.contains("salt") && !header.contains("envelopes")) {
        // The older password-only form: the password exactly as given.
        const auto saltText = codec::optString(header, "salt");
        if (!saltText || !inputs.password || inputs.password->trimmed().isEmpty()
            || bytes.size() - bodyOffset < kBoxOverhead)
            fail("invalid_capsule_format");
        const auto salt = codec::base64DecodeStrict(*saltText);
        if (!salt || salt->isEmpty())
            failField(QStringLiteral("salt"));
        QByteArray key = envelopes::passwordKey(*_aes, *inputs.password, *salt);
        crypto::WipeOnExit wipe(key);
        return _decryptBody(bytes, bodyOffset, key, capsule_bits::kPassword, 0);
    }

    const auto modeText = header.contains("mode") && header["mode"].is_string()
                              ? QString::fromStdString(header["mode"].get<std::string>())
                              : QString();
    const bool andMode = capsuleModeFromName(modeText) == CapsuleDecryptionMode::and_;
    const auto envIt = header.find("envelopes");
    if (envIt == header.end() || !envIt->is_object() || envIt->empty())
        fail("invalid_capsule_format");
    const Json& envs = *envIt;
    checkEnvelopes(envs);

    int mask = 0;
    if (envs.contains("password"))
        mask |= capsule_bits::kPassword;
    if (envs.contains("time"))
        mask |= capsule_bits::kTime;
    if (envs.contains("geolocation"))
        mask |= capsule_bits::kGeo;
    if (envs.contains("image"))
        mask |= capsule_bits::kImages;
    const int bits = std::popcount(unsigned(mask));
    const int op = bits < 2 ? 0 : (andMode ? 1 : 2);

    QList<QByteArray> keys;
    const auto wipeKeys = qScopeGuard([&] {
        for (QByteArray& k : keys)
            crypto::wipe(k);
    });
    const auto attempt = [&](const char* name, auto opener) {
        const auto it = envs.find(name);
        if (it == envs.end())
            return;
        try {
            keys.append(opener(*it));
        } catch (const LocalizedError& e) {
            // Damage and platform failures (an unreadable image, a broken
            // field) end the opening in either mode; an unmet condition,
            // the trusted clock's refusals included, only in "and" mode.
            if (andMode || e.category() != ErrorCategory::Refused)
                throw;
        }
    };
    attempt("password", [&](const Json& e) { return _openPassword(e, inputs); });
    attempt("time", [&](const Json& e) { return _openTime(e); });
    attempt("image", [&](const Json& e) { return _openImage(e, inputs); });
    attempt("geolocation", [&](const Json& e) { return _openGeo(e, inputs); });

    if (keys.isEmpty())
        fail("capsule_no_conditions_met");
    if (andMode) {
        if (keys.size() < qsizetype(envs.size()))
            fail("capsule_all_conditions_required");
        for (const QByteArray& k : keys)
            if (!crypto::constantTimeEquals(k, keys.first()))
                fail("capsule_key_mismatch");
    }
    return _decryptBody(bytes, bodyOffset, keys.first(), mask, op);
}

QByteArray CapsuleFileCodec::_openPassword(const Json& envelope, const CapsuleOpenInputs& inputs) const
{
    if (!inputs.password || inputs.password->trimmed().isEmpty())
        fail("capsule_password_required");
    const QByteArray salt = fixedField(envelope, "password", "salt", 0);
    QByteArray key = envelopes::passwordKey(*_aes, inputs.password->trimmed(), salt);
    return unwrapOrRefuse(*_aes, envelope, key, "capsule_password_invalid");
}

QByteArray CapsuleFileCodec::_openTime(const Json& envelope) const
{
    const codec::IsoTime start = timeMember(envelope, "notBefore")->toUtc();
    std::optional<codec::IsoTime> end;
    if (const auto e = timeMember(envelope, "notAfter"))
        end = e->toUtc();
    qint64 nowMicros = 0;
    const auto mode = codec::optString(envelope, "timeTrustMode");
    if (mode && !mode->isEmpty()) {
        const TimeTrustProfile profile = timeTrustProfileFromStorage(mode);
        const TrustedTimeResult result =
            _services.trustedTime.getTrustedNow(profile, profile == TimeTrustProfile::strict);
        if (!result.isTrusted || !result.reliableTimeUsed) {
            if (result.errorKey && !result.errorKey->isEmpty())
                throw result.toError();
            fail("capsule_time_not_met");
        }
        nowMicros = result.reliableTimeUsed->toMSecsSinceEpoch() * 1000;
    } else {
        nowMicros = _services.clock.nowMicros();
    }
    if (nowMicros < start.microsSinceEpoch() || (end && nowMicros > end->microsSinceEpoch()))
        fail("capsule_time_not_met");
    const QByteArray salt = fixedField(envelope, "time", "timeSalt", 0);
    QByteArray key = envelopes::timeKey(envelopes::timeText(start, end), salt);
    return unwrapOrRefuse(*_aes, envelope, key, "capsule_time_not_met");
}

QByteArray CapsuleFileCodec::_openImage(const Json& envelope, const CapsuleOpenInputs& inputs) const
{
    if (inputs.imagePaths.isEmpty())
        fail("capsule_images_required");
    const QString mode = codec::optString(envelope, "imageHashMode").value_or(QStringLiteral("raw_v0"));
    const QByteArray salt = fixedField(envelope, "image", "imageSalt", 0);
    QByteArray key = capsule::visualConditionKey(mode, inputs.imagePaths, salt);
    return unwrapOrRefuse(*_aes, envelope, key, "capsule_images_invalid");
}

QByteArray CapsuleFileCodec::_openGeo(const Json& envelope, const CapsuleOpenInputs& inputs) const
{
    const double targetLat = *codec::optDecimal(envelope, "targetLatitude");
    const double targetLon = *codec::optDecimal(envelope, "targetLongitude");
    const double radius = *codec::optDecimal(envelope, "radiusMeters");
    CapsuleGeoPoint here;
    if (inputs.location) {
        here = *inputs.location;
    } else {
        GeoTrustThresholds thresholds = geoTrustThresholds(GeoTrustProfile::strict);
        try {
            if (_services.geoThresholds)
                thresholds = _services.geoThresholds();
        } catch (...) {
        }
        PositionFix fix;
        try {
            fix = _services.position.getCurrentPosition(PositionAccuracy::high, 15000);
        } catch (const LocalizedError&) {
            fail("capsule_geo_not_met");
        }
        if (!isTrustedGeoPosition(fix, thresholds, _services.clock))
            fail("capsule_geo_not_met");
        here = {fix.latitude, fix.longitude};
    }
    const double distance = greatCircleDistanceMeters(here.latitude, here.longitude, targetLat, targetLon);
    if (!(distance <= radius))
        fail("capsule_geo_not_met");
    const QByteArray blob = fixedField(envelope, "geolocation", "encryptedGeoKey", envelopes::kGeoKeyBlobLength);
    auto geoKey = envelopes::openGeoKey(blob, envelopes::positionKey(targetLat, targetLon));
    if (!geoKey)
        fail("capsule_geo_not_met");
    return unwrapOrRefuse(*_aes, envelope, *geoKey, "capsule_geo_not_met");
}

CapsuleOpenResult CapsuleFileCodec::_decryptBody(QByteArray& bytes, qsizetype bodyOffset,
                                                 const QByteArray& contentKey, int mask, int op) const
{
    if (bytes.size() - bodyOffset < kBoxOverhead)
        fail("invalid_capsule_format");
    // Opened where it lies, and the largest attachment later takes the file's
    // buffer over: a capsule costs about its own size in memory, not twice.
    crypto::WipeOnExit wipeFile(bytes);
    char* const base = bytes.data();
    const qsizetype plainOffset = bodyOffset + kBoxOverhead;
    const qsizetype size = bytes.size() - plainOffset;
    const char* const data = base + plainOffset;
    try {
        crypto::aeadDecryptInto(crypto::Aead::Aes256Gcm, contentKey,
                                QByteArrayView(base + bodyOffset, crypto::kNonceLength), QByteArrayView(data, size),
                                QByteArrayView(base + bodyOffset + crypto::kNonceLength, crypto::kMacLength), {},
                                base + plainOffset);
    } catch (const LocalizedError& e) {
        throw LocalizedError(QStringLiteral("svc_aes_data_decryption_failed"), {{QStringLiteral("error"), e.message()}});
    }

    // Every length is checked against what is left before it is used.
    qsizetype pos = 0;
    const auto need = [&](qsizetype n) {
        if (n < 0 || size - pos < n)
            fail("invalid_capsule_payload");
    };
    need(kMagicLength);
    if (QByteArrayView(data, kMagicLength) != QByteArrayView(capsule::kPayloadMagic))
        fail("invalid_capsule_payload");
    pos += kMagicLength;
    need(4);
    const qsizetype jsonLength = qsizetype(getBe(data + pos, 4));
    pos += 4;
    need(jsonLength);
    const Json json = codec::parseJsonObject(std::string_view(data + pos, size_t(jsonLength)));
    pos += jsonLength;
    need(2);
    const int count = int(getBe(data + pos, 2));
    pos += 2;

    CapsuleOpenResult result;
    QList<std::pair<qsizetype, qsizetype>> spans;  // offset and length in `data`
    for (int i = 0; i < count; ++i) {
        need(2);
        const qsizetype nameLength = qsizetype(getBe(data + pos, 2));
        pos += 2;
        need(nameLength);
        CapsuleAttachment attachment;
        if (!MojibakeRepair::decodeUtf8Strict(QByteArray(data + pos, nameLength), attachment.name))
            fail("invalid_capsule_payload");
        pos += nameLength;
        need(4);
        const qsizetype dataLength = qsizetype(getBe(data + pos, 4));
        pos += 4;
        need(dataLength);
        spans.append({pos, dataLength});
        pos += dataLength;
        result.attachments.append(std::move(attachment));
    }
    qsizetype largest = -1;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        if (largest < 0 || spans[i].second > spans[largest].second)
            largest = i;
    }
    for (qsizetype i = 0; i < spans.size(); ++i) {
        if (i != largest)
            result.attachments[i].bytes = QByteArray(data + spans[i].first, spans[i].second);
    }

    const QString title = codec::optString(json, "title").value_or(QString());
    result.id = codec::optString(json, "id").value_or(QStringLiteral("unknown"));
    const auto created = timeMember(json, "createdAt");
    result.createdAt = (created ? *created : codec::IsoTime::fromMicros(0, true)).toLocal();
    result.message = codec::optString(json, "message").value_or(QString());
    result.attachmentsAccess = codec::optString(json, "attachmentsAccess") == QStringLiteral("inAppOnly")
                                   ? CapsuleAttachmentAccess::inAppOnly
                                   : CapsuleAttachmentAccess::allowSave;
    codec::optString(json, "recipientInstruction");  // must be text when present
    result.visualType = capsuleVisualTypeFromName(codec::optString(json, "visualType").value_or(QString()));
    result.visualLabel = codec::optString(json, "visualLabel").value_or(title);
    if (const auto cover = codec::optString(json, "visualCover"); cover && !cover->isEmpty())
        result.visualCover = codec::base64DecodeStrict(*cover);
    result.visualCoverName = codec::optString(json, "visualCoverName");
    result.visualEmoji = codec::optString(json, "visualEmoji").value_or(QString());
    result.policyMask = mask;
    result.policyOp = op;
    if (largest >= 0) {
        // Everything else has been copied out; slide the largest to the front
        // and clear what follows it before the buffer changes hands.
        const auto [offset, length] = spans[largest];
        std::memmove(base, data + offset, size_t(length));
        std::memset(base + length, 0, size_t(bytes.size() - length));
        bytes.truncate(length);
        result.attachments[largest].bytes = std::move(bytes);
    }
    return result;
}

std::optional<CapsulePublicHeader> CapsuleFileCodec::readPublicHeader(QByteArrayView bytes)
{
    const auto line = splitHeaderLine(bytes);
    if (!line)
        return std::nullopt;
    Json header;
    try {
        header = codec::parseJsonObject(jsonText(line->first));
    } catch (...) {
        return std::nullopt;
    }
    CapsulePublicHeader out;
    try {
        out.createdAt = timeMember(header, "createdAt");
    } catch (...) {
    }
    if (const auto it = header.find("title"); it != header.end() && it->is_string()) {
        const QString title = QString::fromStdString(it->get<std::string>()).trimmed();
        if (!title.isEmpty())
            out.title = title;
    }
    const auto timer = header.find("showUnlockTimer");
    out.showUnlockTimer = timer != header.end() && timer->is_boolean() && timer->get<bool>();
    const auto mode = header.find("mode");
    out.mode = capsuleModeFromName(mode != header.end() && mode->is_string() ? QString::fromStdString(mode->get<std::string>())
                                                                            : QString());
    if (header.contains("salt") && !header.contains("envelopes"))
        out.hasPassword = true;
    const auto envs = header.find("envelopes");
    if (envs != header.end() && envs->is_object()) {
        out.hasPassword = envs->contains("password");
        out.hasTime = envs->contains("time");
        out.hasGeo = envs->contains("geolocation");
        out.hasImage = envs->contains("image");
        try {
            if (out.hasTime && (*envs)["time"].is_object()) {
                out.notBefore = timeMember((*envs)["time"], "notBefore");
                out.notAfter = timeMember((*envs)["time"], "notAfter");
            }
            if (out.hasGeo && (*envs)["geolocation"].is_object()) {
                const Json& geo = (*envs)["geolocation"];
                out.targetLatitude = codec::optDecimal(geo, "targetLatitude");
                out.targetLongitude = codec::optDecimal(geo, "targetLongitude");
                out.radiusMeters = codec::optDecimal(geo, "radiusMeters");
            }
        } catch (...) {
            out.notBefore.reset();
            out.notAfter.reset();
            out.targetLatitude.reset();
            out.targetLongitude.reset();
            out.radiusMeters.reset();
        }
    }
    return out;
}

} // namespace quillora
