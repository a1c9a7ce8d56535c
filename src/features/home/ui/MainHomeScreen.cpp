/*
 * Builds the start page. A scrolling column holds a heading, three everyday task cards and a fold
 * button. The button shows or hides a section with an encryption grid, a decryption grid and a
 * dashboard card. The page sits inside an AppShell whose header carries the language, theme and
 * settings buttons. Each card opens its place through Navigation and is disabled when Navigation
 * cannot open that place. The two grids are rebuilt on every resize, with one or two columns
 * depending on the width available.
 */
#include "features/home/ui/MainHomeScreen.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/LanguageControls.h"
#include "ui/Navigation.h"
#include "ui/ThemeManager.h"
#include "ui/ScreenParts.h"

#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {
namespace {

// The button's icon follows dark mode. Its menu holds three checkable modes, and picking one sets
// the theme mode. On ThemeManager::changed the icon is redrawn, and the action whose stored mode
// equals the current one is checked while the others are cleared. The lambdas hold a reference to
// themes, so it must outlive the button.
QToolButton* themeButton(ThemeManager& themes, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("themeButton"));
    const auto paint = [button, &themes] {
        button->setIcon(
            themedIcon(themes.isDarkMode() ? QStringLiteral("moon") : QStringLiteral("sun"), QPalette::WindowText));
    };
    paint();
    button->setToolTip(L::get(QStringLiteral("theme")));
    button->setAccessibleName(L::get(QStringLiteral("theme")));
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    const std::pair<const char*, ThemeMode> modes[] = {
        {"theme_system", ThemeMode::System}, {"theme_light", ThemeMode::Light}, {"theme_dark", ThemeMode::Dark}};
    for (const auto& [key, mode] : modes) {
        QAction* action = menu->addAction(L::get(QString::fromLatin1(key)));
        action->setCheckable(true);
        action->setChecked(themes.themeMode() == mode);
        // The mode is stored as an int so the changed handler can tell which action matches the
        // current mode.
        action->setData(int(mode));
        QObject::connect(action, &QAction::triggered, button, [&themes, mode = mode] { themes.setThemeMode(mode); });
    }
    QObject::connect(&themes, &ThemeManager::changed, button, [paint, menu, &themes] {
        paint();
        for (QAction* a : menu->actions())
            a->setChecked(a->data().toInt() == int(themes.themeMode()));
    });
    button->setMenu(menu);
    return button;
}

QLabel* sectionLabel(const char* key)
{
    auto* label = new QLabel(L::get(QString::fromLatin1(key)));
    label->setProperty("textStyle", "titleMedium");
    return label;
}

} // namespace

