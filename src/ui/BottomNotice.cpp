/*
 * Shows a transient label at the bottom centre of the screen's top-level window, replaces any
 * notice already there, announces it to assistive technology and deletes it after three seconds.
 */
#include "ui/BottomNotice.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QWidget>

namespace quillora {

void showBottomNotice(QWidget* screen, const QString& text, bool error)
{
    if (!screen)
        return;
    QWidget* host = screen->window();
    // One notice at a time: a new one replaces the one still showing.
    for (QLabel* old : host->findChildren<QLabel*>(QStringLiteral("bottomNotice"), Qt::FindDirectChildrenOnly)) {
        // Hidden at once because deleteLater only takes effect once control returns to the event
        // loop.
        old->hide();
        old->deleteLater();
    }
    auto* notice = new QLabel(text, host);
    notice->setObjectName(QStringLiteral("bottomNotice"));
    notice->setProperty("error", error);
    // Both pairs stay readable (WCAG AA) in either look.
    const QPalette palette = QApplication::palette();
    const QColor background = error ? QColor(0xC6, 0x28, 0x28) : palette.color(QPalette::Highlight);
    const QColor foreground = error ? QColor(Qt::white) : palette.color(QPalette::HighlightedText);
    notice->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; padding: 10px 16px; }")
                              .arg(background.name(), foreground.name()));
    // Plain text keeps markup in the message from being rendered.
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setAccessibleName(text);
    // A 24-pixel margin on each side, but never narrower than 200.
    notice->setMaximumWidth(qMax(200, host->width() - 48));
    // Sized before moving so the centring uses the wrapped size.
    notice->adjustSize();
    notice->move((host->width() - notice->width()) / 2, host->height() - notice->height() - 24);
    notice->show();
    notice->raise();
    QAccessibleEvent alert(notice, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    // Tied to the notice itself, so a notice replaced earlier leaves no pending call behind.
    QTimer::singleShot(3000, notice, &QObject::deleteLater);
}

} // namespace quillora
