#pragma once

#include <QStackedWidget>
#include <QWidget>

class QLabel;

namespace quillora {

// The row of page marks under a guide: the current page's mark is wider.
class PageIndicator : public QWidget {
    Q_OBJECT
public:
    explicit PageIndicator(int count, QWidget* parent = nullptr);
    void setCurrent(int index);
    int current() const { return _current; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _count;
    int _current = 0;
};

// Pages that slide in from the side they come from (300 ms, ease in and out).
class SlidingPages : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;
    static constexpr int kSlideMs = 300;
    void slideTo(int index);
};

// A row of small labelled chips (the steps of a flow, the kinds of use).
QWidget* chipRow(const QStringList& labels, bool numbered);

// The guides' round icon on a tinted disc.
QLabel* guideIcon(const QString& icon, int size);

} // namespace quillora
