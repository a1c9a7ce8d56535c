/*
 * Implements the SNTP wire format and a single client query. encode and decode map a Packet to and
 * from the 48-byte big-endian layout, with the header byte, the stratum and the origin, receive
 * and transmit timestamps at offsets 24, 32 and 40. toUnixMicros and fromUnixMicros convert the
 * 32.32 fixed-point timestamps to and from Unix microseconds. queryTimeMs resolves the server,
 * sends a request with a random transmit cookie, runs a local event loop until an acceptable reply
 * from that address and port arrives, and computes the clock offset from the four timestamps.
 */
#include "core/trust/SntpClient.h"

#include "core/platform/Clock.h"
#include "core/platform/Connectivity.h"
#include "core/platform/HttpClient.h"
#include "core/platform/Random.h"
#include "core/text/LocalizedError.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace quillora {
namespace sntp {
namespace {
// One NTP era is 2^32 seconds.
constexpr qint64 kEra = qint64(1) << 32;
constexpr qint64 kMicrosPerSecond = 1000000;
} // namespace

QByteArray encode(const Packet& p)
{
    QByteArray out(kPacketSize, '\0');
    // Leap takes the top two bits, version the next three and mode the low three; leap 0, version
    // 4 and mode 3 give 0x23.
    out[0] = static_cast<char>(((p.leap & 0x3) << 6) | ((p.version & 0x7) << 3) | (p.mode & 0x7));
    out[1] = static_cast<char>(p.stratum);
    // Writes seconds, then fraction, each with its most significant byte first.
    auto put = [&](int offset, const Timestamp& t) {
        for (int i = 0; i < 4; ++i) {
            out[offset + i] = static_cast<char>(t.seconds >> (24 - 8 * i));
            out[offset + 4 + i] = static_cast<char>(t.fraction >> (24 - 8 * i));
        }
    };
    // Bytes 2 to 23 stay zero.
    put(24, p.origin);
    put(32, p.receive);
    put(40, p.transmit);
    return out;
}

std::optional<Packet> decode(const QByteArray& d)
{
    // Shorter datagrams are rejected, and bytes past 48 are ignored.
    if (d.size() < kPacketSize)
        return std::nullopt;
    auto u32 = [&](int offset) {
        return (quint32(quint8(d[offset])) << 24) | (quint32(quint8(d[offset + 1])) << 16)
            | (quint32(quint8(d[offset + 2])) << 8) | quint32(quint8(d[offset + 3]));
    };
    Packet p;
    const quint8 first = quint8(d[0]);
    p.leap = first >> 6;
    p.version = (first >> 3) & 0x7;
    p.mode = first & 0x7;
    p.stratum = quint8(d[1]);
    p.origin = {u32(24), u32(28)};
    p.receive = {u32(32), u32(36)};
    p.transmit = {u32(40), u32(44)};
    return p;
}

qint64 toUnixMicros(const Timestamp& t, qint64 referenceUnixMicros)
{
    const qint64 reference = referenceUnixMicros / kMicrosPerSecond + kNtpToUnixSeconds;
    // Keeps the reference's era bits and substitutes the low 32 bits, then shifts by one era if
    // that lands more than half an era away. Example: reference 2^32+10 and t.seconds 2^32-5 give
    // 2^33-5, about an era ahead, so one era is subtracted to give 2^32-5, which is 15 s before
    // the reference.
    qint64 seconds = (reference & ~(kEra - 1)) + t.seconds;
    if (seconds - reference > kEra / 2)
        seconds -= kEra;
    else if (reference - seconds > kEra / 2)
        seconds += kEra;
    // The fraction counts 2^-32 s units; multiplying by 10^6 fits in 64 bits and the shift
    // truncates, so 0x80000000 gives 500000.
    const qint64 micros = static_cast<qint64>((static_cast<quint64>(t.fraction) * kMicrosPerSecond) >> 32);
    return (seconds - kNtpToUnixSeconds) * kMicrosPerSecond + micros;
}

Timestamp fromUnixMicros(qint64 unixMicros)
{
    qint64 seconds = unixMicros / kMicrosPerSecond;
    qint64 micros = unixMicros % kMicrosPerSecond;
    // Floors negative values, since C++ division truncates toward zero: -1 µs becomes seconds -1
    // and micros 999999.
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --seconds;
    }
    Timestamp t;
    // Keeps only the low 32 bits; toUnixMicros recovers the era from a reference.
    t.seconds = static_cast<quint32>(static_cast<quint64>(seconds + kNtpToUnixSeconds) & 0xFFFFFFFFu);
    // For example, 500000 µs gives 0x80000000.
    t.fraction = static_cast<quint32>((static_cast<quint64>(micros) << 32) / kMicrosPerSecond);
    return t;
}

