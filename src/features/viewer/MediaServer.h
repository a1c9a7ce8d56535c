#pragma once

#include "core/platform/LocalHttpServer.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace quillora {

class Random;

// The media type a player is told for a decrypted file, by its extension
// (lower case, with its dot); "application/octet-stream" for anything else.
QByteArray mediaTypeForExtension(const QString& extension);

// What a "Range" header asks of `total` bytes.
struct MediaRange {
    enum class Kind { Whole, Slice, Unsatisfiable };
    Kind kind = Kind::Whole;
    qint64 start = 0;
    qint64 end = -1; // inclusive
};
MediaRange parseMediaRange(const QByteArray& rangeHeader, qint64 total);

// Serves one decrypted file from memory to the platform player, on
// 127.0.0.1 only, under a path that holds a random token. Byte ranges let the
// player seek; every answer is sent from the shared bytes a chunk at a time,
// never copied whole. Stopping forgets the token and the port.
class MediaServer : public QObject {
    Q_OBJECT
public:
    // `data` is shared, not copied.
    MediaServer(QByteArray data, QString extension, Random& random, QObject* parent = nullptr);
    ~MediaServer() override;

    // Binds 127.0.0.1 on a free port with a new token; false when it cannot.
    bool start();
    void stop();
    bool isListening() const;
    // http://127.0.0.1:PORT/media/TOKEN.ext, empty while stopped.
    QUrl url() const;
    quint16 port() const;

    LocalHttpServer::Response answer(const LocalHttpServer::Request& request) const;

private:
    QByteArray _data;
    QString _extension;
    QByteArray _mediaType;
    Random& _random;
    QByteArray _prefix; // "/media/" + token
    std::unique_ptr<LocalHttpServer> _server;
};

} // namespace quillora
