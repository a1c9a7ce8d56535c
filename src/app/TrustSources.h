#pragma once

#include <memory>

namespace quillora {

class CredentialStore;
class PositionSource;
class TimeService;
class TrustedTimeSource;

// The clocks and the position the screens that check time or place use.
// The program's own are built at their first use, not at start-up, so the
// credential store is asked only when a screen needs its server lists.
class TrustSources {
public:
    virtual ~TrustSources() = default;
    virtual TimeService& networkTime() = 0;
    virtual TrustedTimeSource& trustedTime() = 0;
    virtual PositionSource& position() = 0;
};

// The network time is built at its first use over the shared store; the
// trusted clock and the position are the ones every other screen uses.
class SystemTrustSources final : public TrustSources {
public:
    SystemTrustSources(CredentialStore& store, TrustedTimeSource& trustedTime, PositionSource& position);
    ~SystemTrustSources() override;

    TimeService& networkTime() override;
    TrustedTimeSource& trustedTime() override;
    PositionSource& position() override;

private:
    CredentialStore& _store;
    TrustedTimeSource& _trustedTime;
    PositionSource& _position;
    std::unique_ptr<TimeService> _networkTime;
};

} // namespace quillora
