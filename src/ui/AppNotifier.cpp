#include "ui/AppNotifier.h"

#include "core/settings/SecureSettingsService.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace quillora {

void AppNotifier::showIfEnabled(QWidget* screen, const QString& message) const
{
    bool enabled = false;
    try {
        _settings.initialize();
        enabled = _settings.areNotificationsEnabled();
    } catch (...) {
        enabled = false;
    }
    if (!enabled || !screen || !screen->isVisible())
        return;
    QWidget* host = screen->window();
    auto* toast = new QLabel(message, host);
    toast->setObjectName(QStringLiteral("toast"));
    toast->setTextFormat(Qt::PlainText);
    toast->setWordWrap(true);
    toast->setMaximumWidth(qMax(200, host->width() - 48));
    toast->adjustSize();
    toast->move((host->width() - toast->width()) / 2, host->height() - toast->height() - 24);
    toast->show();
    toast->raise();
    QTimer::singleShot(3000, toast, [t = QPointer<QLabel>(toast)] {
        if (t)
            t->deleteLater();
    });
}

} // namespace quillora
