#pragma once

#include <QWidget>

namespace quillora {

class ThemeManager;

// The root screen. The splash, the lock gate and the main home screen take
// their places here as they land; for now it greets and offers the language
// and theme choices.
class AppHome : public QWidget {
    Q_OBJECT
public:
    explicit AppHome(ThemeManager& themes, QWidget* parent = nullptr);
};

} // namespace quillora
