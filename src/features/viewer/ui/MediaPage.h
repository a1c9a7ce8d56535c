#pragma once

#include "features/viewer/ui/MediaPlayback.h"
#include "features/viewer/ui/ViewerPage.h"

#include <QPointer>

class QLabel;
class QSlider;
class QToolButton;

namespace quillora {

class Random;

// Slider, times, play/pause and stop for one player.
class MediaControls : public QWidget {
    Q_OBJECT
public:
    explicit MediaControls(MediaPlayerPort* player, QWidget* parent = nullptr);

    QSlider* slider() const { return _slider; }
    QToolButton* playButton() const { return _play; }
    QToolButton* stopButton() const { return _stop; }
    QString positionText() const;
    QString durationText() const;

private:
    void _setDuration(qint64 ms);
    void _setPosition(qint64 ms);
    void _setPlaying(bool playing);

    QPointer<MediaPlayerPort> _player;
    QSlider* _slider = nullptr;
    QLabel* _position = nullptr;
    QLabel* _duration = nullptr;
    QToolButton* _play = nullptr;
    QToolButton* _stop = nullptr;
};

// Audio or video, played from the decrypted bytes (see MediaOpening). The
// viewer shows its loading page until the player is ready and the universal
// page when playback cannot be prepared.
class MediaPage : public ViewerPage {
    Q_OBJECT
public:
    MediaPage(const DecryptedFileData& file, bool video, QString tempRoot, Random& random,
              const MediaPlayerFactory& factory, MediaTimings timings);
    ~MediaPage() override;
    void start() override;

    MediaOpening* opening() const { return _opening; }
    MediaPlayerPort* player() const { return _player; }
    MediaControls* controls() const { return _controls; }

private:
    void _ready();

    bool _video;
    MediaPlayerPort* _player = nullptr;
    MediaOpening* _opening = nullptr;
    QWidget* _videoWidget = nullptr;
    MediaControls* _controls = nullptr;
};

} // namespace quillora