bool isAcceptableReply(const Packet& r, quint64 ourTransmit)
{
    return r.mode == 4 && (r.version == 3 || r.version == 4) && r.stratum >= 1 && r.stratum <= 15
        && r.leap != 3 && r.transmit.raw() != 0 && r.origin.raw() == ourTransmit;
}

} // namespace sntp

SntpClient::SntpClient(const Clock& clock, Random& random, HostLookup& lookup)
    : _clock(clock), _random(random), _lookup(lookup)
{
}

qint64 SntpClient::queryTimeMs(const NetworkEndpoint& server, int timeLimitMs, std::stop_token stop)
{
    // Built once so every failure path throws the same error naming the server.
    const LocalizedError noAnswer(ErrorCategory::Io, QStringLiteral("svc_ntp_no_answer"), {{QStringLiteral("server"), server.toString()}});
    QElapsedTimer elapsed;
    // The timer also covers name lookup, so the whole query has to fit in timeLimitMs.
    elapsed.start();

    QHostAddress address;
    // A host that parses as a literal address skips lookup; otherwise an IPv4 result is preferred,
    // else the first one.
    if (!address.setAddress(server.host)) {
        const QList<QHostAddress> found = _lookup.lookup(server.host, timeLimitMs, stop);
        const auto v4 = std::find_if(found.cbegin(), found.cend(), [](const QHostAddress& a) {
            return a.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (found.isEmpty())
            throw noAnswer;
        address = v4 != found.cend() ? *v4 : found.first();
    }

    QUdpSocket socket;
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // Binds an ephemeral port in the same family as the server address.
    if (!socket.bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0))
        throw noAnswer;

    sntp::Packet request;
    do {
        const QByteArray cookie = _random.bytes(8);
        quint64 value = 0;
        for (char c : cookie)
            value = (value << 8) | quint8(c);
        request.transmit = {static_cast<quint32>(value >> 32), static_cast<quint32>(value)};
    } while (request.transmit.raw() == 0);

    QEventLoop loop;
    std::optional<sntp::Packet> reply;
    qint64 sentMicros = 0;
    qint64 receivedMicros = 0;
    QObject::connect(&socket, &QUdpSocket::readyRead, &loop, [&] {
        while (socket.hasPendingDatagrams() && !reply) {
            const QNetworkDatagram datagram = socket.receiveDatagram(1024);
            // The receive time is read before the checks, so validation time does not inflate t4.
            const qint64 now = _clock.nowMicros();
            if (!datagram.senderAddress().isEqual(address, QHostAddress::ConvertV4MappedToIPv4)
                || datagram.senderPort() != server.port)
                continue;
            const auto packet = sntp::decode(datagram.data());
            if (!packet || !sntp::isAcceptableReply(*packet, request.transmit.raw()))
                continue;
            reply = packet;
            receivedMicros = now;
            loop.quit();
        }
    });

    // t1 is taken just before sending.
    sentMicros = _clock.nowMicros();
    if (socket.writeDatagram(sntp::encode(request), address, server.port) != sntp::kPacketSize)
        throw noAnswer;
    // Whatever budget lookup and binding left; a false loop result or no accepted reply throws.
    const int remaining = timeLimitMs - static_cast<int>(elapsed.elapsed());
    if (!runLocalLoop(loop, remaining, stop) || !reply)
        throw noAnswer;

    const qint64 t1 = sentMicros;
    const qint64 t4 = receivedMicros;
    const qint64 t3 = sntp::toUnixMicros(reply->transmit, t1);
    // Without a receive timestamp, t2 = t3 reduces the offset to t3 - (t1+t4)/2.
    const qint64 t2 = reply->receive.raw() != 0 ? sntp::toUnixMicros(reply->receive, t1) : t3;
    // Example: t1 1000, t2 1600, t3 1700 and t4 1300 give ((600)+(400))/2, so the server is 500 µs
    // ahead.
    const qint64 offsetMicros = ((t2 - t1) + (t3 - t4)) / 2;
    // Applied to a fresh clock reading, so the time since the reply still counts, then truncated
    // to milliseconds.
    return (_clock.nowMicros() + offsetMicros) / 1000;
}

} // namespace quillora
