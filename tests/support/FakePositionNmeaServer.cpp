/*
 * Serves NMEA text over TCP on loopback from its own server thread. setUp listens on an ephemeral
 * port, and each accepted socket gets a timer that writes the RMC and GGA sentences built by
 * sentencesFor for the fixed position and the current UTC time. The constructor returns only after
 * setUp ran, so source() already holds the port; the destructor stops the thread, which then
 * deletes the server in tearDown.
 */
#include "FakePositionNmeaServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>

namespace quillora::test {
namespace {

// Degrees padded to degreeDigits, then minutes with five decimals padded to eight characters, then
// the hemisphere letter; latitude 48.8566 gives 4851.39600,N.
QByteArray angle(double value, int degreeDigits, char positive, char negative)
{
    const double a = std::abs(value);
    const int degrees = static_cast<int>(a);
    const double minutes = (a - degrees) * 60.0;
    return QByteArray::number(degrees).rightJustified(degreeDigits, '0')
        + QByteArray::number(minutes, 'f', 5).rightJustified(8, '0') + ','
        + (value < 0 ? negative : positive);
}

} // namespace

FakePositionNmeaServer::FakePositionNmeaServer(Fix fix, int intervalMs, bool silent)
    : _fix(fix), _intervalMs(intervalMs), _silent(silent)
{
    startAndWait();
}

FakePositionNmeaServer::~FakePositionNmeaServer()
{
    stopServer();
}

QByteArray FakePositionNmeaServer::sentence(const QByteArray& body)
{
    quint8 sum = 0;
    for (char c : body)
        sum ^= static_cast<quint8>(c);
    // The checksum is the XOR of every body byte as two uppercase hex digits, so a sum of 0x0A is
    // written 0A.
    return '$' + body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n";
}

QByteArray FakePositionNmeaServer::sentencesFor(const Fix& f, const QDateTime& utc)
{
    // HHmmss.zzz gives ten characters; keeping nine leaves two fractional digits, so 12:34:56.789
    // becomes 123456.78.
    const QByteArray time = utc.toString(QStringLiteral("HHmmss.zzz")).left(9).toLatin1();
    const QByteArray date = utc.toString(QStringLiteral("ddMMyy")).toLatin1();
    const QByteArray lat = angle(f.latitude, 2, 'N', 'S');
    const QByteArray lon = angle(f.longitude, 3, 'E', 'W');
    const QByteArray rmc = "GPRMC," + time + ",A," + lat + ',' + lon + ',' + QByteArray::number(f.speedKnots, 'f', 1)
        + ',' + QByteArray::number(f.course, 'f', 1) + ',' + date + ",,,A";
    const QByteArray gga = "GPGGA," + time + ',' + lat + ',' + lon + ",1,08," + QByteArray::number(f.hdop, 'f', 1)
        + ',' + QByteArray::number(f.altitude, 'f', 1) + ",M,0.0,M,,";
    return sentence(rmc) + sentence(gga);
}

void FakePositionNmeaServer::setUp()
{
    _server = new QTcpServer;
    _server->listen(QHostAddress::LocalHost, 0);
    _port = _server->serverPort();
    QObject::connect(_server, &QTcpServer::newConnection, _server, [this] {
        while (QTcpSocket* socket = _server->nextPendingConnection()) {
            ++_connections;
            // Silent connections are counted but get no timer and no deleteLater, so they stay
            // open with nothing written.
            if (_silent)
                continue;
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
                socket->write(sentencesFor(_fix, QDateTime::currentDateTimeUtc()));
            });
            timer->start(_intervalMs);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void FakePositionNmeaServer::tearDown()
{
    delete _server;
    _server = nullptr;
}

} // namespace quillora::test
