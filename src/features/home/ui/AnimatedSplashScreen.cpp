/*
 * Paints an animated splash screen. A timer asks for a repaint about 30 times a second, and each
 * paint computes everything from the milliseconds since construction: a rotating dark gradient, a
 * pulsing glow, particles from a fixed seed drifting around their base, and the brand mark and
 * title growing and fading in.
 */
#include "features/home/ui/AnimatedSplashScreen.h"

#include "core/text/Localization.h"
#include "ui/BrandMark.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QtMath>

namespace quillora {

AnimatedSplashScreen::AnimatedSplashScreen(QWidget* parent)
    : QWidget(parent), _particles(makeParticles()), _title(L::get(QStringLiteral("app_title")))
{
    setObjectName(QStringLiteral("animatedSplash"));
    // paintEvent fills the whole rectangle, so Qt does not need to clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _mark = brandMarkPixmap(64, Qt::white, 2.0);
    _clock.start();
    // 33 ms gives about 30 frames a second; update() only schedules a repaint, it does not paint
    // at once.
    _frame.setInterval(33);
    connect(&_frame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    _frame.start();
}

QList<AnimatedSplashScreen::Particle> AnimatedSplashScreen::makeParticles()
{
    // The fixed seed gives the same particle field on every start.
    QRandomGenerator random(kParticleSeed);
    QList<Particle> out;
    out.reserve(kParticleCount);
    for (int i = 0; i < kParticleCount; ++i) {
        Particle p;
        // base is a fraction of the widget's size, so particles spread over any window size.
        p.base = QPointF(random.generateDouble(), random.generateDouble());
        // Ranges: radius 0.8–3.0 px, speed 0.3–1.2 radians per second, drift 6–24 px, phase 0–2π,
        // brightness 0.25–0.85.
        p.radius = 0.8 + random.generateDouble() * 2.2;
        p.speed = 0.3 + random.generateDouble() * 0.9;
        p.drift = 6 + random.generateDouble() * 18;
        p.phase = random.generateDouble() * 2 * M_PI;
        p.brightness = 0.25 + random.generateDouble() * 0.6;
        out.append(p);
    }
    return out;
}

void AnimatedSplashScreen::paintEvent(QPaintEvent*)
{
    const qreal t = _clock.elapsed();
    const qreal loop = std::fmod(t, kBackgroundPeriodMs) / kBackgroundPeriodMs; // 0..1
    // wave runs from 0 to 1: it is 0.5 at the start of a period and 1 a quarter of the way in.
    const qreal wave = 0.5 + 0.5 * std::sin(loop * 2 * M_PI);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QPointF c = r.center();

    // Background: a dark gradient whose axis turns once per period.
    const qreal angle = loop * 2 * M_PI;
    // Half the diagonal reaches every corner at any angle, so the gradient spans the whole
    // rectangle as it turns.
    const qreal reach = std::hypot(r.width(), r.height()) / 2;
    QLinearGradient bg(c - QPointF(std::cos(angle), std::sin(angle)) * reach,
                       c + QPointF(std::cos(angle), std::sin(angle)) * reach);
    bg.setColorAt(0, QColor(0x05, 0x0A, 0x14));
    bg.setColorAt(0.5, QColor(0x0B, 0x1B, 0x33));
    bg.setColorAt(1, QColor(0x10, 0x0B, 0x2A));
    p.fillRect(r, bg);

    // Glow behind the mark.
    QRadialGradient glow(c, 160 + 40 * wave);
    glow.setColorAt(0, QColor(0x00, 0xA3, 0xFF, int(70 + 50 * wave)));
    glow.setColorAt(1, QColor(0x00, 0xA3, 0xFF, 0));
    p.fillRect(r, glow);

    // Particles drift around their base and pulse with the background.
    p.setPen(Qt::NoPen);
    for (const Particle& q : _particles) {
        const qreal s = t / 1000.0 * q.speed + q.phase;
        const QPointF pos(q.base.x() * r.width() + std::sin(s) * q.drift,
                          q.base.y() * r.height() + std::cos(s * 0.8) * q.drift);
        // Pulses three times per period, offset by each particle's phase; the factor runs from
        // 0.10 to 1.00 of the particle's brightness.
        const qreal alpha = q.brightness * (0.55 + 0.45 * std::sin(loop * 2 * M_PI * 3 + q.phase));
        p.setBrush(QColor(255, 255, 255, int(255 * std::clamp(alpha, 0.0, 1.0))));
        p.drawEllipse(pos, q.radius, q.radius);
    }

    // Intro: the mark grows from 0.92 with a slight overshoot; mark and
    // title fade in during the first three quarters.
    const qreal intro = std::clamp(t / kIntroMs, 0.0, 1.0);
    // Scale is 0.92 at intro 0 and 1.0 at intro 1.
    const qreal scale = 0.92 + 0.08 * QEasingCurve(QEasingCurve::OutBack).valueForProgress(intro);
    const qreal opacity = std::clamp(intro / 0.75, 0.0, 1.0);
    // Set before save(), so the opacity survives restore() and the title fades with the mark.
    p.setOpacity(opacity);
    p.save();
    p.translate(c - QPointF(0, 30));
    p.scale(scale, scale);
    const qreal badge = 104;
    p.setBrush(QColor(255, 255, 255, 28));
    p.setPen(QPen(QColor(255, 255, 255, 70), 1.5));
    p.drawEllipse(QPointF(0, 0), badge / 2, badge / 2);
    // The 64-pixel mark is drawn from −32, −32 so it is centred in the 104-pixel badge around the
    // translated origin.
    p.drawPixmap(QPointF(-32, -32), _mark);
    p.restore();

    QFont font = this->font();
    font.setPixelSize(30);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(font);
    p.setPen(Qt::white);
    // The title sits in a 48-pixel band starting 42 px below the centre, under the mark, which is
    // centred 30 px above it.
    p.drawText(QRectF(r.left(), c.y() + 42, r.width(), 48), Qt::AlignHCenter | Qt::AlignTop, _title);
}

} // namespace quillora
