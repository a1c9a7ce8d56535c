#pragma once

#include "core/platform/NetworkTime.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <future>

class QUdpSocket;

namespace quillora {
class Clock;
}

namespace quillora::test {

// A thread with its own event loop for a loopback server: setUp() creates
// the sockets there, tearDown() destroys them there.
class LoopbackServerThread : public QThread {
public:
    ~LoopbackServerThread() override;

protected:
    // Call at the end of the subclass constructor; returns once setUp() ran.
    void startAndWait();
    // Call first thing in the subclass destructor.
    void stopServer();
    virtual void setUp() = 0;
    virtual void tearDown() = 0;

private:
    void run() override;
    std::promise<void> _ready;
};

// How the fake SNTP server answers.
struct SntpServerBehaviour {
    qint64 offsetMs = 0;             // server time = shared clock + offset
    bool silent = false;
    bool wrongOrigin = false;        // spoof: origin timestamp not ours
    bool replyFromOtherPort = false; // spoof: answer from another source port
    bool genuineAfterSpoof = false;  // after a spoof, also send the real answer
    qint64 spoofOffsetMs = 3600000;  // time carried by a spoofed answer
    quint8 mode = 4;
    quint8 version = 4;
    quint8 stratum = 2;
    quint8 leap = 0;
    bool zeroTransmit = false;
};

// SNTP on 127.0.0.1, on an ephemeral port, on its own thread.
class FakeSntpServer final : public LoopbackServerThread {
public:
    explicit FakeSntpServer(const Clock& clock, SntpServerBehaviour behaviour = {});
    ~FakeSntpServer() override;

    quint16 port() const { return _port.load(); }
    NetworkEndpoint endpoint() const { return {QStringLiteral("127.0.0.1"), port()}; }
    QString setting() const { return endpoint().toString(); }
    int requests() const { return _requests.load(); }
    void setBehaviour(const SntpServerBehaviour& behaviour);

protected:
    void setUp() override;
    void tearDown() override;

private:
    void _answer();
    SntpServerBehaviour _behaviourCopy();

    const Clock& _clock;
    mutable QMutex _mutex;
    SntpServerBehaviour _behaviour;
    std::atomic<quint16> _port{0};
    std::atomic<int> _requests{0};
    QUdpSocket* _socket = nullptr;
    QUdpSocket* _other = nullptr;
};

} // namespace quillora::test
