#pragma once

#include <memory>

namespace quillora {

class CredentialStore;
class PositionSource;
class TimeService;
class TrustedTimeSource;
struct KnownFolders;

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

class SystemTrustSources final : public TrustSources {
public:
    explicit SystemTrustSources(const KnownFolders& folders);
    ~SystemTrustSources() override;

    TimeService& networkTime() override;
    TrustedTimeSource& trustedTime() override;
    PositionSource& position() override;

private:
    CredentialStore& _store();

    const KnownFolders& _folders;
    std::unique_ptr<CredentialStore> _credentials;
    std::unique_ptr<TimeService> _networkTime;
    std::unique_ptr<TrustedTimeSource> _trustedTime;
    std::unique_ptr<PositionSource> _position;
};

} // namespace quillora
