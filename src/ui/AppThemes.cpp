/*
 * Defines the two fixed colour sets and turns one into a QPalette and a style sheet. apply
 * installs the Fusion style, the palette, a 14 px font and the style sheet on the application. The
 * sheet's colours come in through numbered placeholders filled from the same ThemeColors.
 */
#include "ui/AppThemes.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStyleFactory>

namespace quillora {
namespace {

QString rgba(const QColor& c, double alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

} // namespace

ThemeColors AppThemes::darkColors()
{
    // The values fill ThemeColors in its field order, including each theme's check-mark resource
    // path.
    return {QColor(0x00, 0xA3, 0xFF), QColor(0x00, 0x1E, 0x30), QColor(0x15, 0x1B, 0x23), QColor(0x0C, 0x10, 0x16),
            QColor(0xE3, 0xE8, 0xEF), QColor(0x8B, 0x98, 0xA9), QColor(0x2A, 0x33, 0x40), QColor(0xFF, 0x6B, 0x6B),
            QColor(0x2E, 0x7D, 0x32), QColor(0x6B, 0x78, 0x88), QStringLiteral(":/assets/data/indicators/check-dark.svg"),
            QColor(0xFB, 0xBF, 0x24)};
}

ThemeColors AppThemes::lightColors()
{
    return {QColor(0x1A, 0x56, 0xDB), QColor(Qt::white), QColor(Qt::white), QColor(0xF6, 0xF7, 0xF9),
            QColor(0x11, 0x18, 0x27), QColor(0x5B, 0x64, 0x72), QColor(0xD5, 0xDA, 0xE1), QColor(0xC6, 0x28, 0x28),
            QColor(0x2E, 0x7D, 0x32), QColor(0x7A, 0x85, 0x94), QStringLiteral(":/assets/data/indicators/check-light.svg"),
            QColor(0xB4, 0x53, 0x09)};
}

QPalette AppThemes::palette(const ThemeColors& c)
{
    QPalette p;
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.background);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::ToolTipBase, c.surface);
    p.setColor(QPalette::ToolTipText, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.muted);
    p.setColor(QPalette::Link, c.primary);
    // Only the Disabled group of these three text roles is overridden; all other disabled colours
    // keep Qt's defaults.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.muted);
    return p;
}

// %1 background, %2 surface, %3 onSurface, %4 muted, %5 outline, %6 error, %7 primary, %8
// onPrimary, %9 primary at 35%, %10 success, %11 primary at 10%, %12 controlOutline, %13
// checkMark. Each multi-argument arg() fills the lowest markers left, so the second call fills %10
// to %13. Focus rings keep sizes unchanged: a push button's 1 px border plus 8/16 padding equals
// the focused 2 px border plus 7/15, and a line edit's 1+6 equals 2+5.
QString AppThemes::styleSheet(const ThemeColors& c)
{
    // Focus must change pixels in both themes, and must not move anything:
    // every control that gains a 2 px ring on focus reserves it beforehand.
    return QStringLiteral(R"(
QMainWindow, QDialog { background: %1; }
QWidget { color: %3; font-size: 14px; }
QLabel[textStyle="headline"] { font-size: 28px; font-weight: 600; letter-spacing: -0.4px; }
QLabel[textStyle="titleLarge"] { font-size: 20px; font-weight: 600; }
QLabel[textStyle="titleMedium"] { font-size: 16px; font-weight: 600; }
QLabel[textStyle="muted"] { color: %4; }
QLabel[textStyle="error"] { color: %6; }
QFrame[card="true"] { background: %2; border: 1px solid %5; border-radius: 14px; }
QFrame[card="true"][selected="true"] { border: 2px solid %7; }
QFrame[card="true"]:focus { border: 2px solid %7; background: %11; }
QPushButton { background: %2; border: 1px solid %12; border-radius: 10px; padding: 8px 16px;
              font-weight: 600; letter-spacing: 0.2px; }
QPushButton:hover { border-color: %7; }
QPushButton:focus { border: 2px solid %7; padding: 7px 15px; }
QPushButton[variant="filled"] { background: %7; color: %8; border: 2px solid %7; padding: 7px 15px; }
QPushButton[variant="filled"]:focus { border: 2px solid %3; }
QPushButton[variant="filled"]:disabled { background: %9; border-color: transparent; }
QPushButton:disabled { color: %4; }
QToolButton { border: 2px solid transparent; padding: 4px; border-radius: 8px; }
QToolButton:hover { background: %5; }
QToolButton:focus { border-color: %7; }
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDateEdit, QTimeEdit {
    background: %2; border: 1px solid %12; border-radius: 8px; padding: 6px; selection-background-color: %7; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus, QDateEdit:focus,
QTimeEdit:focus { border: 2px solid %7; padding: 5px; }
QRadioButton, QCheckBox { spacing: 8px; border: 2px solid transparent; border-radius: 6px; padding: 2px; }
QRadioButton:focus, QCheckBox:focus { border-color: %7; }
QRadioButton::indicator, QCheckBox::indicator { width: 16px; height: 16px; border: 2px solid %12; background: %2; }
QRadioButton::indicator { border-radius: 10px; }
QCheckBox::indicator { border-radius: 4px; }
QRadioButton::indicator:checked { border-color: %7;
    background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 %7, stop:0.55 %7, stop:0.6 %2, stop:1 %2); }
QCheckBox::indicator:checked { border-color: %7; background: %7; image: url(%13); }
QRadioButton::indicator:disabled, QCheckBox::indicator:disabled { border-color: %5; }
QSlider::groove:horizontal { height: 6px; background: %5; border-radius: 3px; }
QSlider::sub-page:horizontal { background: %7; border-radius: 3px; }
QSlider::handle:horizontal { background: %7; border: 2px solid %2; width: 14px; height: 14px; margin: -6px 0;
    border-radius: 9px; }
QSlider::handle:horizontal:focus { border-color: %3; }
QMenu { background: %2; border: 1px solid %5; }
QMenu::item { padding: 8px 20px; min-height: 32px; }
QMenu::item:selected { background: %5; }
QProgressBar { background: %5; border: none; border-radius: 4px; height: 8px; text-align: center; }
QProgressBar::chunk { background: %7; border-radius: 4px; }
QLabel#toast { background: %10; color: white; border-radius: 10px; padding: 10px 16px; }
)")
        .arg(c.background.name(), c.surface.name(), c.onSurface.name(), c.muted.name(), c.outline.name(),
             c.error.name(), c.primary.name(), c.onPrimary.name(), rgba(c.primary, 0.35))
        .arg(c.success.name(), rgba(c.primary, 0.10), c.controlOutline.name(), c.checkMark);
}

void AppThemes::apply(QApplication& app, bool dark)
{
    const ThemeColors colors = dark ? darkColors() : lightColors();
    // Fusion paints from the palette, so the palette and sheet below look the same on every
    // platform.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(palette(colors));
    QFont font = app.font();
    // Roboto is used only when installed; otherwise the current family stays.
    if (QFontDatabase::families().contains(QStringLiteral("Roboto")))
        font.setFamily(QStringLiteral("Roboto"));
    // Pixel size matches the 14px the style sheet sets on QWidget.
    font.setPixelSize(14);
    app.setFont(font);
    // Set last so its rules take precedence over the palette for every widget they match.
    app.setStyleSheet(styleSheet(colors));
}

} // namespace quillora
