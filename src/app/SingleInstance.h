#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

namespace quillora {

// One main window per user. The first start listens on a local socket in the
// user's runtime folder; a later start hands its file (or a request to come
// forward) to it and exits. Both sides check the other end's user id with
// SO_PEERCRED: the server drops peers of another user, the client talks
// only to a server of its own user.
//
// The wire: one line of compact JSON {"method":..,"argument":..}, at most
// kMaxMessageBytes; the server answers "ok\n".
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;
    static constexpr int kPeerTimeoutMs = 5000;

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // <runtime folder>/quillora-instance.sock.
    static QString defaultSocketPath();

    // Hands a message to a running instance; true when it confirmed.
    bool sendToRunning(const QString& method, const QVariant& argument = {}, int timeoutMs = 3000) const;
    // Becomes the running instance. A stale socket left by a crash is
    // replaced only when nobody answers on it.
    bool listen();
    bool isListening() const;
    const QString& socketPath() const { return _socketPath; }

    // The user whose peers are accepted (the process's own by default).
    void setAcceptedUid(uid_t uid) { _acceptedUid = uid; }
    // Lets other users reach the socket file (tests that prove the uid
    // check itself, not the folder's permissions, keeps them out).
    void setWorldAccessible(bool on) { _worldAccessible = on; }

    // The uid of the process at the other end of a connected local socket.
    static std::optional<uid_t> peerUid(qintptr socketDescriptor);

    // One received line (without its line feed) as a message; nothing when
    // it is not an object with a text "method".
    struct Message {
        QString method;
        QVariant argument;
    };
    static std::optional<Message> parseMessage(const QByteArray& line);

signals:
    void messageReceived(const QString& method, const QVariant& argument);
    void peerRefused();

private:
    void _accept(QLocalSocket* socket);

    QString _socketPath;
    QLocalServer* _server = nullptr;
    uid_t _acceptedUid;
    bool _worldAccessible = false;
};

} // namespace quillora
