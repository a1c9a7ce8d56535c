#pragma once

// The four conditions that open a content key (password, images, place,
// time) and the all/any rule that combines them. The combined container and
// the capsule both open their envelopes here; where the two formats differ,
// the difference is a rule they pass in, never a branch on the format.

#include "core/codec/CompactJson.h"
#include "core/crypto/AESService.h"
#include "core/modes/EncryptionModes.h"
#include "core/text/LocalizedError.h"
#include "core/trust/GeoTrust.h"
#include "core/unlock/UnlockServices.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <variant>

namespace quillora::unlock {

// What the person opening a file offers.
struct Offer {
    std::optional<QString> password;
    QStringList imagePaths;
    // A position taken as it is (typed in, or proven by the geo relay);
    // absent: the place condition measures one.
    std::optional<GeoPoint> position;
};

// One condition's answer. Damage (a broken envelope the format does not
// tolerate, an offered image that cannot be read) is thrown instead and ends
// the opening in either mode.
class Outcome {
public:
    enum class State { opened, notMet, notTried };

    static Outcome opened(QByteArray contentKey);
    // "all" ends with the refusal; "any" passes over it.
    static Outcome notMet(LocalizedError refusal);
    // Passed over in both modes: nothing was offered for the condition.
    static Outcome notTried();

    State state() const { return _state; }
    QByteArray& contentKey() { return _key; }
    const LocalizedError& refusal() const { return *_refusal; }

private:
    State _state = State::notTried;
    QByteArray _key;
    std::optional<LocalizedError> _refusal;
};

class UnlockCondition {
public:
    virtual ~UnlockCondition() = default;
    // The member of "envelopes" this condition opens.
    virtual const char* envelopeName() const = 0;
    // Some conditions ask more of the platform in "all" (a position of high
    // quality) than in "any", hence the mode.
    virtual Outcome open(const codec::Json& envelope, const Offer& offer, DecryptionMode mode) const = 0;
};

// ---- password (E1) ------------------------------------------------------------

struct PasswordRules {
    // The capsule derives from the password without surrounding blanks; the
    // combined reader takes it as given (its screen trims).
    bool trimmed = false;
    // Shorter passwords are refused before any key derivation (0: none).
    int minLength = 0;
    const char* requiredKey = "error_password_required";
    const char* tooShortKey = "error_password_too_short";
    const char* wrongKey = "error_wrong_password";
};

// Argon2id of the password with the envelope's "salt"; an envelope without a
// usable salt cannot open.
class PasswordCondition final : public UnlockCondition {
public:
    PasswordCondition(const AESService& aes, PasswordRules rules) : _aes(aes), _rules(rules) {}
    const char* envelopeName() const override { return "password"; }
    Outcome open(const codec::Json& envelope, const Offer& offer, DecryptionMode mode) const override;

private:
    const AESService& _aes;
    PasswordRules _rules;
};

// ---- images (E2) --------------------------------------------------------------

enum class ImageKeyScheme {
    // The combined container: "imageCount" must match the offered images
    // ("error_image_count_mismatch"); per image its index, its size (all
    // versions but "1.0", which also skip the size and format checks) and its
    // bytes; "imageSalt" in version "3.0".
    indexedBytes,
    // The capsule: per image its fingerprint ("imageHashMode" "visual_v1") or
    // its raw bytes (any other mode), then "imageSalt".
    fingerprints,
};

struct ImageRules {
    ImageKeyScheme scheme = ImageKeyScheme::indexedBytes;
    // No images offered: this refusal, or (none) the condition is not tried.
    const char* requiredKey = nullptr;
    const char* wrongKey = "capsule_images_invalid";
};

class ImagesCondition final : public UnlockCondition {
public:
    ImagesCondition(const AESService& aes, ImageRules rules) : _aes(aes), _rules(rules) {}
    const char* envelopeName() const override { return "image"; }
    Outcome open(const codec::Json& envelope, const Offer& offer, DecryptionMode mode) const override;

private:
    const AESService& _aes;
    ImageRules _rules;
};

// ---- place (E3) ---------------------------------------------------------------

struct PlaceRules {
    // Geodesic (Vincenty on WGS-84, whole metres) or great-circle (haversine).
    enum class Distance { geodesic, greatCircle } distance = Distance::geodesic;
    // How a position the condition measures itself is judged:
    //  - asEnvelopeSays (combined): when the envelope's "useEnhancedGPS" is
    //    "true", a high-accuracy fix must score 70 and not be mocked, else
    //    "all" refuses with "error_location" and "any" takes a medium fix;
    //    otherwise a medium fix. A fix that cannot be had is refused with
    //    the platform's own error.
    //  - trustThresholds (capsule): a high-accuracy fix within the profile's
    //    accuracy and age limits, not mocked; any failure is `notMetKey`.
    enum class Measure { asEnvelopeSays, trustThresholds } measure = Measure::asEnvelopeSays;
    // Files written before the geographic key was stored ("geoKeyVersion"
    // other than "2.0"): the key is rebuilt from the current position.
    bool legacyKeys = false;
    const char* notMetKey = "capsule_geo_not_met";
    const char* legacyWrongKey = "error_geo_reencrypt_required";
    // Thrown when the target or the radius cannot be read.
    const char* damagedKey = "error_invalid_format";
};

class PlaceCondition final : public UnlockCondition {
public:
    PlaceCondition(const AESService& aes, const UnlockServices& services, PlaceRules rules)
        : _aes(aes), _services(services), _rules(rules)
    {
    }
    const char* envelopeName() const override { return "geolocation"; }
    Outcome open(const codec::Json& envelope, const Offer& offer, DecryptionMode mode) const override;

private:
    // The position to judge, or why there is none.
    std::variant<GeoPoint, Outcome> _here(const codec::Json& envelope, const Offer& offer, DecryptionMode mode) const;

