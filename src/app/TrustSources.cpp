/*
 * Hands the screens their network clock, trusted clock and position source. Store, trusted clock
 * and position are held by reference, so they must outlive this object. The network clock is
 * created over the store on the first networkTime() call and owned from then on.
 */
#include "app/TrustSources.h"

#include "core/platform/CredentialStore.h"
#include "core/platform/PositionSource.h"
#include "core/trust/TimeService.h"
#include "core/trust/TrustedTimeService.h"

namespace quillora {

SystemTrustSources::SystemTrustSources(CredentialStore& store, TrustedTimeSource& trustedTime,
                                       PositionSource& position)
    : _store(store), _trustedTime(trustedTime), _position(position)
{
}

SystemTrustSources::~SystemTrustSources() = default;

TimeService& SystemTrustSources::networkTime()
{
    if (!_networkTime)
        _networkTime = TimeService::createSystem(_store);
    return *_networkTime;
}

TrustedTimeSource& SystemTrustSources::trustedTime()
{
    return _trustedTime;
}

PositionSource& SystemTrustSources::position()
{
    return _position;
}

} // namespace quillora
