/*
 * Decides whether the OfflineManager's reliable time may be used under a time trust profile, and
 * builds the program's own OfflineManager stack. getTrustedNow picks the profile's thresholds and
 * syncs when asked or when the profile is strict. It then reads the reliable time and its score,
 * and checks both against the last system and trusted milliseconds kept in the credential store
 * before overwriting them. The rollback check and the snapshot both hold trustedTimeStoreMutex, so
 * the two stored values are read and written as a pair. A failure, including an exception from a
 * collaborator, becomes a refused result instead of propagating.
 */
#include "core/trust/TrustedTimeService.h"

#include "core/codec/IsoTime.h"
#include "core/platform/Clock.h"
#include "core/platform/Connectivity.h"
#include "core/platform/CredentialStore.h"
#include "core/platform/HttpClient.h"
#include "core/platform/Random.h"
#include "core/trust/ConnectivityProbe.h"
#include "core/trust/ProfileText.h"
#include "core/trust/SntpClient.h"

namespace quillora {
namespace {

namespace keys = trusted_time_keys;

// These are the pairs timeTrustThresholds returns: strict for every profile other than balanced,
// and balanced only for balanced.
constexpr TimeTrustThresholds kStrictTime{70, 30000};
constexpr TimeTrustThresholds kBalancedTime{40, 180000};

// Gives the stored millisecond value under key, or nothing when the key is absent or its trimmed
// text is not an integer: " 42 " gives 42, while "4.2" gives nothing.
std::optional<qint64> readMs(CredentialStore& store, const char* key)
{
    const auto text = store.read(QString::fromLatin1(keys::kNamespace), QString::fromLatin1(key));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 v = text->trimmed().toLongLong(&ok);
    return ok ? std::optional(v) : std::nullopt;
}

// Builds an untrusted result that carries the error key and, where known, the score and the
// message parameters; the other members keep their defaults.
TrustedTimeResult refused(const char* key, int score = 0, std::optional<L10nParams> params = std::nullopt)
{
    TrustedTimeResult r;
    r.timeReliabilityScore = score;
    r.errorKey = QString::fromLatin1(key);
    r.errorParams = std::move(params);
    return r;
}

} // namespace

// Absent text and any text not recognised as balanced both give strict.
TimeTrustProfile timeTrustProfileFromStorage(const std::optional<QString>& text)
{
    return isBalancedProfileText(text) ? TimeTrustProfile::balanced : TimeTrustProfile::strict;
}

QString timeTrustProfileToStorage(TimeTrustProfile profile)
{
    return profileText(profile == TimeTrustProfile::balanced);
}

const TimeTrustThresholds& timeTrustThresholds(TimeTrustProfile profile)
{
    return profile == TimeTrustProfile::balanced ? kBalancedTime : kStrictTime;
}

nlohmann::ordered_json TrustedTimeResult::toJson() const
{
    nlohmann::ordered_json j;
    j["isTrusted"] = isTrusted;
    // An absent time or an absent error becomes JSON null; the time is written as ISO text in UTC.
    j["reliableTimeUsed"] = reliableTimeUsed
        ? nlohmann::ordered_json(codec::IsoTime::fromDateTime(reliableTimeUsed->toUTC()).toIsoString().toStdString())
        : nlohmann::ordered_json();
    j["timeReliabilityScore"] = timeReliabilityScore;
    j["syncPerformed"] = syncPerformed;
    j["errorKey"] = errorKey ? nlohmann::ordered_json(errorKey->toStdString()) : nlohmann::ordered_json();
    if (errorParams) {
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        for (const auto& [name, value] : *errorParams)
            p[name.toStdString()] = value.toStdString();
        j["errorParams"] = p;
    } else {
        j["errorParams"] = nullptr;
    }
    return j;
}

LocalizedError TrustedTimeResult::toError() const
{
    // A result without its own error key reports a failed sync.
    return LocalizedError::refused(errorKey.value_or(QStringLiteral("time_policy_sync_failed")),
                                   errorParams.value_or(L10nParams{}));
}

struct TrustedTimeService::Owned {
    SystemClock clock;
    SystemRandom random;
    QtHostLookup lookup;
    QtHttpClient http;
    // It is built from the three members above it, which are declared earlier and so are
    // constructed before it.
    SntpClient sntp{clock, random, lookup};
    std::unique_ptr<ConnectivityProbe> probe;
    std::unique_ptr<OfflineManager> offline;
};

TrustedTimeService::TrustedTimeService(OfflineManager& offline, CredentialStore& store, const Clock& clock)
    : _offline(offline), _store(store), _clock(clock)
{
}

TrustedTimeService::~TrustedTimeService() = default;

std::unique_ptr<TrustedTimeService> TrustedTimeService::createSystem(CredentialStore& store,
                                                                    OfflineManagerOptions options,
                                                                    ConnectivityLimits probeLimits)
{
    // Each collaborator takes references to those made before it, so the probe comes before the
    // OfflineManager and the service is built on both. Moving owned into the service keeps them
    // alive for as long as the service lives.
    auto owned = std::make_unique<Owned>();
    owned->probe = std::make_unique<ConnectivityProbe>(store, owned->http, owned->lookup, probeLimits);
    owned->offline = std::make_unique<OfflineManager>(store, owned->clock, owned->sntp, *owned->probe, options);
    auto service = std::make_unique<TrustedTimeService>(*owned->offline, store, owned->clock);
    service->_owned = std::move(owned);
    return service;
}

bool TrustedTimeService::_isRollbackDetected(qint64 trustedMs, qint64 toleranceMs)
{
    std::lock_guard lock(trustedTimeStoreMutex());
    const qint64 systemMs = _clock.nowMillis();
    const auto lastSystem = readMs(_store, keys::kLastSystemMs);
    // A missing stored value skips its test. With a tolerance of 30000, a last system value of
    // 100000 and now at 60000, 90000 < 100000 reports a rollback; now at 75000 gives 105000 and
    // passes.
    if (lastSystem && systemMs + toleranceMs < *lastSystem)
        return true;
    const auto lastTrusted = readMs(_store, keys::kLastTrustedMs);
    return lastTrusted && trustedMs + toleranceMs < *lastTrusted;
}

void TrustedTimeService::_storeSnapshot(qint64 trustedMs)
{
    std::lock_guard lock(trustedTimeStoreMutex());
    const QString ns = QString::fromLatin1(keys::kNamespace);
    // The current system reading and the trusted time are stored together, so the next call
    // compares both clocks against this moment.
    _store.write(ns, QString::fromLatin1(keys::kLastSystemMs), QString::number(_clock.nowMillis()));
    _store.write(ns, QString::fromLatin1(keys::kLastTrustedMs), QString::number(trustedMs));
}

TrustedTimeResult TrustedTimeService::getTrustedNow(TimeTrustProfile profile, bool forceSync)
{
    const TimeTrustThresholds& thresholds = timeTrustThresholds(profile);
    _offline.initialize();

    bool syncPerformed = false;
    // The strict profile always syncs. An exception and a false result are refused under different
    // keys: sync_failed and sync_required.
    if (forceSync || profile == TimeTrustProfile::strict) {
        bool synced = false;
        try {
            synced = _offline.forceSyncTime();
        } catch (...) {
            return refused("time_policy_sync_failed");
        }
        if (!synced)
            return refused("time_policy_sync_required");
        syncPerformed = true;
    }

    QDateTime reliable;
    int score = 0;
    try {
        reliable = _offline.getReliableTime();
        score = _offline.getOfflineStats().reliabilityScore;
    } catch (...) {
        return refused("time_policy_sync_failed");
    }
    // The score goes out both as a member and as the "score" parameter; for example, a score of 35
    // under a floor of 40 gives {"score": "35"}.
    if (score < thresholds.minReliabilityScore)
        return refused("time_policy_low_reliability", score, L10nParams{{QStringLiteral("score"), QString::number(score)}});

    const qint64 trustedMs = reliable.toMSecsSinceEpoch();
    try {
        // The snapshot is written only after the rollback test passes, so a refused reading never
        // replaces the stored baseline.
        if (_isRollbackDetected(trustedMs, thresholds.rollbackToleranceMs))
            return refused("time_policy_sync_failed", score);
        _storeSnapshot(trustedMs);
    } catch (...) {
        return refused("time_policy_sync_failed", score);
    }

    TrustedTimeResult result;
    result.isTrusted = true;
    result.reliableTimeUsed = reliable;
    result.timeReliabilityScore = score;
    result.syncPerformed = syncPerformed;
    return result;
}

} // namespace quillora
