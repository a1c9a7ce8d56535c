/*
 * Serves one HTTP/1.1 request per TCP connection on the listed local addresses. listen opens a
 * QTcpServer per address. Each accepted socket gets a Connection that buffers bytes until the
 * header and the declared body are in, passes the parsed request to the handler and writes the
 * answer with Connection: close. A plain body goes out in one write, while a streamed answer is
 * pumped in 64 KiB chunks as the socket drains; one deadline timer per connection drops slow
 * requests and stalled streams.
 */
#include "core/platform/LocalHttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace quillora {

// Owned by the server through _connections; deleted when the socket disconnects after an answer,
// or by _drop or close.
struct LocalHttpServer::Connection {
    QTcpSocket* socket = nullptr;
    QTimer* deadline = nullptr;
    QByteArray buffer;
    // Offset just past the blank line that ends the header, or -1 while the header is incomplete.
    qsizetype headerEnd = -1;
    qint64 contentLength = 0;
    Request request;
    // Set before the answer is written; from then on, readyRead and the early-disconnect handler
    // do nothing.
    bool answered = false;
    // The slice still to send of a streamed answer.
    QByteArray stream;
    qint64 streamPos = 0;
    qint64 streamEnd = 0;
};

namespace {
constexpr qint64 kStreamChunk = 64 * 1024;
// What may wait in the socket's buffer before the peer has read it.
constexpr qint64 kStreamQueued = 256 * 1024;
} // namespace

// _read stores names lower-cased, so callers pass a lower-case name; the first match wins, and a
// missing header gives an empty array, the same as a header with no value.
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
    // Listening again first tears down every server and connection.
    close();
    _port = port;
    for (const QHostAddress& address : addresses) {
        // Never a wildcard: it would answer on interfaces nobody listed.
        if (address.isNull() || address == QHostAddress::Any || address == QHostAddress::AnyIPv4
            || address == QHostAddress::AnyIPv6)
            continue;
        auto* server = new QTcpServer(this);
        // Caps each QTcpServer's backlog; _accept applies the same number to open connections
        // across all servers.
        server->setMaxPendingConnections(_limits.maxConnections);
        if (!server->listen(address, _port)) {
            delete server;
            continue;
        }
        _port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server] { _accept(server); });
        _servers.append(server);
    }
    // The stored port is reset to 0 when no address bound.
    if (_servers.isEmpty())
        _port = 0;
    return !_servers.isEmpty();
}

void LocalHttpServer::close()
{
    // exchange empties the lists first, so code run during teardown sees no servers or
    // connections; deleteLater because a server may be inside one of its own signals.
    for (QTcpServer* server : std::exchange(_servers, {})) {
        server->close();
        server->deleteLater();
    }
    for (Connection* c : std::exchange(_connections, {})) {
        // Disconnected first so the signal from abort cannot reach _drop or the reply handler with
        // a freed Connection.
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
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Codes not listed still get a non-empty phrase, so the status line keeps three parts.
    default: return "Status";
    }
}

void LocalHttpServer::_accept(QTcpServer* server)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        // Over the limit, the socket is aborted at once with no answer.
        if (_connections.size() >= _limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* c = new Connection;
        c->socket = socket;
        // Parented to the socket, so it is deleted along with it.
        c->deadline = new QTimer(socket);
        c->deadline->setSingleShot(true);
        // A peer that is too slow with its request, or stops reading a
        // streamed answer, is dropped.
        connect(c->deadline, &QTimer::timeout, this, [this, c] {
            // Once a plain answer is out the timer is stopped; it only drops a connection still
            // waiting for its request or with stream bytes unsent.
            if (!c->answered || c->streamPos < c->streamEnd)
                _drop(c);
        });
        c->deadline->start(_limits.requestTimeLimitMs);
        _connections.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { _read(c); });
        // Only a peer leaving before the answer is dropped here; after the answer, the disconnect
        // handler set in _reply cleans up.
        connect(socket, &QTcpSocket::disconnected, this, [this, c] {
            if (!c->answered)
                _drop(c);
        });
        // Bytes that arrived before readyRead was connected would otherwise wait for the next
        // packet.
        if (socket->bytesAvailable() > 0)
            _read(c);
    }
}

