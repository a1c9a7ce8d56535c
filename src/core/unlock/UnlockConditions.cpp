/*
 * Implements the four unlock conditions and the all/any rule that combines them. Each condition
 * reads its envelope leniently and derives an envelope key from what the person offered: a
 * password, images, a position or the current time. It then hands that key to unwrap, which
 * returns the content key or a refusal and wipes the envelope key. A condition answers with an
 * Outcome (opened, notMet or notTried) or throws when the envelope or an offered image is damaged.
 * openContentKey walks the conditions in order, collects the opened keys and, in "all", demands
 * one key per envelope member and that all the keys are equal.
 */
#include "core/unlock/UnlockConditions.h"

#include "core/codec/Base64.h"
#include "core/codec/IsoTime.h"
#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/trust/GeoDistance.h"
#include "core/trust/ProfileText.h"
#include "core/unlock/ContentKeyEnvelopes.h"
#include "core/unlock/ImageFingerprint.h"

#include <QScopeGuard>

namespace quillora::unlock {
namespace {

// Envelope members are read leniently here: a member of the wrong type counts
// as absent. Formats that refuse such envelopes check them before opening.
std::optional<QString> text(const codec::Json& object, const char* key)
{
    // Any exception from optString reads as absent, not only a type mismatch.
    try {
        return codec::optString(object, key);
    } catch (...) {
        return std::nullopt;
    }
}

QString textOr(const codec::Json& object, const char* key, const QString& fallback)
{
    return text(object, key).value_or(fallback);
}

// An absent, mistyped or empty member gives nullopt before any decoding is tried.
std::optional<QByteArray> base64Member(const codec::Json& object, const char* key)
{
    const QString value = textOr(object, key, QString());
    if (value.isEmpty())
        return std::nullopt;
    return codec::base64DecodeStrict(value);
}

Outcome refuse(const char* key, L10nParams params = {})
{
    return Outcome::notMet(LocalizedError::refused(QString::fromLatin1(key), std::move(params)));
}

// A throw rather than an Outcome, so openContentKey cannot pass over it in "any".
[[noreturn]] void damaged(const char* key, L10nParams params = {})
{
    throw LocalizedError::damaged(QString::fromLatin1(key), std::move(params));
}

// The content key out of the wrap, or `wrongKey`; the envelope key is wiped.
Outcome unwrap(const AESService& aes, const codec::Json& envelope, QByteArray& envelopeKey, const char* wrongKey)
{
    // The envelope key is wiped on every return path, the refusal included.
    crypto::WipeOnExit wipe(envelopeKey);
    auto key = envelopes::unwrapContentKey(aes, envelope, envelopeKey);
    if (!key)
        return refuse(wrongKey);
    return Outcome::opened(std::move(*key));
}

QByteArray indexedImageKey(const codec::Json& envelope, const QStringList& offered)
{
    // An absent member counts as "3" images and version "1.0".
    const QString countText = textOr(envelope, "imageCount", QStringLiteral("3"));
    const QString version = textOr(envelope, "visualPasswordVersion", QStringLiteral("1.0"));
    bool countOk = false;
    const int expected = countText.trimmed().toInt(&countOk);
    // Images beyond kMaxImages are dropped before the count check. " 2 " trims to 2 and matches
    // two offered images, while a count of "two" fails toInt and reports the stored text as
    // expected.
    const QStringList taken = offered.mid(0, envelopes::kMaxImages);
    if (!countOk || expected != taken.size())
        // Ends the opening in either mode, yet it is the person's choice of
        // images that is wrong, not the file.
        throw LocalizedError::refused(
            QStringLiteral("error_image_count_mismatch"),
            {{QStringLiteral("expected"), countText}, {QStringLiteral("actual"), QString::number(taken.size())}});
    // Only the exact text "1.0" skips the size and format checks.
    const bool checked = version != QLatin1String("1.0");
    QList<qint64> sizes;
    // Every image is probed before any is added, so an unreadable image ends the opening before
    // the builder sees anything.
    for (const QString& path : taken) {
        const auto image = envelopes::ImageKeyBuilder::probe(path);
        if (!image)
            damaged("error_image_invalid");
        if (checked
            && (image->size < envelopes::kMinImageSize || image->size > envelopes::kMaxImageSize
                || image->format.isEmpty()))
            damaged("error_image_invalid");
        sizes << image->size;
    }
    envelopes::ImageKeyBuilder builder;
    // The position i goes into the key, so offering the same images in another order gives another
    // key.
    for (int i = 0; i < taken.size(); ++i) {
        if (builder.add(i, taken[i], sizes[i], checked) != envelopes::ImageKeyBuilder::Failure::none)
            damaged("error_image_invalid");
    }
    QByteArray salt;
    // Only version "3.0" salts the key; a missing or undecodable salt there falls back to an empty
    // one.
    if (version == QLatin1String("3.0"))
        salt = base64Member(envelope, "imageSalt").value_or(QByteArray());
    return builder.finish(salt);
}

} // namespace

Outcome Outcome::opened(QByteArray contentKey)
{
    Outcome o;
    o._state = State::opened;
    o._key = std::move(contentKey);
    return o;
}

Outcome Outcome::notMet(LocalizedError refusal)
{
    Outcome o;
    o._state = State::notMet;
    o._refusal = std::move(refusal);
    return o;
}

// The default Outcome is already notTried.
Outcome Outcome::notTried()
{
    return Outcome();
}

// ---- password -------------------------------------------------------------------

Outcome PasswordCondition::open(const codec::Json& envelope, const Offer& offer, DecryptionMode) const
{
    std::optional<QString> password = offer.password;
    // Trimming comes before the empty check, so an all-blank password counts as missing when the
    // rules trim.
    if (password && _rules.trimmed)
        password = password->trimmed();
    if (!password || password->isEmpty())
        return refuse(_rules.requiredKey);
    // The length is counted in UTF-16 code units, as QString::size counts.
    if (_rules.minLength > 0 && password->size() < _rules.minLength)
        return refuse(_rules.tooShortKey);
    const auto salt = base64Member(envelope, "salt");
    // A missing salt is reported as a wrong password, not as damage.
    if (!salt || salt->isEmpty())
        return refuse(_rules.wrongKey);
    QByteArray envelopeKey = envelopes::passwordKey(_aes, *password, *salt);
    return unwrap(_aes, envelope, envelopeKey, _rules.wrongKey);
}

// ---- images ---------------------------------------------------------------------

Outcome ImagesCondition::open(const codec::Json& envelope, const Offer& offer, DecryptionMode) const
{
    if (offer.imagePaths.isEmpty())
        return _rules.requiredKey ? refuse(_rules.requiredKey) : Outcome::notTried();
    QByteArray envelopeKey;
    if (_rules.scheme == ImageKeyScheme::indexedBytes) {
        envelopeKey = indexedImageKey(envelope, offer.imagePaths);
    } else {
        // Without "imageHashMode" the raw bytes are hashed, since only "visual_v1" selects
        // fingerprints.
        const QString mode = textOr(envelope, "imageHashMode", QString::fromLatin1(envelopes::kRawHashMode));
        const QByteArray salt = base64Member(envelope, "imageSalt").value_or(QByteArray());
        // Can throw "svc_io_read_failed" for an unreadable file, which ends the opening in either
        // mode.
        envelopeKey = envelopes::visualConditionKey(mode, offer.imagePaths, salt);
    }
    return unwrap(_aes, envelope, envelopeKey, _rules.wrongKey);
}

// ---- place ----------------------------------------------------------------------

std::variant<GeoPoint, Outcome> PlaceCondition::_here(const codec::Json& envelope, const Offer& offer,
                                                      DecryptionMode mode) const
{
    // An offered position skips measurement and every trust check.
    if (offer.position)
        return *offer.position;
    constexpr int kFixTimeLimitMs = 15000;
    if (_rules.measure == PlaceRules::Measure::trustThresholds) {
        const GeoTrustThresholds thresholds = _services.readGeoThresholds();
        PositionFix fix;
        try {
            // Failing to get a fix and getting an untrusted fix give the same refusal.
            fix = _services.position.getCurrentPosition(PositionAccuracy::high, kFixTimeLimitMs);
        } catch (const LocalizedError&) {
            return refuse(_rules.notMetKey);
        }
        if (!isTrustedGeoPosition(fix, thresholds, _services.clock))
            return refuse(_rules.notMetKey);
        return GeoPoint{fix.latitude, fix.longitude};
    }
    // Only the exact text "true" turns on the enhanced check.
    if (textOr(envelope, "useEnhancedGPS", QString()) == QLatin1String("true")) {
        try {
            const PositionFix fix = _services.position.getCurrentPosition(PositionAccuracy::high, kFixTimeLimitMs);
            const LocationInfo info = EnhancedGeoService(_services.clock).getEnhancedLocationInfo(fix);
            // A score of 69 fails, and so does a fix flagged as mocked by either source. Any
            // std::exception on this path is swallowed.
            if (info.qualityScore >= 70 && !info.isMocked && !fix.isMocked)
                return GeoPoint{fix.latitude, fix.longitude};
        } catch (const std::exception&) {
        }
        // A poor fix is enough for "any", never for "all".
        if (mode == DecryptionMode::and_)
            return refuse("error_location");
    }
    // Reached in "any" after a failed enhanced check, so a second fix is taken at medium accuracy.
    // Only LocalizedError becomes notMet; other exceptions propagate.
    try {
        const PositionFix fix = _services.position.getCurrentPosition(PositionAccuracy::medium, kFixTimeLimitMs);
        return GeoPoint{fix.latitude, fix.longitude};
    } catch (const LocalizedError& error) {
        return Outcome::notMet(error);
    }
}

Outcome PlaceCondition::open(const codec::Json& envelope, const Offer& offer, DecryptionMode mode) const
{
    const auto targetLat = codec::optDecimal(envelope, "targetLatitude");
    const auto targetLon = codec::optDecimal(envelope, "targetLongitude");
    const auto radius = codec::optDecimal(envelope, "radiusMeters");
    // Any of the three members missing is damage, ending the opening in either mode.
    if (!targetLat || !targetLon || !radius)
        damaged(_rules.damagedKey);

    auto located = _here(envelope, offer, mode);
    if (auto* outcome = std::get_if<Outcome>(&located))
        return std::move(*outcome);
    const GeoPoint here = std::get<GeoPoint>(located);

    const bool within = _rules.distance == PlaceRules::Distance::geodesic
        ? isWithinGeodesicRadius(here.latitude, here.longitude, *targetLat, *targetLon, *radius)
        : greatCircleDistanceMeters(here.latitude, here.longitude, *targetLat, *targetLon) <= *radius;
    if (!within)
        return refuse(_rules.notMetKey);

    // Without legacyKeys every envelope takes the stored-key path. With legacyKeys it needs both
    // "geoKeyVersion" "2.0" and an "encryptedGeoKey" member.
    const bool storedKey = !_rules.legacyKeys
        || (textOr(envelope, "geoKeyVersion", QString()) == QLatin1String("2.0") && envelope.contains("encryptedGeoKey"));
    if (!storedKey) {
        // The legacy key comes from the measured position, not the target, and a failed unwrap is
        // refused with legacyWrongKey.
        QByteArray legacyKey = envelopes::legacyPositionKey(here.latitude, here.longitude);
        return unwrap(_aes, envelope, legacyKey, _rules.legacyWrongKey);
    }
    // The geographic key is sealed under a key of the stored target: whoever
    // holds the file can rebuild it, so the radius above is the real check.
    QByteArray positionKey = envelopes::positionKey(*targetLat, *targetLon);
    crypto::WipeOnExit wipePosition(positionKey);
    const auto blob = base64Member(envelope, "encryptedGeoKey");
    // A missing or undecodable blob and a blob that does not open are both refused with notMetKey.
    auto geoKey = blob ? envelopes::openGeoKey(*blob, positionKey) : std::nullopt;
    if (!geoKey)
        return refuse(_rules.notMetKey);
    return unwrap(_aes, envelope, *geoKey, _rules.notMetKey);
}

// ---- time -----------------------------------------------------------------------

LocalizedError trustedTimeRefusal(const TrustedTimeResult& result, const char* fallbackKey)
{
    // Matches only when errorKey is present and equals this text.
    if (result.errorKey == QLatin1String("time_policy_low_reliability"))
        return LocalizedError::refused(*result.errorKey,
                                       {{QStringLiteral("score"), QString::number(result.timeReliabilityScore)}});
    if (!result.errorKey || result.errorKey->isEmpty())
        return LocalizedError::refused(QString::fromLatin1(fallbackKey));
    return result.toError();
}

TimeTrustProfile envelopeTimeProfile(const std::optional<QString>& stored)
{
    if (!stored || stored->trimmed().isEmpty())
        return TimeTrustProfile::balanced;
    return isBalancedProfileText(stored) ? TimeTrustProfile::balanced : TimeTrustProfile::strict;
}

Outcome TimeCondition::open(const codec::Json& envelope, const Offer&, DecryptionMode) const
{
    // An absent start parses to nothing, so the condition is refused further on.
    const QString startText = textOr(envelope, _rules.startMember, QString());
    const auto start = codec::IsoTime::parse(startText);
    const auto endText = text(envelope, _rules.endMember);
    // With a flag, an end counts only when the flag is "true" and the end member exists. An end
    // that is framed but does not parse leaves endMicros empty and so refuses.
    const bool framed = _rules.framedFlag
        ? textOr(envelope, _rules.framedFlag, QString()) == QLatin1String("true") && envelope.contains(_rules.endMember)
        : endText.has_value();
    std::optional<qint64> endMicros;
    QString endUtcText;
    if (framed) {
        if (const auto end = codec::IsoTime::parse(endText.value_or(QString()))) {
            endMicros = end->microsSinceEpoch();
            endUtcText = end->toUtc().toIsoString();
        }
    }

    const auto trustMode = text(envelope, "timeTrustMode");
    qint64 nowMicros = 0;
    // The local clock is used only in localWithoutMode and only when the mode is absent or empty.
    if (_rules.clock == TimeRules::ClockChoice::localWithoutMode && (!trustMode || trustMode->isEmpty())) {
        nowMicros = _services.clock.nowMicros();
    } else {
        const TimeTrustProfile profile = _rules.clock == TimeRules::ClockChoice::localWithoutMode
            ? timeTrustProfileFromStorage(trustMode)
            : envelopeTimeProfile(trustMode);
        const TrustedTimeResult trusted =
            _services.trustedTime.getTrustedNow(profile, profile == TimeTrustProfile::strict);
        if (!trusted.isTrusted || !trusted.reliableTimeUsed)
            return Outcome::notMet(trustedTimeRefusal(trusted, _rules.noReliableTimeKey));
        // The trusted time arrives in milliseconds, so it is compared at millisecond resolution
        // against microsecond bounds.
        nowMicros = trusted.reliableTimeUsed->toMSecsSinceEpoch() * 1000;
    }

    const bool inclusive = _rules.inclusiveBounds;
    // When now equals the start exactly, the exclusive rule refuses and the inclusive rule
    // accepts; the end works the same way.
    bool holds = start && (inclusive ? nowMicros >= start->microsSinceEpoch() : nowMicros > start->microsSinceEpoch());
    if (holds && framed)
        holds = endMicros && (inclusive ? nowMicros <= *endMicros : nowMicros < *endMicros);
    if (!holds)
        return refuse(_rules.notMetKey);

    QString keyText;
    if (_rules.keyTextAsStored)
        keyText = framed ? startText + u'|' + endText.value_or(QString()) : startText;
    else
        keyText = endMicros ? start->toUtc().toIsoString() + u'|' + endUtcText : start->toUtc().toIsoString();
    // A missing or undecodable "timeSalt" derives with an empty salt.
    QByteArray envelopeKey = envelopes::timeKey(keyText, base64Member(envelope, "timeSalt").value_or(QByteArray()));
    return unwrap(_aes, envelope, envelopeKey, _rules.notMetKey);
}

// ---- all / any --------------------------------------------------------------------

QByteArray openContentKey(const codec::Json& envelopes, std::span<const UnlockCondition* const> conditions,
                          const Offer& offer, const CombineRules& rules)
{
    const bool all = rules.mode == DecryptionMode::and_;
    QList<QByteArray> keys;
    // Wipes every collected key whenever the function leaves, including through a throw.
    const auto wipeKeys = qScopeGuard([&] {
        for (QByteArray& key : keys)
            crypto::wipe(key);
    });
    for (const UnlockCondition* condition : conditions) {
        // In "any" with the stop rule, conditions after the first opened one are never asked, so
        // their damage goes unseen.
        if (!all && rules.anyStopsAtFirstOpened && !keys.isEmpty())
            break;
        const auto it = envelopes.find(condition->envelopeName());
        // A condition whose envelope is absent is skipped and does not count against "all".
        if (it == envelopes.end())
            continue;
        Outcome outcome = condition->open(*it, offer, rules.mode);
        switch (outcome.state()) {
        case Outcome::State::opened:
            keys.append(std::move(outcome.contentKey()));
            break;
        case Outcome::State::notMet:
            if (all)
                throw outcome.refusal();
            break;
        case Outcome::State::notTried:
            break;
        }
    }
    if (keys.isEmpty())
        throw LocalizedError::refused(QStringLiteral("capsule_no_conditions_met"));
    if (all) {
        // For example, an envelopes object holding "password" and "time" with only "password"
        // opened gives 1 < 2, a refusal. A member no condition knows always causes this in "all".
        if (keys.size() < qsizetype(envelopes.size()))
            throw LocalizedError::refused(QStringLiteral("capsule_all_conditions_required"));
        for (const QByteArray& key : keys) {
            // Each key is compared with the first one, the first with itself included.
            if (!crypto::constantTimeEquals(key, keys.first()))
                throw LocalizedError::refused(QStringLiteral("capsule_key_mismatch"));
        }
    }
    return keys.first();
}

} // namespace quillora::unlock
