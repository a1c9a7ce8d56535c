#pragma once

#include "core/trust/ConnectivityProbe.h"
#include "core/trust/OfflineManager.h"
#include "core/trust/TimeTrust.h"

#include <memory>

namespace quillora {

class Clock;
class CredentialStore;

// Applies a time trust policy to the OfflineManager: forces a sync when the
// policy demands it, refuses a low score and a clock set back since the
// last trusted reading.
class TrustedTimeService final : public TrustedTimeSource {
public:
    TrustedTimeService(OfflineManager& offline, CredentialStore& store, const Clock& clock);
    ~TrustedTimeService() override;

    TrustedTimeResult getTrustedNow(TimeTrustProfile profile, bool forceSync) override;
    OfflineManager& offlineManager() { return _offline; }

    // The program's own: system clock, SNTP over UDP and HTTPS/DNS probes,
    // with the server lists from the secure settings in `store`.
    static std::unique_ptr<TrustedTimeService> createSystem(CredentialStore& store,
                                                           OfflineManagerOptions options = {},
                                                           ConnectivityLimits probeLimits = {});

private:
    bool _isRollbackDetected(qint64 trustedMs, qint64 toleranceMs);
    void _storeSnapshot(qint64 trustedMs);

    struct Owned;
    std::unique_ptr<Owned> _owned;  // collaborators of createSystem, destroyed last
    OfflineManager& _offline;
    CredentialStore& _store;
    const Clock& _clock;
};

} // namespace quillora
