#pragma once

#include "FakeSntpServer.h"

#include <QDateTime>
#include <QMutex>

class QTcpServer;

namespace quillora::test {

// An NMEA receiver on 127.0.0.1: every connection gets an RMC and a GGA
// sentence of the configured position, stamped with the current UTC time,
// at a fixed interval, or nothing at all when silent.
class FakePositionNmeaServer final : public LoopbackServerThread {
public:
    struct Fix {
        double latitude = 0.0;
        double longitude = 0.0;
        double altitude = 0.0;
        double hdop = 1.0;
        double speedKnots = 0.0;
        double course = 0.0;
    };

    explicit FakePositionNmeaServer(Fix fix, int intervalMs = 100, bool silent = false);
    ~FakePositionNmeaServer() override;

    QString source() const { return QStringLiteral("socket://127.0.0.1:%1").arg(_port.load()); }
    int connections() const { return _connections.load(); }

    // "$<body>*<checksum>\r\n"
    static QByteArray sentence(const QByteArray& body);
    // RMC and GGA for one instant.
    static QByteArray sentencesFor(const Fix& fix, const QDateTime& utc);

protected:
    void setUp() override;
    void tearDown() override;

private:
    const Fix _fix;
    const int _intervalMs;
    const bool _silent;
    std::atomic<quint16> _port{0};
    std::atomic<int> _connections{0};
    QTcpServer* _server = nullptr;
};

} // namespace quillora::test
