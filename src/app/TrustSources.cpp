#include "app/TrustSources.h"

#include "core/platform/CredentialStore.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/PositionSource.h"
#include "core/storage/CredentialStores.h"
#include "core/trust/TimeService.h"
#include "core/trust/TrustedTimeService.h"

namespace quillora {

SystemTrustSources::SystemTrustSources(const KnownFolders& folders) : _folders(folders) {}

SystemTrustSources::~SystemTrustSources() = default;

CredentialStore& SystemTrustSources::_store()
{
    if (!_credentials)
        _credentials = createSystemCredentialStore(_folders.appData);
    return *_credentials;
}

TimeService& SystemTrustSources::networkTime()
{
    if (!_networkTime)
        _networkTime = TimeService::createSystem(_store());
    return *_networkTime;
}

TrustedTimeSource& SystemTrustSources::trustedTime()
{
    if (!_trustedTime)
        _trustedTime = TrustedTimeService::createSystem(_store());
    return *_trustedTime;
}

PositionSource& SystemTrustSources::position()
{
    if (!_position)
        _position = std::make_unique<QtPositionSource>();
    return *_position;
}

} // namespace quillora
