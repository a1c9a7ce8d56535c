/*
 * Gives one network time reading, asking the configured endpoint once and falling back to the
 * injected clock on any failure or when no server is set. createSystem builds the real clock,
 * random source, host lookup and SNTP client in an Owned bundle that the service keeps alive
 * behind its references.
 */
#include "core/trust/TimeService.h"

#include "core/platform/Clock.h"
#include "core/platform/Connectivity.h"
#include "core/platform/Random.h"
#include "core/trust/SntpClient.h"
#include "core/trust/TrustSettings.h"

namespace quillora {

// sntp is declared last so it is built after, and destroyed before, the members it refers to.
struct TimeService::Owned {
    SystemClock clock;
    SystemRandom random;
    QtHostLookup lookup;
    SntpClient sntp{clock, random, lookup};
};

TimeService::TimeService(NetworkTime& networkTime, const Clock& clock, NetworkEndpoint server, int timeLimitMs)
    : _networkTime(networkTime), _clock(clock), _server(std::move(server)), _timeLimitMs(timeLimitMs)
{
}

TimeService::~TimeService() = default;

QDateTime TimeService::getNetworkTime() const
{
    // An empty host means the settings held no valid server.
    if (!_server.host.isEmpty()) {
        try {
            return QDateTime::fromMSecsSinceEpoch(_networkTime.queryTimeMs(_server, _timeLimitMs), Qt::UTC);
        } catch (...) {
            // The screen only counts down with it: the local clock will do.
        }
    }
    return QDateTime::fromMSecsSinceEpoch(_clock.nowMillis(), Qt::UTC);
}

std::unique_ptr<TimeService> TimeService::createSystem(CredentialStore& store)
{
    auto owned = std::make_unique<Owned>();
    const QList<NetworkEndpoint> servers = readNtpServers(store);
    auto service = std::make_unique<TimeService>(owned->sntp, owned->clock,
                                                 servers.isEmpty() ? NetworkEndpoint{} : servers.first());
    // Moving the unique_ptr leaves the heap object in place, so the references handed to the
    // constructor stay valid.
    service->_owned = std::move(owned);
    return service;
}

} // namespace quillora
