/*
 * Runs loopback test servers on their own Qt event-loop thread and implements an SNTP responder on
 * it. LoopbackServerThread::run calls setUp, releases the waiting constructor through a promise,
 * runs the event loop, and calls tearDown on the same thread once stopServer ends the loop.
 * FakeSntpServer answers each decodable request from the shared clock plus a configurable offset,
 * and setBehaviour may change its answers from the test thread while it runs.
 */
#include "FakeSntpServer.h"

#include "core/platform/Clock.h"
#include "core/trust/SntpClient.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace quillora::test {

LoopbackServerThread::~LoopbackServerThread() = default;

void LoopbackServerThread::startAndWait()
{
    auto ready = _ready.get_future();
    start();
    ready.wait();
}

void LoopbackServerThread::stopServer()
{
    // The isRunning check makes a second call harmless; it must run in the subclass destructor
    // while tearDown still dispatches to the subclass.
    if (isRunning()) {
        quit();
        wait();
    }
}

void LoopbackServerThread::run()
{
    setUp();
    _ready.set_value();
    exec();
    tearDown();
}

FakeSntpServer::FakeSntpServer(const Clock& clock, SntpServerBehaviour behaviour)
    : _clock(clock), _behaviour(behaviour)
{
    startAndWait();
}

FakeSntpServer::~FakeSntpServer()
{
    stopServer();
}

void FakeSntpServer::setBehaviour(const SntpServerBehaviour& behaviour)
{
    QMutexLocker lock(&_mutex);
    _behaviour = behaviour;
}

SntpServerBehaviour FakeSntpServer::_behaviourCopy()
{
    QMutexLocker lock(&_mutex);
    // Each datagram works from one copy taken under the lock, so a concurrent setBehaviour never
    // mixes two behaviours in one answer.
    return _behaviour;
}

void FakeSntpServer::setUp()
{
    _socket = new QUdpSocket;
    _other = new QUdpSocket;
    _socket->bind(QHostAddress::LocalHost, 0);
    _other->bind(QHostAddress::LocalHost, 0);
    // Binding to port 0 picks an ephemeral port; it is stored atomically so port() can read it
    // from the test thread.
    _port = _socket->localPort();
    QObject::connect(_socket, &QUdpSocket::readyRead, _socket, [this] { _answer(); });
}

void FakeSntpServer::tearDown()
{
    delete _socket;
    delete _other;
    _socket = _other = nullptr;
}

void FakeSntpServer::_answer()
{
    while (_socket->hasPendingDatagrams()) {
        const QNetworkDatagram request = _socket->receiveDatagram();
        const auto packet = sntp::decode(request.data());
        // Every datagram is counted, including ones that fail to decode or get no answer.
        ++_requests;
        const SntpServerBehaviour b = _behaviourCopy();
        if (!packet || b.silent)
            continue;
        auto reply = [&](qint64 offsetMs, bool genuine) {
            sntp::Packet r;
            r.leap = b.leap;
            r.version = b.version;
            r.mode = b.mode;
            r.stratum = b.stratum;
            // Echoing the request's transmit time as origin lets the client match the reply;
            // wrongOrigin flips bits of the fraction so it no longer matches.
            r.origin = packet->transmit;
            if (!genuine && b.wrongOrigin)
                r.origin.fraction ^= 0x5a5a5a5au;
            // Server time is the clock plus the offset in microseconds; offsetMs 1500 adds
            // 1,500,000 µs.
            const auto now = sntp::fromUnixMicros(_clock.nowMicros() + offsetMs * 1000);
            r.receive = now;
            r.transmit = b.zeroTransmit ? sntp::Timestamp{} : now;
            QUdpSocket* from = !genuine && b.replyFromOtherPort ? _other : _socket;
            from->writeDatagram(sntp::encode(r), request.senderAddress(), request.senderPort());
        };
        const bool spoof = b.wrongOrigin || b.replyFromOtherPort;
        // The spoofed answer is always sent before any genuine one.
        if (spoof) {
            reply(b.spoofOffsetMs, false);
            if (b.genuineAfterSpoof)
                reply(b.offsetMs, true);
        } else {
            reply(b.offsetMs, true);
        }
    }
}

} // namespace quillora::test
