#pragma once

#include "core/platform/NetworkTime.h"

#include <QByteArray>

#include <optional>

namespace quillora {

class Clock;
class HostLookup;
class Random;

namespace sntp {

inline constexpr qint64 kNtpToUnixSeconds = 2208988800LL; // 1900-01-01 to 1970-01-01
inline constexpr int kPacketSize = 48;

struct Timestamp {
    quint32 seconds = 0;
    quint32 fraction = 0;
    quint64 raw() const { return (quint64(seconds) << 32) | fraction; }
};

struct Packet {
    quint8 leap = 0;
    quint8 version = 4;
    quint8 mode = 3;
    quint8 stratum = 0;
    Timestamp origin;
    Timestamp receive;
    Timestamp transmit;
};

QByteArray encode(const Packet& packet);
std::optional<Packet> decode(const QByteArray& datagram);

// The NTP seconds field wraps in 2036; the era is the one that puts the
// time nearest the reference (the local clock).
qint64 toUnixMicros(const Timestamp& t, qint64 referenceUnixMicros);
Timestamp fromUnixMicros(qint64 unixMicros);

// A server's reply counts only as mode 4 of version 3 or 4, stratum 1-15,
// leap indicator not 3, a non-zero transmit time and our own transmit
// timestamp echoed as its origin.
bool isAcceptableReply(const Packet& reply, quint64 ourTransmit);

} // namespace sntp

// SNTP over QUdpSocket. The request's transmit timestamp is random, so a
// reply must echo a value nobody off the path can guess; replies from any
// other address or port are ignored.
class SntpClient final : public NetworkTime {
public:
    SntpClient(const Clock& clock, Random& random, HostLookup& lookup);
    qint64 queryTimeMs(const NetworkEndpoint& server, int timeLimitMs, std::stop_token stop = {}) override;

private:
    const Clock& _clock;
    Random& _random;
    HostLookup& _lookup;
};

} // namespace quillora
