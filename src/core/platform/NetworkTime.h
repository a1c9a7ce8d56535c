#pragma once

#include <QString>
#include <QtGlobal>

#include <stop_token>

namespace quillora {

// A server named by host (name or address) and port.
struct NetworkEndpoint {
    QString host;
    quint16 port = 0;

    QString toString() const
    {
        const bool v6 = host.contains(QLatin1Char(':'));
        return (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') + QString::number(port);
    }
    bool operator==(const NetworkEndpoint&) const = default;
};

// Network time from one (S)NTP server.
class NetworkTime {
public:
    virtual ~NetworkTime() = default;
    // The local clock corrected by the offset measured from the server's
    // reply, in milliseconds since the Unix epoch. Throws
    // LocalizedError("svc_ntp_no_answer", {server}) when no acceptable reply
    // arrives within the limit or a stop is requested.
    virtual qint64 queryTimeMs(const NetworkEndpoint& server, int timeLimitMs, std::stop_token stop = {}) = 0;
};

} // namespace quillora
