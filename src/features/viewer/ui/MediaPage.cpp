/*
 * Builds the audio and video viewer pages and their playback controls. A page creates a player,
 * from the given factory or the platform one, and hands it with the decrypted bytes to a
 * MediaOpening, which it starts one event loop turn later. When the opening reports ready, the
 * page assembles the content widget; when it fails, the page gives up. MediaControls mirror the
 * player's duration, position and playing state through its signals, and turn slider moves and
 * button clicks into player calls. A missing or destroyed player makes the controls do nothing.
 */
#include "features/viewer/ui/MediaPage.h"

#include "core/text/Localization.h"
#include "features/viewer/ViewerContent.h"
#include "ui/AppIcons.h"
#include "ui/ScreenParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <cmath>

namespace quillora {

MediaControls::MediaControls(MediaPlayerPort* player, QWidget* parent) : QWidget(parent), _player(player)
{
    setObjectName(QStringLiteral("mediaControls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    _slider = new QSlider(Qt::Horizontal);
    _slider->setObjectName(QStringLiteral("mediaSlider"));
    _slider->setAccessibleName(L::get(QStringLiteral("media_position")));
    // The slider works in milliseconds, so arrow keys move one second and page keys move ten.
    _slider->setSingleStep(1000);
    _slider->setPageStep(10000);
    column->addWidget(_slider);

    auto* row = new QHBoxLayout;
    _position = viewerLabel(formatMediaTime(0), "mediaPosition");
    _position->setWordWrap(false);
    _play = iconButton(QStringLiteral("play"), L::get(QStringLiteral("media_play")));
    _play->setObjectName(QStringLiteral("mediaPlay"));
    _stop = iconButton(QStringLiteral("stop"), L::get(QStringLiteral("media_stop")));
    _stop->setObjectName(QStringLiteral("mediaStop"));
    _duration = viewerLabel(formatMediaTime(0), "mediaDuration");
    _duration->setWordWrap(false);
    row->addWidget(_position);
    row->addStretch(1);
    row->addWidget(_play);
    row->addWidget(_stop);
    row->addStretch(1);
    row->addWidget(_duration);
    column->addLayout(row);

    // Only user moves reach this handler. The programmatic updates in _setDuration and
    // _setPosition block the slider's signals, so they never echo back as seeks.
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        if (_player)
            _player->seek(std::llround(double(value)));
    });
    connect(_play, &QToolButton::clicked, this, [this] {
        if (!_player)
            return;
        if (_player->playing())
            _player->pause();
        else
            _player->play();
    });
    connect(_stop, &QToolButton::clicked, this, [this] {
        if (_player)
            _player->stop();
    });
    // The starting values are read once after connecting, since the player may already know them
    // before it sends any signal.
    if (_player) {
        connect(_player, &MediaPlayerPort::durationChanged, this, &MediaControls::_setDuration);
        connect(_player, &MediaPlayerPort::positionChanged, this, &MediaControls::_setPosition);
        connect(_player, &MediaPlayerPort::playingChanged, this, &MediaControls::_setPlaying);
        _setDuration(_player->duration());
        _setPosition(_player->position());
        _setPlaying(_player->playing());
    } else {
        // Without a player the slider stays disabled and both times read 00:00.
        _setDuration(0);
    }
}

QString MediaControls::positionText() const
{
    return _position->text();
}

QString MediaControls::durationText() const
{
    return _duration->text();
}

void MediaControls::_setDuration(qint64 ms)
{
    const QSignalBlocker quiet(_slider);
    // Until the length is known there is nothing to seek in.
    const bool known = ms > 0;
    _slider->setEnabled(known);
    // The slider holds an int, so lengths past about 24.8 days of milliseconds are clamped. A
    // length of 0 or less gives a disabled range of 0 to 1 and shows 00:00.
    _slider->setRange(0, known ? int(std::min<qint64>(ms, std::numeric_limits<int>::max())) : 1);
    _duration->setText(formatMediaTime(ms));
}

void MediaControls::_setPosition(qint64 ms)
{
    {
        const QSignalBlocker quiet(_slider);
        // The value is clamped to the slider's range, while the label shows the full reported
        // time. A position of 5000 against an unknown length puts the handle at 1 but reads 00:05.
        _slider->setValue(int(std::min<qint64>(ms, _slider->maximum())));
    }
    _position->setText(formatMediaTime(ms));
}

void MediaControls::_setPlaying(bool playing)
{
    const QString name = playing ? QStringLiteral("media_pause") : QStringLiteral("media_play");
    _play->setIcon(themedIcon(playing ? QStringLiteral("pause") : QStringLiteral("play"), QPalette::ButtonText));
    _play->setToolTip(L::get(name));
    _play->setAccessibleName(L::get(name));
}

MediaPage::MediaPage(const DecryptedFileData& file, bool video, QString tempRoot, Random& random,
                     const MediaPlayerFactory& factory, MediaTimings timings)
    : ViewerPage(file), _video(video)
{
    setObjectName(video ? QStringLiteral("viewerVideoPage") : QStringLiteral("viewerAudioPage"));
    // An empty factory falls back to the platform player; either way the page is the player's
    // parent.
    _player = factory ? factory(video, this) : createPlatformMediaPlayer(video, this);
    if (video) {
        auto* output = new QVideoWidget(this);
        output->setObjectName(QStringLiteral("mediaVideo"));
        output->setAspectRatioMode(Qt::KeepAspectRatio);
        output->setMinimumHeight(120);
        // The output stays hidden, and outside any layout, until _ready moves it into the content.
        output->hide();
        _videoWidget = output;
        _player->setVideoOutput(output);
    }
    _opening = new MediaOpening(_player, file.data, file.fileExtension, video, std::move(tempRoot), random,
                                timings, this);
    connect(_opening, &MediaOpening::ready, this, &MediaPage::_ready);
    connect(_opening, &MediaOpening::failed, this, [this] { giveUp(); });
}

MediaPage::~MediaPage()
{
    // The player, the server and any temporary copy go with the page.
    _opening->release();
}

void MediaPage::start()
{
    // After the viewer's first frame, so the loading page shows at once.
    QTimer::singleShot(0, _opening, &MediaOpening::start);
}

void MediaPage::_ready()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("mediaContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; adding it to the column below gives it one.
    _controls = new MediaControls(_player);
    if (_video) {
        column->addWidget(_videoWidget, 1);
        _videoWidget->show();
    } else {
        // For audio, the stretches above and below centre the symbol, name and controls. For
        // video, the output takes all the spare height with weight 1.
        column->addStretch(1);
        auto* symbol = new QLabel;
        symbol->setObjectName(QStringLiteral("mediaAudioSymbol"));
        symbol->setPixmap(appPixmap(QStringLiteral("music"), 96, palette().color(QPalette::WindowText)));
        column->addWidget(symbol, 0, Qt::AlignHCenter);
        auto* name = viewerLabel(viewerDisplayName(_file), "mediaFileName");
        name->setAlignment(Qt::AlignCenter);
        name->setProperty("textStyle", "titleMedium");
        column->addWidget(name);
    }
    column->addWidget(_controls);
    if (!_video)
        column->addStretch(1);
    showContent(_video ? ViewerView::Video : ViewerView::Audio, content);
}

} // namespace quillora
