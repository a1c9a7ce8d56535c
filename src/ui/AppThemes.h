#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace quillora {

struct ThemeColors {
    QColor primary;
    QColor onPrimary;
    QColor surface;
    QColor background;
    QColor onSurface;
    QColor muted;
    QColor outline;
    QColor error;
    QColor success;
    // Outlines that show where a control is (fields, buttons, check marks'
    // boxes); `outline` only separates surfaces and may be faint.
    QColor controlOutline;
    // The check mark drawn on `primary`.
    QString checkMark;
    QColor warning;
};

// The program's two looks. Widgets pick a text style with the dynamic
// property "textStyle" (headline, titleLarge, titleMedium, body, label) and
// a filled button with "variant" = "filled".
class AppThemes {
public:
    static ThemeColors darkColors();
    static ThemeColors lightColors();
    static QPalette palette(const ThemeColors& colors);
    static QString styleSheet(const ThemeColors& colors);
    // Applies palette, style sheet and font to the whole application.
    static void apply(QApplication& app, bool dark);
};

} // namespace quillora
