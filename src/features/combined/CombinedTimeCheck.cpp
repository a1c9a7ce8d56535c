/*
 * Turns a failed trusted-time reading into the refusal the user sees, and a time envelope's stored
 * profile text into a trust profile.
 */
#include "features/combined/CombinedTimeCheck.h"

#include "core/trust/ProfileText.h"

namespace quillora::combined {

LocalizedError trustedTimeError(const TrustedTimeResult& result)
{
    // The low-reliability refusal is rebuilt so its message gets the reading's score as the
    // {score} argument.
    if (result.errorKey == QLatin1String("time_policy_low_reliability"))
        return LocalizedError(*result.errorKey,
                              {{QStringLiteral("score"), QString::number(result.timeReliabilityScore)}});
    // A missing or empty key still produces a refusal, never an empty one.
    if (!result.errorKey || result.errorKey->isEmpty())
        return LocalizedError(QStringLiteral("time_policy_sync_failed"));
    return result.toError();
}

TimeTrustProfile envelopeTimeProfile(const std::optional<QString>& stored)
{
    if (!stored || stored->trimmed().isEmpty())
        return TimeTrustProfile::balanced;
    return isBalancedProfileText(stored) ? TimeTrustProfile::balanced : TimeTrustProfile::strict;
}

} // namespace quillora::combined