MainHomeScreen::MainHomeScreen(Navigation& navigation, ThemeManager& themes, QWidget* parent)
    : QWidget(parent), _navigation(navigation)
{
    setObjectName(QStringLiteral("mainHomeScreen"));
    // The column widget is kept as a member because _layoutGrids reads its maximum width.
    _column = new QWidget;
    auto* column = new QVBoxLayout(_column);
    column->setSpacing(14);
    auto* heading = new QLabel(L::get(QStringLiteral("home_choose_task")));
    heading->setObjectName(QStringLiteral("homeHeading"));
    heading->setProperty("textStyle", "headline");
    heading->setWordWrap(true);
    column->addWidget(heading);

    const QColor blue(0x00, 0xA3, 0xFF), teal(0x14, 0xB8, 0xA6), violet(0x8B, 0x5C, 0xF6), amber(0xF5, 0x9E, 0x0B),
        green(0x22, 0xC5, 0x5E), rose(0xF4, 0x3F, 0x5E);
    // The capsule card is the only one marked primary.
    column->addWidget(_card("mode_capsule_title", "mode_capsule_subtitle", QStringLiteral("capsule"), blue, true,
                            Place::CapsuleHub));
    column->addWidget(_card("geo_phone_task_title", "geo_phone_task_subtitle", QStringLiteral("pin"), teal, false,
                            Place::GeoRelayPhone));
    column->addWidget(_card("tutorial", "tutorial_graphic_subtitle", QStringLiteral("tutorial"), violet, false,
                            Place::TutorialCivilian));

    // The button's text is set by setShowAdvanced, which the constructor calls at the end.
    _foldButton = new QPushButton;
    _foldButton->setObjectName(QStringLiteral("advancedToggle"));
    connect(_foldButton, &QPushButton::clicked, this, [this] { setShowAdvanced(!_showAdvanced); });
    column->addWidget(_foldButton, 0, Qt::AlignLeft);

    _advanced = new QWidget;
    _advanced->setObjectName(QStringLiteral("advancedSection"));
    auto* advanced = new QVBoxLayout(_advanced);
    advanced->setContentsMargins(0, 0, 0, 0);
    advanced->setSpacing(12);
    advanced->addWidget(sectionLabel("encryption_screen"));
    _encryptionGrid = new QGridLayout;
    _encryptionGrid->setSpacing(12);
    advanced->addLayout(_encryptionGrid);
    advanced->addSpacing(8);
    advanced->addWidget(sectionLabel("decryption_screen"));
    _decryptionGrid = new QGridLayout;
    _decryptionGrid->setSpacing(12);
    advanced->addLayout(_decryptionGrid);
    // The grid cards are only created here. _layoutGrids places them in their rows and columns.
    _encryptionCards = {
        _card("mode_files_title", "mode_files_subtitle", QStringLiteral("lock"), blue, false, Place::SimpleEncryption),
        _card("mode_batch_title", "mode_batch_subtitle", QStringLiteral("batch"), amber, false, Place::BatchOperations),
        _card("mode_policies_title", "mode_policies_subtitle", QStringLiteral("policies"), violet, false,
              Place::CombinedEncryption)};
    _decryptionCards = {
        _card("simple_decryption", "decryption_subtitle", QStringLiteral("unlock"), green, false,
              Place::SimpleDecryption),
        _card("batch_decryption", "batch_decryption_subtitle", QStringLiteral("batch"), amber, false,
              Place::BatchDecryption),
        _card("combined_decryption", "combined_decryption_subtitle", QStringLiteral("policies"), rose, false,
              Place::CombinedDecryption)};
    advanced->addSpacing(8);
    // The dashboard card sits below both grids, outside them, so it always takes the full width.
    advanced->addWidget(_card("auto_reencryption_dashboard", "auto_reencryption_dashboard_subtitle",
                              QStringLiteral("clock"), blue, false, Place::ReencryptionDashboard));
    column->addWidget(_advanced);
    column->addStretch(1);

    auto* settings = iconButton(QStringLiteral("gear"), L::get(QStringLiteral("settings")));
    settings->setObjectName(QStringLiteral("settingsButton"));
    // Settings is disabled when Navigation cannot open that place.
    settings->setEnabled(_navigation.canOpen(Place::Settings));
    connect(settings, &QToolButton::clicked, this, [this] { _navigation.open(Place::Settings); });

    auto* shell = new AppShell(L::get(QStringLiteral("app_title")),
                               {new LanguageSwitcherButton, themeButton(themes, this), settings},
                               AppShell::scrollingColumn(_column, 1100));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // This gives the fold button its first text and starts the section collapsed. The first grid
    // layout uses the width the widget has now, and resizeEvent recomputes it.
    setShowAdvanced(false);
    _layoutGrids();
}

// Each card's object name is "card_" followed by its title key, for example
// "card_mode_files_title". Clicking the card opens its place.
TaskCard* MainHomeScreen::_card(const char* titleKey, const char* subtitleKey, const QString& icon,
                                const QColor& accent, bool primary, Place place)
{
    auto* card = new TaskCard(L::get(QString::fromLatin1(titleKey)), L::get(QString::fromLatin1(subtitleKey)), icon,
                              accent, primary, [this, place] { _navigation.open(place); });
    card->setObjectName(QStringLiteral("card_") + QString::fromLatin1(titleKey));
    card->setEnabled(_navigation.canOpen(place));
    return card;
}

void MainHomeScreen::setShowAdvanced(bool show)
{
    _showAdvanced = show;
    _advanced->setVisible(show);
    // The text is the localized show or hide label followed by an arrow that points the way the
    // section will move.
    _foldButton->setText(
        (show ? L::get(QStringLiteral("advanced_features_hide")) : L::get(QStringLiteral("advanced_features_show")))
        + (show ? QStringLiteral("  ▲") : QStringLiteral("  ▼")));
}

void MainHomeScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _layoutGrids();
}

// Example: a width of 1000 with a column maximum of 1100 gives 960, which is at least 900, so two
// columns; the three cards go to (0,0), (0,1) and (1,0). A width of 900 gives 860, so one column
// with rows 0 to 2. Each card is removed before it is added again, so it moves instead of
// appearing twice.
void MainHomeScreen::_layoutGrids()
{
    const int available = std::min(_column->maximumWidth(), width() - 40);
    const int columns = available >= kTwoColumnMinWidth ? 2 : 1;
    _columns = columns;
    // Cards take the height of their text; the grid evens out a row.
    for (auto [grid, cards] : {std::pair{_encryptionGrid, &_encryptionCards}, std::pair{_decryptionGrid, &_decryptionCards}}) {
        for (int i = 0; i < cards->size(); ++i) {
            TaskCard* card = cards->at(i);
            grid->removeWidget(card);
            grid->addWidget(card, i / columns, i % columns);
            card->setMinimumHeight(88);
        }
    }
}

} // namespace quillora
