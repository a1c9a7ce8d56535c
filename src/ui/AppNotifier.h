#pragma once

#include <QString>

class QWidget;

namespace quillora {

class AppNotifier {
public:
    // A green notice at the bottom of the screen's window, when the user has
    // notifications on and the screen is still shown.
    static void showIfEnabled(QWidget* screen, const QString& message);
};

} // namespace quillora
