#pragma once

#include <QFrame>
#include <QWidget>

#include <functional>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;
class QScrollArea;

namespace quillora {

// The common page frame: a flat title bar (title at the start, actions at
// the end, a one-pixel line below) above the body. A back arrow appears
// when the page is not the first one on the navigator.
class AppShell : public QWidget {
    Q_OBJECT
public:
    AppShell(const QString& title, const QList<QWidget*>& actions, QWidget* body, QWidget* parent = nullptr);

    // A scrolling, centred column of at most `maxWidth` for `content`.
    static QWidget* scrollingColumn(QWidget* content, int maxWidth);

    QLabel* titleLabel() const { return _title; }

private:
    QLabel* _title;
};

// A tappable card: icon box tinted with the accent colour, title, muted
// subtitle and a chevron. The primary card is larger and uses a stronger
// title style.
class TaskCard : public QFrame {
    Q_OBJECT
public:
    TaskCard(const QString& title, const QString& subtitle, const QString& icon, const QColor& accent, bool primary,
             std::function<void()> onTap, QWidget* parent = nullptr);

    void tap();
    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString _title;
    QString _subtitle;
    std::function<void()> _onTap;
};

// A card frame with a vertical layout, the building block of screens.
QFrame* makeCard(QVBoxLayout** layout = nullptr, QWidget* parent = nullptr);

} // namespace quillora
