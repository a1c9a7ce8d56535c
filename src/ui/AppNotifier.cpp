/*
 * Shows a bottom notice only when the settings report notifications enabled and the screen is
 * visible; any exception while reading settings counts as disabled.
 */
#include "ui/AppNotifier.h"

#include "core/settings/SecureSettingsService.h"
#include "ui/BottomNotice.h"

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
    showBottomNotice(screen, message);
}

} // namespace quillora
