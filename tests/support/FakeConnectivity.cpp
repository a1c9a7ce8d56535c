/*
 * Network test doubles. FakeHostLookup answers from a table filled by add and records each host
 * asked and the time limit it came with. FakeHttpProbeServer listens on a free local port, records
 * the head of each request and answers with a fixed status, or not at all when silent. The
 * recorded lists are guarded by _mutex, and the getters return copies.
 */
#include "FakeConnectivity.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace quillora::test {

QList<QHostAddress> FakeHostLookup::lookup(const QString& host, int timeLimitMs, std::stop_token)
{
    QMutexLocker lock(&_mutex);
    _asked << host;
    _limits << timeLimitMs;
    // An unknown host gives an empty list; the stop token is ignored.
    return _table.value(host);
}

void FakeHostLookup::add(const QString& host, const QHostAddress& address)
{
    QMutexLocker lock(&_mutex);
    _table[host].append(address);
}

QStringList FakeHostLookup::asked() const
{
    QMutexLocker lock(&_mutex);
    return _asked;
}

QList<int> FakeHostLookup::limits() const
{
    QMutexLocker lock(&_mutex);
    return _limits;
}

// The constructor only returns once startAndWait has finished, so url() already has a port.
FakeHttpProbeServer::FakeHttpProbeServer(int status, bool silent) : _status(status), _silent(silent)
{
    startAndWait();
}

FakeHttpProbeServer::~FakeHttpProbeServer()
{
    stopServer();
}

QString FakeHttpProbeServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(_port.load()).arg(path);
}

QList<QByteArray> FakeHttpProbeServer::heads() const
{
    QMutexLocker lock(&_mutex);
    return _heads;
}

void FakeHttpProbeServer::setUp()
{
    _server = new QTcpServer;
    // Port 0 lets the system pick a free port, which is read back just below.
    _server->listen(QHostAddress::LocalHost, 0);
    _port = _server->serverPort();
    QObject::connect(_server, &QTcpServer::newConnection, _server, [this] {
        while (QTcpSocket* socket = _server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // Reads collect in a per-socket buffer until the blank line ends the request head.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                {
                    QMutexLocker lock(&_mutex);
                    _heads << buffer->left(end);
                }
                ++_requests;
                buffer->clear();
                // A silent server records the request but never answers or closes.
                if (_silent)
                    return;
                QByteArray response = "HTTP/1.1 " + QByteArray::number(_status) + " Fake\r\n"
                    + "Content-Length: 0\r\nConnection: close\r\n";
                // For 3xx statuses the reply adds a Location pointing to /moved on this same
                // server.
                if (_status >= 300 && _status < 400)
                    response += "Location: " + url(QStringLiteral("/moved")).toUtf8() + "\r\n";
                socket->write(response + "\r\n");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void FakeHttpProbeServer::tearDown()
{
    // Deleting the server also deletes the sockets it still holds as children.
    delete _server; // its pending sockets are its children
    _server = nullptr;
}

} // namespace quillora::test
