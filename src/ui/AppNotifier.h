#pragma once

#include <QString>

class QWidget;

namespace quillora {

class SecureSettingsService;

// Short notices for the user, as far as the settings allow them.
class AppNotifier {
public:
    explicit AppNotifier(SecureSettingsService& settings) : _settings(settings) {}

    // A notice at the bottom of the screen's window, when the user has
    // notifications on and the screen is still shown.
    void showIfEnabled(QWidget* screen, const QString& message) const;

private:
    SecureSettingsService& _settings;
};

} // namespace quillora
