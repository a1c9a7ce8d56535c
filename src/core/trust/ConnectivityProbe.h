#pragma once

#include "core/platform/Connectivity.h"

namespace quillora {

class CredentialStore;
class HttpClient;

struct ConnectivityLimits {
    int probeTimeLimitMs = 3000;
    int lookupTimeLimitMs = 2000;
};

// Online when one probe address answers 200-399 (redirects are not
// followed), else when one probe host name resolves. The lists are read from
// the secure settings at every check.
class ConnectivityProbe final : public Connectivity {
public:
    ConnectivityProbe(CredentialStore& settings, HttpClient& http, HostLookup& lookup,
                      ConnectivityLimits limits = {});
    bool isInternetAvailable(std::stop_token stop = {}) override;

private:
    CredentialStore& _settings;
    HttpClient& _http;
    HostLookup& _lookup;
    ConnectivityLimits _limits;
};

} // namespace quillora
