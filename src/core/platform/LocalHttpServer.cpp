#include "core/platform/LocalHttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace quillora {

struct LocalHttpServer::Connection {
    QTcpSocket* socket = nullptr;
    QTimer* deadline = nullptr;
    QByteArray buffer;
    qsizetype headerEnd = -1;
    qint64 contentLength = 0;
    Request request;
    bool answered = false;
};

QByteArray LocalHttpServer::Request::header(const QByteArray& lowerName) const
{
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

LocalHttpServer::LocalHttpServer(Handler handler, Limits limits, QObject* parent)
    : QObject(parent), _handler(std::move(handler)), _limits(limits)
{
}

LocalHttpServer::~LocalHttpServer()
{
    close();
}

bool LocalHttpServer::listen(const QList<QHostAddress>& addresses, quint16 port)
{
    close();
    _port = port;
    for (const QHostAddress& address : addresses) {
        // Never a wildcard: it would answer on interfaces nobody listed.
        if (address.isNull() || address == QHostAddress::Any || address == QHostAddress::AnyIPv4
            || address == QHostAddress::AnyIPv6)
            continue;
        auto* server = new QTcpServer(this);
        server->setMaxPendingConnections(_limits.maxConnections);
        if (!server->listen(address, _port)) {
            delete server;
            continue;
        }
        _port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server] { _accept(server); });
        _servers.append(server);
    }
    if (_servers.isEmpty())
        _port = 0;
    return !_servers.isEmpty();
}

void LocalHttpServer::close()
{
    for (QTcpServer* server : std::exchange(_servers, {})) {
        server->close();
        server->deleteLater();
    }
    for (Connection* c : std::exchange(_connections, {})) {
        c->socket->disconnect(this);
        c->socket->abort();
        c->socket->deleteLater();
        delete c;
    }
}

bool LocalHttpServer::isListening() const
{
    return !_servers.isEmpty();
}

QList<QHostAddress> LocalHttpServer::addresses() const
{
    QList<QHostAddress> out;
    for (const QTcpServer* server : _servers)
        out << server->serverAddress();
    return out;
}

QByteArray LocalHttpServer::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

void LocalHttpServer::_accept(QTcpServer* server)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (_connections.size() >= _limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* c = new Connection;
        c->socket = socket;
        c->deadline = new QTimer(socket);
        c->deadline->setSingleShot(true);
        // A peer that is too slow with its request is dropped unanswered.
        connect(c->deadline, &QTimer::timeout, this, [this, c] {
            if (!c->answered)
                _drop(c);
        });
        c->deadline->start(_limits.requestTimeLimitMs);
        _connections.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { _read(c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] {
            if (!c->answered)
                _drop(c);
        });
        if (socket->bytesAvailable() > 0)
            _read(c);
    }
}

void LocalHttpServer::_read(Connection* c)
{
    if (c->answered)
        return;
    const auto fail = [&](int status) {
        Response r;
        r.status = status;
        r.body = R"({"ok":false})";
        _reply(c, r);
    };
    c->buffer.append(c->socket->readAll());
    if (c->headerEnd < 0) {
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (c->buffer.size() > _limits.maxHeaderBytes)
                fail(431);
            return;
        }
        if (end + 4 > _limits.maxHeaderBytes) {
            fail(431);
            return;
        }
        c->headerEnd = end + 4;
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        if (start.size() != 3 || !start.at(2).startsWith("HTTP/1.")) {
            fail(400);
            return;
        }
        c->request.method = start.at(0);
        const QByteArray target = start.at(1);
        const qsizetype q = target.indexOf('?');
        c->request.path = q < 0 ? target : target.left(q);
        c->request.query = q < 0 ? QByteArray() : target.mid(q + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                fail(400);
                return;
            }
            c->request.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        // The body must have a length we can check up front.
        if (!c->request.header("transfer-encoding").isEmpty()) {
            fail(400);
            return;
        }
        const QByteArray length = c->request.header("content-length");
        bool ok = true;
        c->contentLength = length.isEmpty() ? 0 : length.toLongLong(&ok);
        if (!ok || c->contentLength < 0) {
            fail(400);
            return;
        }
        if (c->contentLength > _limits.maxBodyBytes) {
            fail(413);
            return;
        }
    }
    const qint64 have = c->buffer.size() - c->headerEnd;
    if (have > c->contentLength) {
        fail(400);  // one request per connection, nothing after it
        return;
    }
    if (have < c->contentLength)
        return;
    c->request.body = c->buffer.mid(c->headerEnd);
    c->buffer.clear();
    Response response;
    try {
        response = _handler(c->request);
    } catch (...) {
        response = Response{400, "application/json", R"({"ok":false})", {}};
    }
    _reply(c, response);
}

void LocalHttpServer::_reply(Connection* c, const Response& response)
{
    c->answered = true;
    c->deadline->stop();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    const int status = response.status;
    std::function<void()> after = response.afterReply;
    // The answer goes out in full before anything else happens.
    connect(c->socket, &QTcpSocket::disconnected, this, [this, c, status, after] {
        _connections.removeOne(c);
        c->socket->deleteLater();
        delete c;
        emit served(status);
        if (after)
            after();
    });
    c->socket->write(head + response.body);
    c->socket->disconnectFromHost();
}

void LocalHttpServer::_drop(Connection* c)
{
    if (!_connections.removeOne(c))
        return;
    c->socket->disconnect(this);
    c->socket->abort();
    c->socket->deleteLater();
    delete c;
    emit served(0);
}

} // namespace quillora
