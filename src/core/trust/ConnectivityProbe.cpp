/*
 * Decides whether the device can reach the internet by trying each configured HTTP probe address
 * in turn, then each configured host name by lookup; the first success answers true. Both lists
 * are read from the store afresh on every call. The stop token is checked before each attempt, so
 * a cancelled check returns false without trying the rest.
 */
#include "core/trust/ConnectivityProbe.h"

#include "core/platform/HttpClient.h"
#include "core/trust/TrustSettings.h"

namespace quillora {

ConnectivityProbe::ConnectivityProbe(CredentialStore& settings, HttpClient& http, HostLookup& lookup,
                                     ConnectivityLimits limits)
    : _settings(settings), _http(http), _lookup(lookup), _limits(limits)
{
}

bool ConnectivityProbe::isInternetAvailable(std::stop_token stop)
{
    for (const QString& url : readConnectivityProbeUrls(_settings)) {
        if (stop.stop_requested())
            return false;
        HttpRequest request;
        request.url = QUrl(url);
        request.headers = {{"Connection", "close"}, {"User-Agent", "OfflineManager/1.0"}};
        request.timeLimitMs = _limits.probeTimeLimitMs;
        // Only the status code is read below, so no body is needed and the connection is not kept.
        request.statusOnly = true;
        try {
            const HttpResponse response = _http.send(request, stop);
            if (response.status >= 200 && response.status <= 399)
                return true;
        } catch (...) {
            // No answer from this one; try the next.
        }
    }
    // Reached only when no probe address answered with 2xx or 3xx; a lookup that yields any
    // address counts as online.
    for (const QString& host : readDnsProbeHosts(_settings)) {
        if (stop.stop_requested())
            return false;
        if (!_lookup.lookup(host, _limits.lookupTimeLimitMs, stop).isEmpty())
            return true;
    }
    return false;
}

} // namespace quillora
