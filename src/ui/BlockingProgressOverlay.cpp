/*
 * A translucent cover over a host widget that swallows input while showing either a ring, bar and
 * percentage for known progress or a spinning ring with animated dots. start records the time from
 * a clock (supplied, or an internal QElapsedTimer) and covers the host. setProgress and setMessage
 * both go through _refresh, which picks the mode from whether a progress value exists. dismiss
 * delays hiding until the minimum visible time has passed. An event filter on the host keeps the
 * cover sized and on top.
 */
#include "ui/BlockingProgressOverlay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillora {

// A circular indicator: a determinate arc, or a turning one without value.
class ProgressRing : public QWidget {
public:
    explicit ProgressRing(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(44, 44);
        _spin.setInterval(40);
        connect(&_spin, &QTimer::timeout, this, [this] {
            // 12 degrees every 40 ms turns the spinner once every 1.2 seconds.
            _angle = (_angle + 12) % 360;
            update();
        });
    }
    void setValue(std::optional<double> value)
    {
        _value = value;
        // A value freezes the ring on an arc; none starts the spin unless it is already running.
        if (_value)
            _spin.stop();
        else if (!_spin.isActive())
            _spin.start();
        update();
    }
    void stop() { _spin.stop(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 4-pixel inset keeps the 4-pixel pen inside the 44-pixel square.
        const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
        QPen track(palette().color(QPalette::Mid), 4);
        p.setPen(track);
        p.drawEllipse(r);
        QPen arc(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        if (_value)
            p.drawArc(r, 90 * 16, -int(std::lround(*_value * 360 * 16)));
        else
            p.drawArc(r, -_angle * 16, 100 * 16);
    }

private:
    QTimer _spin;
    std::optional<double> _value;
    int _angle = 0;
};

BlockingProgressOverlay::BlockingProgressOverlay(QWidget* host, MonotonicMs now)
    : QWidget(host), _now(std::move(now))
{
    setObjectName(QStringLiteral("blockingProgressOverlay"));
    // Without a supplied clock, an elapsed timer started here serves as one.
    if (!_now) {
        _elapsed.start();
        _now = [this] { return _elapsed.elapsed(); };
    }
    setAttribute(Qt::WA_NoSystemBackground);
    // Strong focus lets start() take keyboard focus away from the widgets beneath.
    setFocusPolicy(Qt::StrongFocus);
    hide();

    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("overlayCard"));
    card->setProperty("card", true);
    card->setMaximumWidth(360);
    card->setMinimumWidth(260);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    _ring = new ProgressRing(card);
    column->addWidget(_ring, 0, Qt::AlignHCenter);
    _messageLabel = new QLabel;
    _messageLabel->setObjectName(QStringLiteral("overlayMessage"));
    _messageLabel->setWordWrap(true);
    _messageLabel->setAlignment(Qt::AlignCenter);
    _messageLabel->setProperty("textStyle", "titleMedium");
    column->addWidget(_messageLabel);
    _bar = new QProgressBar;
    _bar->setRange(0, 1000);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(8);
    column->addWidget(_bar);
    _percentLabel = new QLabel;
    _percentLabel->setObjectName(QStringLiteral("overlayPercent"));
    _percentLabel->setAlignment(Qt::AlignCenter);
    _percentLabel->setProperty("textStyle", "muted");
    column->addWidget(_percentLabel);
    outer->addWidget(card);

    _dotTimer = new QTimer(this);
    _dotTimer->setInterval(kDotIntervalMs);
    connect(_dotTimer, &QTimer::timeout, this, [this] {
        // Cycles 1, 2, 3, 1 for the trailing dots.
        _dots = _dots % 3 + 1;
        _refresh();
    });
    // Watching the host lets eventFilter follow its resizes and new children.
    if (host)
        host->installEventFilter(this);
}

void BlockingProgressOverlay::start(const QString& message, std::optional<double> progress)
{
    _message = message;
    _active = true;
    _startedAt = _now();
    _dots = 1;
    // Started here; setProgress stops it again when a value is given.
    _dotTimer->start();
    setProgress(progress);
    _cover();
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void BlockingProgressOverlay::setMessage(const QString& message)
{
    _message = message;
    _refresh();
}

void BlockingProgressOverlay::setProgress(std::optional<double> progress)
{
    if (progress)
        progress = std::clamp(*progress, 0.0, 1.0);
    _progress = progress;
    _refresh();
}

int BlockingProgressOverlay::holdMsFor(qint64 elapsedMs)
{
    // Example: after 100 ms it holds 320 more, after 500 ms 0. The upper bound keeps a clock that
    // stepped backwards from holding longer than 420.
    return int(std::clamp<qint64>(kMinimumVisibleMs - elapsedMs, 0, kMinimumVisibleMs));
}

int BlockingProgressOverlay::dismiss(std::function<void()> after)
{
    // An overlay not in use hides at once.
    const int hold = _active ? holdMsFor(_now() - _startedAt) : 0;
    const auto finish = [this, after = std::move(after)] {
        _active = false;
        _dotTimer->stop();
        _ring->stop();
        hide();
        if (after)
            after();
    };
    if (hold == 0)
        finish();
    else
        QTimer::singleShot(hold, this, finish);
    return hold;
}

QString BlockingProgressOverlay::percentText() const
{
    if (!_progress)
        return {};
    // 0.456 rounds to 46, giving "46% / 100%"; with no value the label is empty.
    return QStringLiteral("%1% / 100%").arg(std::lround(*_progress * 100));
}

QString BlockingProgressOverlay::messageText() const
{
    return _progress ? _message : _message + QString(_dots, QLatin1Char('.'));
}

void BlockingProgressOverlay::_refresh()
{
    _ring->setValue(_progress);
    _messageLabel->setText(messageText());
    _bar->setVisible(bool(_progress));
    _percentLabel->setVisible(bool(_progress));
    if (_progress)
        _bar->setValue(int(std::lround(*_progress * 1000)));
    _percentLabel->setText(percentText());
    if (_progress)
        _dotTimer->stop();
    else if (_active && !_dotTimer->isActive())
        _dotTimer->start();
}

void BlockingProgressOverlay::_cover()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
}

bool BlockingProgressOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        _cover();
        // A child added to the host later would stack above the cover; raising again keeps input
        // blocked.
        if (isVisible())
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

void BlockingProgressOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Black at 42% opacity, alpha 107 of 255.
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.42)));
}

void BlockingProgressOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void BlockingProgressOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void BlockingProgressOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }
void BlockingProgressOverlay::keyPressEvent(QKeyEvent* event) { event->accept(); }
// Returning true without moving focus keeps Tab and Backtab from leaving the overlay for the
// host's widgets.
bool BlockingProgressOverlay::focusNextPrevChild(bool) { return true; }

} // namespace quillora
