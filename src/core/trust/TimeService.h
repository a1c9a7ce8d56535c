#pragma once

#include "core/platform/NetworkTime.h"

#include <QDateTime>

#include <memory>

namespace quillora {

class Clock;
class CredentialStore;

// The network time for the time-lock screen: one SNTP query to one server,
// and the local clock when that fails. Never throws; keeps no state.
class TimeService {
public:
    static constexpr int kDefaultTimeLimitMs = 5000;

    TimeService(NetworkTime& networkTime, const Clock& clock, NetworkEndpoint server,
                int timeLimitMs = kDefaultTimeLimitMs);
    ~TimeService();

    // UTC.
    QDateTime getNetworkTime() const;

    // The program's own: SNTP over UDP and the system clock, asking the first
    // server of the trust settings in `store` (the public pool by default).
    static std::unique_ptr<TimeService> createSystem(CredentialStore& store);

private:
    struct Owned;
    std::unique_ptr<Owned> _owned;
    NetworkTime& _networkTime;
    const Clock& _clock;
    NetworkEndpoint _server;
    int _timeLimitMs;
};

} // namespace quillora
