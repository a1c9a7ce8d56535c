// What a probe address answers, through the real HTTP client: a loopback
// server sends the input as its response and closes.

#include "FuzzSupport.h"

#include "core/platform/HttpClient.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTcpServer server;
    static QByteArray answer;
    static const bool listening = [] {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on the loopback");
        QObject::connect(&server, &QTcpServer::newConnection, [] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Answer once the request is in, and drain it, so closing
                // does not reset the connection under the reply.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->write(answer);
                    socket->disconnectFromHost();
                });
            }
        });
        return true;
    }();
    (void)listening;

    answer = fuzz::bytes(data, size).toByteArray();
    HttpRequest request;
    request.headers = {{"Connection", "close"}, {"User-Agent", "OfflineManager/1.0"}};
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    request.statusOnly = true;
    request.timeLimitMs = 5000;
    fuzz::refusalsAreFine([&] { (void)QtHttpClient().send(request); });
    return 0;
}
