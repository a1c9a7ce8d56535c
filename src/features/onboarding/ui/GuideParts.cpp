/*
 * Supplies the shared pieces of the guide screens: a row of marks showing the current page, a
 * stacked widget that slides pages in from the side, a row of chips and a tinted icon label.
 * Screens call SlidingPages::slideTo to move and then PageIndicator::setCurrent with the same
 * index. The indicator only stores that index and repaints; it does not read the pages itself.
 */
#include "features/onboarding/ui/GuideParts.h"

#include "ui/AppIcons.h"
#include "ui/StackingRow.h"

#include <QEasingCurve>
#include <QLabel>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

namespace quillora {

PageIndicator::PageIndicator(int count, QWidget* parent) : QWidget(parent), _count(count)
{
    setObjectName(QStringLiteral("pageIndicator"));
    setFixedHeight(12);
}

void PageIndicator::setCurrent(int index)
{
    _current = index;
    // Index 2 of seven reads "3 / 7" for screen readers; the index is stored as given, without a
    // range check.
    setAccessibleName(QStringLiteral("%1 / %2").arg(index + 1).arg(_count));
    update();
}

QSize PageIndicator::sizeHint() const
{
    // Seven pages ask for 7 × 16 + 16 = 128 px of width.
    return {_count * 16 + 16, 12};
}

void PageIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int dot = 8, wide = 24, gap = 8;
    // The current mark is 24 px wide and the rest 8 px, with 8 px gaps, so seven marks need 6 × 16
    // + 24 = 120 px, centred in the widget's width.
    const int total = (_count - 1) * (dot + gap) + wide;
    int x = (width() - total) / 2;
    for (int i = 0; i < _count; ++i) {
        const int w = i == _current ? wide : dot;
        QColor c = palette().color(QPalette::Highlight);
        if (i != _current)
            c = palette().color(QPalette::PlaceholderText);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(x, (height() - dot) / 2.0, w, dot), dot / 2.0, dot / 2.0);
        x += w + gap;
    }
}

void SlidingPages::slideTo(int index)
{
    if (index < 0 || index >= count() || index == currentIndex())
        return;
    const int direction = index > currentIndex() ? 1 : -1;
    QWidget* next = widget(index);
    // The page is made current first so the stack has placed it; its position at that point is
    // where the slide must end.
    setCurrentIndex(index);
    const QPoint end = next->pos();
    auto* slide = new QPropertyAnimation(next, "pos", next);
    slide->setDuration(kSlideMs);
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    // The page starts a third of the width off toward the side it comes from, for example 300 px
    // to the right when moving forward in a 900 px stack.
    slide->setStartValue(end + QPoint(direction * width() / 3, 0));
    slide->setEndValue(end);
    // The animation is a child of the page and deletes itself when it stops.
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

QWidget* chipRow(const QStringList& labels, bool numbered)
{
    auto* row = new StackingRow;
    for (int i = 0; i < labels.size(); ++i) {
        auto* chip = new QLabel(labels[i]);
        chip->setObjectName(QStringLiteral("guideChip"));
        chip->setProperty("textStyle", "chip");
        chip->setWordWrap(true);
        chip->setAlignment(Qt::AlignCenter);
        chip->setFrameShape(QFrame::StyledPanel);
        chip->setMargin(6);
        // Labels that already contain a period keep their text, while "Create" becomes "1.
        // Create".
        if (numbered && !labels[i].contains(QLatin1Char('.')))
            chip->setText(QStringLiteral("%1. %2").arg(i + 1).arg(labels[i]));
        row->addWidget(chip, 1);
    }
    return row;
}

QLabel* guideIcon(const QString& icon, int size)
{
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("guideIcon"));
    label->setPixmap(appPixmap(icon, size, QColor(0x8B, 0x5C, 0xF6)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace quillora
