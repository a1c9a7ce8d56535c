#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace quillora {

// The start-up splash: a slowly turning gradient, a pulsing glow, 56
// drifting particles (the same on every start) and the mark above the title.
class AnimatedSplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kParticleCount = 56;
    static constexpr quint32 kParticleSeed = 42;
    static constexpr int kBackgroundPeriodMs = 12000;
    static constexpr int kIntroMs = 1400;

    explicit AnimatedSplashScreen(QWidget* parent = nullptr);

    struct Particle {
        QPointF base; // fraction of the size
        qreal radius;
        qreal speed;
        qreal drift;
        qreal phase;
        qreal brightness;
    };
    const QList<Particle>& particles() const { return _particles; }
    static QList<Particle> makeParticles();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<Particle> _particles;
    QElapsedTimer _clock;
    QTimer _frame;
    QString _title;
    QPixmap _mark;
};

} // namespace quillora
