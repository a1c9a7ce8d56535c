// A datagram answering our time request, through the real client over the
// loopback. The request's cookie comes from a fixed source, so a seed can
// echo it; a well-formed reply follows the input, so an input the client
// ignores costs no time-out.

#include "FuzzSupport.h"

#include "core/platform/Clock.h"
#include "core/platform/Connectivity.h"
#include "core/platform/Random.h"
#include "core/trust/SntpClient.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cstring>

using namespace quillora;

namespace {

class FixedRandom final : public Random {
public:
    void fill(std::uint8_t* out, std::size_t length) override { std::memset(out, 0x11, length); }
};

class FixedClock final : public Clock {
public:
    qint64 nowMicros() const override { return 1'717'200'000'000'000; }
};

class NoLookup final : public HostLookup {
public:
    QList<QHostAddress> lookup(const QString&, int, std::stop_token) override { return {}; }
};

QByteArray closingReply(const QByteArray& request)
{
    sntp::Packet reply;
    reply.mode = 4;
    reply.stratum = 1;
    if (const auto asked = sntp::decode(request))
        reply.origin = asked->transmit;
    reply.receive = sntp::fromUnixMicros(1'717'200'000'000'000);
    reply.transmit = reply.receive;
    return sntp::encode(reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FixedRandom random;
    static FixedClock clock;
    static NoLookup lookup;
    static SntpClient client(clock, random, lookup);
    static QUdpSocket server;
    static QByteArray answer;
    static const bool bound = [] {
        if (!server.bind(QHostAddress::LocalHost, 0))
            qFatal("cannot bind the loopback server");
        QObject::connect(&server, &QUdpSocket::readyRead, [] {
            while (server.hasPendingDatagrams()) {
                const QNetworkDatagram request = server.receiveDatagram();
                server.writeDatagram(answer, request.senderAddress(), request.senderPort());
                server.writeDatagram(closingReply(request.data()), request.senderAddress(), request.senderPort());
            }
        });
        return true;
    }();
    (void)bound;

    answer = fuzz::bytes(data, size).toByteArray();
    fuzz::refusalsAreFine([&] {
        (void)client.queryTimeMs(NetworkEndpoint{QStringLiteral("127.0.0.1"), server.localPort()}, 5000);
    });
    return 0;
}
