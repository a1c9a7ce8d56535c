#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QTimer;

namespace quillora {

class ProgressRing;

// Darkens the whole host widget and swallows every click, scroll and key
// beneath it while long work runs. With a progress value it shows a ring, the
// message, a bar and "45% / 100%"; without one a spinner and the message with
// one to three dots. Once shown it stays at least kMinimumVisibleMs, so a
// quick job does not flash.
class BlockingProgressOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumVisibleMs = 420;
    static constexpr int kDotIntervalMs = 450;
    using MonotonicMs = std::function<qint64()>;

    explicit BlockingProgressOverlay(QWidget* host, MonotonicMs now = {});

    // Covers the host and notes the time it appeared.
    void start(const QString& message, std::optional<double> progress = std::nullopt);
    void setMessage(const QString& message);
    // Held between 0 and 1; nullopt switches to the spinner.
    void setProgress(std::optional<double> progress);
    std::optional<double> progress() const { return _progress; }

    // Hides once the minimum time is over, then runs `after` (if the overlay
    // still exists). Returns how long it still waits.
    int dismiss(std::function<void()> after = {});
    static int holdMsFor(qint64 elapsedMs);

    // The label shown under the bar ("45% / 100%") or the message with dots.
    QString percentText() const;
    QString messageText() const;
    bool isActive() const { return _active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void _refresh();
    void _cover();

    MonotonicMs _now;
    QElapsedTimer _elapsed;
    qint64 _startedAt = 0;
    bool _active = false;
    QString _message;
    std::optional<double> _progress;
    int _dots = 1;
    QTimer* _dotTimer;
    ProgressRing* _ring;
    QLabel* _messageLabel;
    QProgressBar* _bar;
    QLabel* _percentLabel;
};


} // namespace quillora
