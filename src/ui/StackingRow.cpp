#include "ui/StackingRow.h"

#include <QBoxLayout>
#include <QResizeEvent>

#include <algorithm>

namespace quillora {

StackingRow::StackingRow(QWidget* parent) : QWidget(parent)
{
    _row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _row->setContentsMargins(0, 0, 0, 0);
    // The widget's own minimum decides, not the side-by-side layout's.
    _row->setSizeConstraint(QLayout::SetNoConstraint);
}

void StackingRow::addWidget(QWidget* widget, int stretch)
{
    _items.append(widget);
    _row->addWidget(widget, stretch);
}

void StackingRow::addStretch(int stretch)
{
    _row->addStretch(stretch);
}

bool StackingRow::stacked() const
{
    return _row->direction() == QBoxLayout::TopToBottom;
}

QSize StackingRow::minimumSizeHint() const
{
    QSize least(0, 0);
    for (const QWidget* w : _items) {
        const QSize hint = w->minimumSizeHint().expandedTo(w->minimumSize());
        least = QSize(std::max(least.width(), hint.width()), least.height() + hint.height() + _row->spacing());
    }
    return least;
}

void StackingRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    int needed = _row->spacing() * std::max<int>(0, int(_items.size()) - 1);
    for (const QWidget* w : _items)
        needed += w->isHidden() ? 0 : w->sizeHint().width();
    const auto direction = event->size().width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (_row->direction() != direction) {
        _row->setDirection(direction);
        updateGeometry();
    }
}

} // namespace quillora
