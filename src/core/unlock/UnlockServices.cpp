/*
 * Reads the two trust settings through their optional readers, falling back to the strict profile
 * when a reader is unset or throws.
 */
#include "core/unlock/UnlockServices.h"

namespace quillora {

TimeTrustProfile UnlockServices::readTimeTrustProfile() const
{
    try {
        if (timeTrustProfile)
            return timeTrustProfile();
    } catch (...) {
    }
    return TimeTrustProfile::strict;
}

GeoTrustThresholds UnlockServices::readGeoThresholds() const
{
    try {
        if (geoThresholds)
            return geoThresholds();
    } catch (...) {
    }
    return geoTrustThresholds(GeoTrustProfile::strict);
}

} // namespace quillora
