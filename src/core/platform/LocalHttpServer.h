#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace quillora {

struct LocalHttpLimits {
    int maxHeaderBytes = 65536;
    qint64 maxBodyBytes = 65536;
    // From connecting to a complete request.
    int requestTimeLimitMs = 10000;
    int maxConnections = 32;
};

// A small HTTP/1.1 server for one job at a time (the geo relay's callback,
// the viewer's media). It listens only on the addresses it is given, one
// socket each on one shared port, so it never answers on an interface it
// was not asked for. Every connection carries one request: the header and
// the body are capped, a peer that has not sent its request within the idle
// limit is dropped, and the answer closes the connection. Nothing about a
// request is logged.
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    using Limits = LocalHttpLimits;

    struct Request {
        QByteArray method;
        QByteArray path;  // without the query
        QByteArray query;
        QList<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased
        QByteArray body;
        QByteArray header(const QByteArray& lowerName) const;
    };

    struct Response {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        // Runs once the answer has left (the connection is closed).
        std::function<void()> afterReply;
        // More header lines; a "Cache-Control" here replaces the default.
        QList<std::pair<QByteArray, QByteArray>> headers;
        // A slice of shared bytes sent instead of `body`, a chunk at a time
        // as the peer reads, so a large answer is never copied whole.
        QByteArray stream;
        qint64 streamOffset = 0;
        qint64 streamLength = -1;  // -1: no stream
        // HEAD: the length of the body is announced, nothing of it sent.
        bool omitBody = false;
    };

    using Handler = std::function<Response(const Request&)>;

    explicit LocalHttpServer(Handler handler, Limits limits = {}, QObject* parent = nullptr);
    ~LocalHttpServer() override;

    // Binds every address on one free port (or `port`). Addresses that
    // cannot share the port are left out; false when none could be bound.
    bool listen(const QList<QHostAddress>& addresses, quint16 port = 0);
    // Closes the listeners and drops every open connection at once.
    void close();
    bool isListening() const;
    quint16 port() const { return _port; }
    // The addresses actually bound, in the order given.
    QList<QHostAddress> addresses() const;
    int openConnections() const { return int(_connections.size()); }

    static QByteArray reasonPhrase(int status);

signals:
    // After each answer, with its status; 0 when a peer was dropped unanswered.
    void served(int status);

private:
    struct Connection;
    void _accept(QTcpServer* server);
    void _read(Connection* connection);
    void _reply(Connection* connection, const Response& response);
    void _pump(Connection* connection);
    void _drop(Connection* connection);

    Handler _handler;
    Limits _limits;
    quint16 _port = 0;
    QList<QTcpServer*> _servers;
    QList<Connection*> _connections;
};

} // namespace quillora
