#pragma once

#include <QObject>
#include <QString>

namespace quillora {

class Preferences;

enum class ThemeMode { System, Light, Dark };

QString themeModeText(ThemeMode mode);  // "ThemeMode.dark", ...

// The user's theme choice, kept under "app_theme_mode". Dark until a saved
// value is loaded and whenever none (or an unknown one) is saved.
class ThemeManager : public QObject {
    Q_OBJECT
public:
    explicit ThemeManager(Preferences& prefs, QObject* parent = nullptr);

    ThemeMode themeMode() const { return _mode; }
    // System follows the desktop's palette.
    bool isDarkMode() const;
    // Takes and saves a new mode; the same mode again does nothing.
    void setThemeMode(ThemeMode mode);

signals:
    void changed();

private:
    void _load();
    Preferences& _prefs;
    ThemeMode _mode = ThemeMode::Dark;
    bool _systemDark = true;
};

} // namespace quillora