void LocalHttpServer::_read(Connection* c)
{
    if (c->answered)
        return;
    // Each parse error answers with the given status and a small JSON body, and so ends the
    // connection.
    const auto fail = [&](int status) {
        Response r;
        r.status = status;
        r.body = R"({"ok":false})";
        _reply(c, r);
    };
    c->buffer.append(c->socket->readAll());
    if (c->headerEnd < 0) {
        // The header is parsed only once; later calls just collect body bytes.
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // Still without the blank line, a buffer already over the cap can never become a valid
            // header.
            if (c->buffer.size() > _limits.maxHeaderBytes)
                fail(431);
            return;
        }
        // The header can arrive in a single read together with body bytes, so its own size is
        // checked separately.
        if (end + 4 > _limits.maxHeaderBytes) {
            fail(431);
            return;
        }
        c->headerEnd = end + 4;
        // Split on LF alone; trimmed then strips the CR, so lines ending in a bare LF are accepted
        // too.
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        // Exactly three parts, e.g. GET /a?b=1 HTTP/1.1; a target containing a space makes four
        // and is rejected.
        if (start.size() != 3 || !start.at(2).startsWith("HTTP/1.")) {
            fail(400);
            return;
        }
        c->request.method = start.at(0);
        const QByteArray target = start.at(1);
        // The query is kept raw, everything after the first ?, with no decoding.
        const qsizetype q = target.indexOf('?');
        c->request.path = q < 0 ? target : target.left(q);
        c->request.query = q < 0 ? QByteArray() : target.mid(q + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // A line without a colon, or one that starts with one, rejects the request; so does an
            // empty line.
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
        // No Content-Length means no body; a non-numeric or negative value gets 400.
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
    // have counts the body bytes received so far: with Content-Length 10, 12 bytes are rejected
    // and 8 wait for more.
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
    // Any exception from the handler becomes a plain 400, so it never reaches Qt's event loop.
    try {
        response = _handler(c->request);
    } catch (...) {
        response = Response();
        response.status = 400;
        response.body = R"({"ok":false})";
    }
    _reply(c, response);
}

void LocalHttpServer::_reply(Connection* c, const Response& response)
{
    // answered, together with the stopped deadline, makes later reads, timeouts and early
    // disconnects do nothing for this connection.
    c->answered = true;
    c->deadline->stop();
    const bool streamed = response.streamLength >= 0;
    qint64 length = response.body.size();
    if (streamed) {
        const qint64 total = response.stream.size();
        // The slice is clamped to the stream: with 1000 bytes, offset 900 and length 200, bytes
        // 900 to 999 are sent and Content-Length is 100; a negative offset starts at 0.
        c->streamPos = std::clamp<qint64>(response.streamOffset, 0, total);
        c->streamEnd = std::min(total, c->streamPos + response.streamLength);
        length = c->streamEnd - c->streamPos;
        // With omitBody the header still states the slice length, but no byte is queued.
        if (response.omitBody)
            c->streamPos = c->streamEnd;
        else
            c->stream = response.stream;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    // A Cache-Control from the handler, in any letter case, replaces the default no-store.
    bool cacheControl = false;
    for (const auto& [name, value] : response.headers) {
        cacheControl = cacheControl || name.compare("cache-control", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (!cacheControl)
        head += "Cache-Control: no-store\r\n";
    head += "Connection: close\r\n\r\n";
    const int status = response.status;
    // Status and callback are copied out, because the response belongs to the caller and is gone
    // by the time the socket closes.
    std::function<void()> after = response.afterReply;
    // The answer goes out in full before anything else happens.
    connect(c->socket, &QTcpSocket::disconnected, this, [this, c, status, after] {
        // The only cleanup after an answer: the Connection is freed, served reports the status and
        // afterReply runs, in that order.
        _connections.removeOne(c);
        c->socket->deleteLater();
        delete c;
        emit served(status);
        if (after)
            after();
    });
    c->socket->write(head);
    if (!streamed) {
        if (!response.omitBody)
            c->socket->write(response.body);
        // disconnectFromHost waits for pending bytes to be written before it closes.
        c->socket->disconnectFromHost();
        return;
    }
    // Each drained write calls _pump again to refill the queue.
    connect(c->socket, &QTcpSocket::bytesWritten, this, [this, c] { _pump(c); });
    _pump(c);
}

void LocalHttpServer::_pump(Connection* c)
{
    // Refills to 256 KiB queued, in 64 KiB writes: a fresh 1 MiB stream queues four chunks, then
    // waits for bytesWritten.
    while (c->streamPos < c->streamEnd && c->socket->bytesToWrite() < kStreamQueued) {
        const qint64 n = std::min(kStreamChunk, c->streamEnd - c->streamPos);
        c->socket->write(c->stream.constData() + c->streamPos, n);
        c->streamPos += n;
    }
    if (c->streamPos < c->streamEnd) {
        // Restarted on each refill, so it only fires when the peer stops reading for the whole
        // limit.
        c->deadline->start(_limits.requestTimeLimitMs);
        return;
    }
    c->deadline->stop();
    c->stream = QByteArray();
    // The bytesWritten hook is removed so the closing writes cannot start another pump.
    disconnect(c->socket, &QTcpSocket::bytesWritten, this, nullptr);
    c->socket->disconnectFromHost();
}

void LocalHttpServer::_drop(Connection* c)
{
    // A connection already removed is not dropped twice.
    if (!_connections.removeOne(c))
        return;
    c->socket->disconnect(this);
    c->socket->abort();
    c->socket->deleteLater();
    delete c;
    emit served(0);
}

} // namespace quillora
