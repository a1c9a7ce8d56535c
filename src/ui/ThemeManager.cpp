/*
 * Keeps the chosen theme mode in preferences as text and answers whether the program should look
 * dark. The constructor samples the desktop palette once and then loads the saved mode.
 * setThemeMode saves the new mode and signals changed, and isDarkMode resolves System through the
 * sampled palette.
 */
#include "ui/ThemeManager.h"

#include "core/platform/Preferences.h"

#include <QGuiApplication>
#include <QPalette>

namespace quillora {
namespace {
const QString kKey = QStringLiteral("app_theme_mode");
}

QString themeModeText(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::System:
        return QStringLiteral("ThemeMode.system");
    case ThemeMode::Light:
        return QStringLiteral("ThemeMode.light");
    case ThemeMode::Dark:
        break;
    }
    return QStringLiteral("ThemeMode.dark");
}

ThemeManager::ThemeManager(Preferences& prefs, QObject* parent) : QObject(parent), _prefs(prefs)
{
    // Read the desktop's own palette before the program replaces it.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        _systemDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    // Loading comes after the palette is sampled; without a GUI application the sampling is
    // skipped and System reads as dark.
    _load();
}

void ThemeManager::_load()
{
    try {
        // A missing value becomes an empty string, which matches no mode, so _mode keeps its Dark
        // default; surrounding spaces are ignored.
        const QString saved = _prefs.value(kKey).value_or(QString()).trimmed();
        for (ThemeMode m : {ThemeMode::System, ThemeMode::Light, ThemeMode::Dark})
            if (themeModeText(m) == saved)
                _mode = m;
    } catch (...) {
        // A failure in the preferences also leaves the program dark.
        _mode = ThemeMode::Dark;
    }
    emit changed();
}

bool ThemeManager::isDarkMode() const
{
    switch (_mode) {
    case ThemeMode::Dark:
        return true;
    case ThemeMode::Light:
        return false;
    case ThemeMode::System:
        break;
    }
    return _systemDark;
}

void ThemeManager::setThemeMode(ThemeMode mode)
{
    if (mode == _mode)
        return;
    _mode = mode;
    try {
        _prefs.setValue(kKey, themeModeText(mode));
    } catch (...) {
        // The choice still applies for this run.
    }
    emit changed();
}

} // namespace quillora
