#include "ui/BottomNotice.h"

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
    auto* notice = new QLabel(text, host);
    notice->setObjectName(QStringLiteral("bottomNotice"));
    notice->setProperty("error", error);
    const QColor background = error ? QColor(0xE5, 0x39, 0x35) : QApplication::palette().color(QPalette::Highlight);
    notice->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 10px; padding: 10px 16px; }")
                              .arg(background.name()));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setMaximumWidth(qMax(200, host->width() - 48));
    notice->adjustSize();
    notice->move((host->width() - notice->width()) / 2, host->height() - notice->height() - 24);
    notice->show();
    notice->raise();
    QTimer::singleShot(3000, notice, &QObject::deleteLater);
}

} // namespace quillora