    const AESService& _aes;
    const UnlockServices& _services;
    PlaceRules _rules;
};

// ---- time (E4) ----------------------------------------------------------------

struct TimeRules {
    // Where the window stands in the envelope.
    const char* startMember = "scheduledTime";
    const char* endMember = "endTime";
    // An end counts only when this member is "true" (none: whenever present).
    const char* framedFlag = "hasTimeFrames";
    // Strictly inside the window (combined), or both bounds included (capsule).
    bool inclusiveBounds = false;
    // How "timeTrustMode" picks the clock.
    enum class ClockChoice {
        // Always the trusted clock; a blank or absent mode is balanced (combined).
        trustedBalancedByDefault,
        // An absent or empty mode means the local clock; any other text is
        // the profile it names, strict unless balanced (capsule).
        localWithoutMode,
    } clock = ClockChoice::trustedBalancedByDefault;
    // The key's time text: the stored texts as they are (combined), or the
    // times written again in the UTC form (capsule).
    bool keyTextAsStored = true;
    // The trusted clock failed without a key of its own.
    const char* noReliableTimeKey = "time_policy_sync_failed";
    const char* notMetKey = "capsule_time_not_met";
};

class TimeCondition final : public UnlockCondition {
public:
    TimeCondition(const AESService& aes, const UnlockServices& services, TimeRules rules)
        : _aes(aes), _services(services), _rules(rules)
    {
    }
    const char* envelopeName() const override { return "time"; }
    Outcome open(const codec::Json& envelope, const Offer& offer, DecryptionMode mode) const override;

private:
    const AESService& _aes;
    const UnlockServices& _services;
    TimeRules _rules;
};

// The refusal for a trusted-time reading that failed: a low score carries
// {score}, any other failure the service's own key, else `fallbackKey`.
LocalizedError trustedTimeRefusal(const TrustedTimeResult& result, const char* fallbackKey);

// The profile a time envelope names: empty or absent is balanced, "balanced"
// (any case, blanks around it) is balanced, anything else strict.
TimeTrustProfile envelopeTimeProfile(const std::optional<QString>& stored);

// ---- the all/any rule -----------------------------------------------------------

struct CombineRules {
    DecryptionMode mode = DecryptionMode::and_;
    // "any" stops at the first envelope that opens, so later conditions are
    // never asked (combined); or every envelope is tried, so damage further
    // on still ends the opening (capsule).
    bool anyStopsAtFirstOpened = true;
};

// Opens the envelopes present, in the order of `conditions`, and returns the
// content key. "all": the first unmet condition ends the opening with its
// refusal; then fewer opened envelopes than members of `envelopes` (unknown
// names included) is "capsule_all_conditions_required", and keys that differ
// "capsule_key_mismatch". Nothing opened: "capsule_no_conditions_met".
QByteArray openContentKey(const codec::Json& envelopes, std::span<const UnlockCondition* const> conditions,
                          const Offer& offer, const CombineRules& rules);

} // namespace quillora::unlock
