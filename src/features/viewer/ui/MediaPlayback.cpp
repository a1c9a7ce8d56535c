/*
 * Hands decrypted media to a player by trying three ways in turn: from a memory buffer, through a
 * loopback media server, and as a temporary file. MediaOpening drives the sequence with two
 * single-shot timers, one per attempt and one watchdog for the whole opening. It moves to the next
 * way whenever the player reports failure or the attempt's timer fires. The first opened() of a
 * live attempt ends the opening with ready(). Running out of ways, the watchdog firing, or a
 * failure after opening ends it with failed(), after release() has torn down the source, server,
 * buffer and temporary file. PlatformMediaPlayer adapts QMediaPlayer to the player port.
 */
#include "features/viewer/ui/MediaPlayback.h"

#include "core/storage/SecureDelete.h"
#include "core/storage/TempRoot.h"
#include "features/viewer/LiveTempFolder.h"
#include "features/viewer/MediaServer.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QFile>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>

namespace quillora {
namespace {

class PlatformMediaPlayer final : public MediaPlayerPort {
public:
    PlatformMediaPlayer(bool video, QObject* parent) : MediaPlayerPort(parent), _player(new QMediaPlayer(this))
    {
        // Without an audio output an audio pipeline stops unlinked; with one
        // but no device, a video without sound never prerolls. So audio always
        // gets one, video only when a device exists.
        if (!video || !QMediaDevices::audioOutputs().isEmpty())
            _player->setAudioOutput(new QAudioOutput(this));
        // Loaded, buffering and buffered all count as opened, but _opened turns them into a single
        // opened() per source.
        connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (_quiet)
                return;
            switch (status) {
            case QMediaPlayer::LoadedMedia:
            case QMediaPlayer::BufferingMedia:
            case QMediaPlayer::BufferedMedia:
                if (!_opened) {
                    _opened = true;
                    emit opened();
                }
                break;
            case QMediaPlayer::InvalidMedia:
                emit failed();
                break;
            default:
                break;
            }
        });
        connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
            if (!_quiet && error != QMediaPlayer::NoError)
                emit failed();
        });
        connect(_player, &QMediaPlayer::positionChanged, this, &MediaPlayerPort::positionChanged);
        connect(_player, &QMediaPlayer::durationChanged, this, &MediaPlayerPort::durationChanged);
        // The three playback states reduce to one playing flag; paused and stopped both report
        // false.
        connect(_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
            emit playingChanged(state == QMediaPlayer::PlayingState);
        });
    }

    void openDevice(QIODevice* device, const QUrl& nameHint) override
    {
        // A new source clears both flags, so it can report opened once, and its errors are heard
        // again after a reset.
        _opened = false;
        _quiet = false;
        _player->setSourceDevice(device, nameHint);
    }
    void openUrl(const QUrl& url) override
    {
        _opened = false;
        _quiet = false;
        _player->setSource(url);
    }
    void reset() override
    {
        // A source given up on reports nothing more.
        _quiet = true;
        _player->stop();
        _player->setSource(QUrl());
    }
    void play() override { _player->play(); }
    void pause() override { _player->pause(); }
    // Implemented as pause and rewind, so the source stays set and play resumes from the start.
    void stop() override
    {
        _player->pause();
        _player->setPosition(0);
    }
    void seek(qint64 ms) override { _player->setPosition(ms); }
    qint64 position() const override { return _player->position(); }
    qint64 duration() const override { return _player->duration(); }
    bool playing() const override { return _player->playbackState() == QMediaPlayer::PlayingState; }
    void setVideoOutput(QObject* output) override { _player->setVideoOutput(output); }

private:
    QMediaPlayer* _player;
    bool _opened = false;
    bool _quiet = false;
};

} // namespace

MediaPlayerPort* createPlatformMediaPlayer(bool video, QObject* parent)
{
    return new PlatformMediaPlayer(video, parent);
}

MediaOpening::MediaOpening(MediaPlayerPort* player, QByteArray data, QString extension, bool video,
                           QString tempRoot, Random& random, MediaTimings timings, QObject* parent)
    : QObject(parent)
    , _player(player)
    , _data(std::move(data))
    , _extension(std::move(extension))
    , _video(video)
    , _tempRoot(std::move(tempRoot))
    , _random(random)
    , _timings(timings)
{
    _watchdog = new QTimer(this);
    _watchdog->setSingleShot(true);
    // The watchdog bounds the whole opening; once the opening has finished, its firing does
    // nothing.
    connect(_watchdog, &QTimer::timeout, this, [this] {
        if (!_finished)
            _fail();
    });
    _step = new QTimer(this);
    _step->setSingleShot(true);
    connect(_step, &QTimer::timeout, this, &MediaOpening::_next);
    if (_player) {
        // Ignored outside an attempt or once the outcome is known, so only the first opened() of a
        // live attempt becomes ready().
        connect(_player, &MediaPlayerPort::opened, this, [this] {
            if (_finished || _way == Way::None)
                return;
            _step->stop();
            _watchdog->stop();
            _finished = true;
            emit ready(_way);
        });
        // Before the outcome, a failure cancels the attempt's timer and moves on to the next way;
        // after release, nothing is acted on.
        connect(_player, &MediaPlayerPort::failed, this, [this] {
            if (_released)
                return;
            if (_finished) {
                // It opened, then broke while playing.
                if (!_failed)
                    _fail();
                return;
            }
            _step->stop();
            _next();
        });
    }
}

