#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QBuffer;
class QIODevice;
class QTimer;

namespace quillora {

class MediaServer;
class Random;

// How long each way of handing the plaintext to the player may take, and the
// limit of the whole opening. Tests scale them down.
struct MediaTimings {
    int watchdogMs = 28000;
    int videoStepMs = 16000;
    int audioMemoryMs = 12000;
    int audioServerMs = 10000;
    int audioFileMs = 12000;
};

// The player the viewer drives. It reports, once per source, that the
// source opened or failed; a failure after opening comes as failed() too.
class MediaPlayerPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void openDevice(QIODevice* device, const QUrl& nameHint) = 0;
    virtual void openUrl(const QUrl& url) = 0;
    // Stops and forgets the source.
    virtual void reset() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Pauses and returns to the start.
    virtual void stop() = 0;
    virtual void seek(qint64 ms) = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual bool playing() const = 0;
    // The widget (or sink) frames go to; none for audio.
    virtual void setVideoOutput(QObject* output) = 0;

signals:
    void opened();
    void failed();
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    void playingChanged(bool playing);
};

// The platform player (Qt Multimedia). Audio goes to the default output
// when there is one; a video plays without sound when there is none.
MediaPlayerPort* createPlatformMediaPlayer(bool video, QObject* parent = nullptr);

using MediaPlayerFactory = std::function<MediaPlayerPort*(bool video, QObject* parent)>;

// Hands the decrypted bytes to a player: first from memory, then through the
// loopback media server, and only last as a private temporary file, which is
// overwritten and removed on release. Each way has its time limit and the
// whole opening the watchdog's; every failure ends in failed().
class MediaOpening : public QObject {
    Q_OBJECT
public:
    enum class Way { None, Memory, Server, File };

    // `data` is shared, not copied; `extension` is the record's normalised
    // one. A temporary file goes into the live folder of `tempRoot`. `random` must outlive this.
    MediaOpening(MediaPlayerPort* player, QByteArray data, QString extension, bool video, QString tempRoot,
                 Random& random, MediaTimings timings = {}, QObject* parent = nullptr);
    ~MediaOpening() override;

    void start();
    // Stops the player's source, the server and the timers, and destroys the
    // temporary file. Safe to call more than once.
    void release();

    Way way() const { return _way; }
    bool finished() const { return _finished; }
    bool mediaFailed() const { return _failed; }
    // The ways tried, in order (tests follow the sequence).
    const QList<Way>& attempts() const { return _attempts; }
    QString temporaryFile() const { return _tempFile; }
    const MediaServer* server() const { return _server.get(); }

signals:
    void ready(MediaOpening::Way way);
    void failed();

private:
    void _try(Way way);
    void _next();
    void _fail();
    int _limitFor(Way way) const;
    QString _writeTemporaryFile();
    void _deleteTemporaryFile();

    QPointer<MediaPlayerPort> _player;
    QByteArray _data;
    QString _extension;
    bool _video;
    QString _tempRoot;
    Random& _random;
    MediaTimings _timings;

    QBuffer* _buffer = nullptr;
    std::unique_ptr<MediaServer> _server;
    QString _tempFile;
    QTimer* _watchdog = nullptr;
    QTimer* _step = nullptr;
    Way _way = Way::None;
    QList<Way> _attempts;
    bool _finished = false;
    bool _failed = false;
    bool _released = false;
};

// 62 s -> "01:02"; one hour and more -> "01:02:03".
QString formatMediaTime(qint64 ms);

} // namespace quillora
