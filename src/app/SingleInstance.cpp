/*
 * Keeps one running instance per user over a local socket. listen() probes the socket path and
 * takes it over only when nobody answers. Each accepted connection goes to _accept, which checks
 * the peer's uid, reads one JSON line, replies "ok\n" and emits messageReceived. sendToRunning is
 * the client side of the same exchange, checked with the same peerUid and size cap.
 */
#include "app/SingleInstance.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace quillora {

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), _socketPath(std::move(socketPath)), _acceptedUid(geteuid())
{
}

SingleInstance::~SingleInstance()
{
    if (_server)
        _server->close();
}

QString SingleInstance::defaultSocketPath()
{
    // Qt checks that the runtime folder belongs to the user and is 0700.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime location the path falls back to a per-uid folder in the temporary folder,
    // e.g. uid 1000 and /tmp give /tmp/runtime-1000.
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(geteuid());
    return dir + QStringLiteral("/quillora-instance.sock");
}

std::optional<uid_t> SingleInstance::peerUid(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return std::nullopt;
    // SO_PEERCRED fills in the peer's credentials; a failed call or a length other than the
    // structure's size gives nothing, which both callers treat as a refusal.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

std::optional<SingleInstance::Message> SingleInstance::parseMessage(const QByteArray& line)
{
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("method")).isString())
        return std::nullopt;
    const QJsonObject object = doc.object();
    return Message{object.value(QStringLiteral("method")).toString(),
                   object.value(QStringLiteral("argument")).toVariant()};
}

bool SingleInstance::sendToRunning(const QString& method, const QVariant& argument, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    // Each wait below gets the whole timeoutMs, so the exchange can take several times that long
    // in all.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Only a server of our own user gets the path.
    if (peerUid(socket.socketDescriptor()) != std::optional<uid_t>(geteuid()))
        return false;
    QJsonObject message{{QStringLiteral("method"), method}};
    if (argument.isValid())
        message.insert(QStringLiteral("argument"), QJsonValue::fromVariant(argument));
    QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    if (line.size() > kMaxMessageBytes)
        return false;
    socket.write(line);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray reply;
    // The reply must be exactly "ok\n"; more than 16 bytes, a timeout or any other text counts as
    // unconfirmed.
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
        reply += socket.readAll();
        if (reply.size() > 16)
            return false;
    }
    return reply == "ok\n";
}

bool SingleInstance::listen()
{
    if (_server)
        return _server->isListening();
    // Qt binds restricted sockets elsewhere and renames them into place,
    // which would silently take the name from a live instance: ask first.
    {
        QLocalSocket probe;
        probe.connectToServer(_socketPath);
        if (probe.waitForConnected(1000))
            return false;
    }
    _server = new QLocalServer(this);
    _server->setSocketOptions(_worldAccessible ? QLocalServer::WorldAccessOption : QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection())
            _accept(socket);
    });
    if (_server->listen(_socketPath))
        return true;
    // Nobody answered above, so what is there is left from a crash.
    if (_server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(_socketPath);
        // Only an address in use is cleaned up and retried once; other errors return false and
        // leave the server object in place.
        return _server->listen(_socketPath);
    }
    return false;
}

bool SingleInstance::isListening() const
{
    return _server && _server->isListening();
}

void SingleInstance::_accept(QLocalSocket* socket)
{
    // A peer of another uid is aborted and reported through peerRefused before anything is read.
    if (peerUid(socket->socketDescriptor()) != std::optional<uid_t>(_acceptedUid)) {
        socket->abort();
        socket->deleteLater();
        emit peerRefused();
        return;
    }
    // An idle or endless peer is dropped.
    auto* idle = new QTimer(socket);
    // The timer is a child of the socket and dies with it; it starts once and incoming data does
    // not restart it, so a connection gets kPeerTimeoutMs in all.
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    idle->start(kPeerTimeoutMs);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // Partial data waits in a dynamic property on the socket between readyRead calls; the cap
        // applies to everything received so far.
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        if (buffer.size() > kMaxMessageBytes) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        const qsizetype end = buffer.indexOf('\n');
        if (end < 0) {
            socket->setProperty("buffer", buffer);
            return;
        }
        // Only the first line is used: bytes after its line feed are dropped when the buffer is
        // reset.
        const std::optional<Message> message = parseMessage(buffer.left(end));
        socket->setProperty("buffer", QByteArray());
        if (!message) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // The reply goes out before messageReceived is emitted, so the sender is confirmed before
        // the message is handled; the disconnect then deletes the socket through the disconnected
        // connection.
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        emit messageReceived(message->method, message->argument);
    });
}

} // namespace quillora
