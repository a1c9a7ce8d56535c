/*
 * Lays its widgets out side by side while the width allows it, and switches to a column when it
 * does not. Each resize adds up the shown widgets' preferred widths and flips the box layout's
 * direction when the fit changes. The reported minimum size follows the current direction, so the
 * parent learns how tall the row has become.
 */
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
    // As narrow as the widest item; as tall as the items are laid out now.
    int width = 0, stackedHeight = 0, rowHeight = 0, shown = 0;
    for (const QWidget* w : _items) {
        if (w->isHidden())
            continue;
        // The larger of the widget's own minimum and its hint is what it needs.
        const QSize hint = w->minimumSizeHint().expandedTo(w->minimumSize());
        width = std::max(width, hint.width());
        rowHeight = std::max(rowHeight, std::max(hint.height(), w->sizeHint().height()));
        stackedHeight += std::max(hint.height(), w->sizeHint().height());
        ++shown;
    }
    stackedHeight += _row->spacing() * std::max(0, shown - 1);
    // Width is the widest item in either direction, since stacking is what lets the row get
    // narrower.
    return QSize(width, stacked() ? stackedHeight : rowHeight);
}

void StackingRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Widgets added with addWidget count; stretches do not. Example: items 200 and 150 wide with
    // spacing 6 need 356, so a width of 350 stacks them.
    int needed = _row->spacing() * std::max<int>(0, int(_items.size()) - 1);
    for (const QWidget* w : _items)
        needed += w->isHidden() ? 0 : w->sizeHint().width();
    const auto direction = event->size().width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (_row->direction() != direction) {
        _row->setDirection(direction);
        // The minimum height changes with the direction, so the parent layout is told to query it
        // again.
        updateGeometry();
    }
}

} // namespace quillora