MediaOpening::~MediaOpening()
{
    release();
}

void MediaOpening::start()
{
    // These guards make start one-shot: a second call, or a call after release, does nothing.
    if (_way != Way::None || _finished || _released)
        return;
    _watchdog->start(_timings.watchdogMs);
    _try(Way::Memory);
}

int MediaOpening::_limitFor(Way way) const
{
    // Video gets the same limit for every way, while audio has one limit per way.
    if (_video)
        return _timings.videoStepMs;
    switch (way) {
    case Way::Memory: return _timings.audioMemoryMs;
    case Way::Server: return _timings.audioServerMs;
    default: return _timings.audioFileMs;
    }
}

void MediaOpening::_try(Way way)
{
    if (!_player)
        return _fail();
    _way = way;
    _attempts.append(way);
    // The name hint carries only the extension so the player can tell the format: ".mp4" gives
    // "media.mp4", and no extension gives "media.bin".
    const QString hint = QStringLiteral("media") + (_extension.isEmpty() ? QStringLiteral(".bin") : _extension);
    switch (way) {
    case Way::Memory:
        _buffer = new QBuffer(this);
        _buffer->setData(_data);
        _buffer->open(QIODevice::ReadOnly);
        // The timer starts before the player gets the source. A failure reported during openDevice
        // therefore stops this timer rather than being followed by a restart.
        _step->start(_limitFor(way));
        _player->openDevice(_buffer, QUrl(hint));
        return;
    case Way::Server:
        _server = std::make_unique<MediaServer>(_data, _extension, _random);
        // A server that cannot start skips straight on to the file way.
        if (!_server->start())
            return _next();
        _step->start(_limitFor(way));
        _player->openUrl(_server->url());
        return;
    case Way::File: {
        const QString path = _writeTemporaryFile();
        // An empty path means the file could not be written. _next then fails the opening, since
        // File is the last way.
        if (path.isEmpty())
            return _next();
        _step->start(_limitFor(way));
        _player->openUrl(QUrl::fromLocalFile(path));
        return;
    }
    case Way::None:
        break;
    }
}

void MediaOpening::_next()
{
    if (_finished || _released)
        return;
    // Resetting first silences the abandoned source, so its late reports do not count against the
    // next way.
    if (_player)
        _player->reset();
    const Way previous = _way;
    if (previous == Way::Memory) {
        if (_buffer) {
            _buffer->close();
            _buffer->deleteLater();
            _buffer = nullptr;
        }
        return _try(Way::Server);
    }
    if (previous == Way::Server) {
        if (_server)
            _server->stop();
        return _try(Way::File);
    }
    // Reached only after the file way, or when no way was recorded, so nothing is left to try.
    _fail();
}

void MediaOpening::_fail()
{
    // The flags are set before release and the signal, so any handler that runs in between sees
    // the opening as over.
    _failed = true;
    _finished = true;
    release();
    emit failed();
}

void MediaOpening::release()
{
    if (_released)
        return;
    _released = true;
    _watchdog->stop();
    _step->stop();
    if (_player) {
        _player->reset();
        // Detaching the output leaves the player no widget to draw into once the page goes.
        _player->setVideoOutput(nullptr);
    }
    if (_server) {
        _server->stop();
        _server.reset();
    }
    if (_buffer) {
        _buffer->close();
        delete _buffer;
        _buffer = nullptr;
    }
    _deleteTemporaryFile();
}

QString MediaOpening::_writeTemporaryFile()
{
    try {
        TempRoot folder(ensureLiveTempFolder(_tempRoot));
        const QString path = folder.createFile(QStringLiteral("media_"),
                                               _extension.isEmpty() ? QStringLiteral(".bin") : _extension);
        // The path is recorded before writing, so a partly written file is still removed by the
        // cleanup below.
        _tempFile = path;
        QFile file(path);
        // A short write or a failed flush counts as failure, so the player is never handed a
        // truncated copy.
        if (!file.open(QIODevice::WriteOnly) || file.write(_data) != _data.size() || !file.flush()) {
            _deleteTemporaryFile();
            return {};
        }
        file.close();
        return path;
    } catch (const std::exception&) {
        _deleteTemporaryFile();
        return {};
    }
}

void MediaOpening::_deleteTemporaryFile()
{
    if (_tempFile.isEmpty())
        return;
    // A failed delete is left to the housekeeping of the temporary root.
    secureDeleteFile(_tempFile, kSecureDeletePasses, _random);
    _tempFile.clear();
}

QString formatMediaTime(qint64 ms)
{
    // Negative input counts as zero. 3723000 ms gives 3723 s: 1 hour, 2 minutes and 3 seconds,
    // shown as "01:02:03". Hours are not wrapped, so 100 hours reads "100:00:00".
    const qint64 total = std::max<qint64>(ms, 0) / 1000;
    const qint64 hours = total / 3600;
    const qint64 minutes = (total / 60) % 60;
    const qint64 seconds = total % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QString ms2 = two(minutes) + QLatin1Char(':') + two(seconds);
    return hours > 0 ? two(hours) + QLatin1Char(':') + ms2 : ms2;
}

} // namespace quillora
