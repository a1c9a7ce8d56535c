#pragma once

#include "core/trust/TimeTrust.h"

namespace quillora::combined {

// The refusal for a trusted-time reading that failed: a low score carries
// {score}, any other failure the service's own key, else "time_policy_sync_failed".
LocalizedError trustedTimeError(const TrustedTimeResult& result);

// The profile a time envelope names: empty or absent is balanced, "balanced"
// (any case, blanks around it) is balanced, anything else strict.
TimeTrustProfile envelopeTimeProfile(const std::optional<QString>& stored);

} // namespace quillora::combined
