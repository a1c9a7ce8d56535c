#include "features/home/ui/AppHome.h"

#include "core/text/Localization.h"
#include "core/text/ThemeManager.h"
#include "ui/LanguageControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillora {

AppHome::AppHome(ThemeManager& themes, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appHome"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 24, 32, 32);

    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    bar->addWidget(new LanguageSwitcherButton);
    outer->addLayout(bar);
    outer->addStretch(1);

    auto* title = new QLabel(QStringLiteral("Quillora"));
    title->setProperty("textStyle", "headline");
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title);
    auto* welcome = new QLabel(L::get(QStringLiteral("home_welcome")));
    welcome->setProperty("textStyle", "titleMedium");
    welcome->setAlignment(Qt::AlignCenter);
    outer->addWidget(welcome);
    auto* tagline = new QLabel(L::get(QStringLiteral("home_tagline")));
    tagline->setProperty("textStyle", "muted");
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setWordWrap(true);
    outer->addWidget(tagline);
    outer->addSpacing(24);

    auto* settings = new QWidget;
    settings->setMaximumWidth(520);
    auto* column = new QVBoxLayout(settings);
    column->addWidget(new LanguageSettingsTile);
    auto* themeRow = new QHBoxLayout;
    themeRow->addWidget(new QLabel(L::get(QStringLiteral("theme"))));
    auto* theme = new QComboBox;
    theme->setObjectName(QStringLiteral("themeMode"));
    theme->addItem(L::get(QStringLiteral("theme_system")), int(ThemeMode::System));
    theme->addItem(L::get(QStringLiteral("theme_light")), int(ThemeMode::Light));
    theme->addItem(L::get(QStringLiteral("theme_dark")), int(ThemeMode::Dark));
    theme->setCurrentIndex(theme->findData(int(themes.themeMode())));
    connect(theme, &QComboBox::currentIndexChanged, this, [theme, &themes] {
        themes.setThemeMode(static_cast<ThemeMode>(theme->currentData().toInt()));
    });
    themeRow->addWidget(theme, 1);
    column->addLayout(themeRow);
    outer->addWidget(settings, 0, Qt::AlignHCenter);
    outer->addStretch(2);
}

} // namespace quillora
