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
    return {QColor(0x00, 0xA3, 0xFF), QColor(0x00, 0x1E, 0x30), QColor(0x15, 0x1B, 0x23), QColor(0x0C, 0x10, 0x16),
            QColor(0xE3, 0xE8, 0xEF), QColor(0x8B, 0x98, 0xA9), QColor(0x2A, 0x33, 0x40), QColor(0xE5, 0x39, 0x35),
            QColor(0x2E, 0x7D, 0x32)};
}

ThemeColors AppThemes::lightColors()
{
    return {QColor(0x1A, 0x56, 0xDB), QColor(Qt::white), QColor(Qt::white), QColor(0xF6, 0xF7, 0xF9),
            QColor(0x11, 0x18, 0x27), QColor(0x5B, 0x64, 0x72), QColor(0xD5, 0xDA, 0xE1), QColor(0xE5, 0x39, 0x35),
            QColor(0x2E, 0x7D, 0x32)};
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
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.muted);
    return p;
}

QString AppThemes::styleSheet(const ThemeColors& c)
{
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
QPushButton { background: %2; border: 1px solid %5; border-radius: 10px; padding: 8px 16px;
              font-weight: 600; letter-spacing: 0.2px; }
QPushButton:hover { border-color: %7; }
QPushButton[variant="filled"] { background: %7; color: %8; border: none; }
QPushButton[variant="filled"]:disabled { background: %9; }
QPushButton:disabled { color: %4; }
QToolButton { border: none; padding: 6px; border-radius: 8px; }
QToolButton:hover { background: %5; }
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox {
    background: %2; border: 1px solid %5; border-radius: 8px; padding: 6px; selection-background-color: %7; }
QLineEdit:focus, QPlainTextEdit:focus, QComboBox:focus { border-color: %7; }
QMenu { background: %2; border: 1px solid %5; }
QMenu::item { padding: 8px 20px; min-height: 32px; }
QMenu::item:selected { background: %5; }
QProgressBar { background: %5; border: none; border-radius: 4px; height: 8px; text-align: center; }
QProgressBar::chunk { background: %7; border-radius: 4px; }
QLabel#toast { background: %10; color: white; border-radius: 10px; padding: 10px 16px; }
)")
        .arg(c.background.name(), c.surface.name(), c.onSurface.name(), c.muted.name(), c.outline.name(),
             c.error.name(), c.primary.name(), c.onPrimary.name(), rgba(c.primary, 0.35))
        .arg(c.success.name());
}

void AppThemes::apply(QApplication& app, bool dark)
{
    const ThemeColors colors = dark ? darkColors() : lightColors();
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(palette(colors));
    QFont font = app.font();
    if (QFontDatabase::families().contains(QStringLiteral("Roboto")))
        font.setFamily(QStringLiteral("Roboto"));
    font.setPixelSize(14);
    app.setFont(font);
    app.setStyleSheet(styleSheet(colors));
}

} // namespace quillora
