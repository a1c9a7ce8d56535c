#pragma once

#include "core/text/LocalizedError.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QString>

#include <optional>

namespace quillora {

enum class TimeTrustProfile { strict, balanced };

struct TimeTrustThresholds {
    int minReliabilityScore;
    qint64 rollbackToleranceMs;
};

// "balanced" (any case, blanks around it) selects balanced; anything else,
// absent included, strict.
TimeTrustProfile timeTrustProfileFromStorage(const std::optional<QString>& text);
QString timeTrustProfileToStorage(TimeTrustProfile profile);
const TimeTrustThresholds& timeTrustThresholds(TimeTrustProfile profile);

// What every caller of the trusted clock receives.
struct TrustedTimeResult {
    bool isTrusted = false;
    std::optional<QDateTime> reliableTimeUsed;  // present exactly when trusted (UTC)
    int timeReliabilityScore = 0;
    bool syncPerformed = false;
    std::optional<QString> errorKey;
    std::optional<L10nParams> errorParams;

    // {"isTrusted":..,"reliableTimeUsed":ISO|null,"timeReliabilityScore":..,
    //  "syncPerformed":..,"errorKey":..|null,"errorParams":{..}|null}
    nlohmann::ordered_json toJson() const;
    // The refusal as the one failure type, for callers that raise it.
    LocalizedError toError() const;
};

// The trusted clock as the container and capsule code see it.
class TrustedTimeSource {
public:
    virtual ~TrustedTimeSource() = default;
    // Callers pass forceSync = true exactly for the strict profile.
    virtual TrustedTimeResult getTrustedNow(TimeTrustProfile profile, bool forceSync) = 0;
};

} // namespace quillora
