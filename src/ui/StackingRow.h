#pragma once

#include <QWidget>

class QBoxLayout;

namespace quillora {

// Widgets side by side while they all fit at their preferred width, one
// above the other when they do not, so a narrow window never scrolls
// sideways. It asks only for the width of its widest item.
class StackingRow : public QWidget {
    Q_OBJECT
public:
    explicit StackingRow(QWidget* parent = nullptr);

    void addWidget(QWidget* widget, int stretch = 0);
    // Keeps the widgets at the start of a wide row.
    void addStretch(int stretch = 1);
    bool stacked() const;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* _row;
    QList<QWidget*> _items;
};

} // namespace quillora
