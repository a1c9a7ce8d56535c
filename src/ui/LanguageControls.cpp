/*
 * Widgets that switch the interface language through the process-wide LanguageNotifier. Both the
 * settings tile (through the selection dialog) and the title-bar menu send a pick to
 * chooseLanguage. The tile and the button both listen to languageChanged and redraw their flag and
 * names. The dialog only reports the chosen code to its callback and closes.
 */
#include "ui/LanguageControls.h"

#include "core/text/Localization.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillora {

void chooseLanguage(const QString& code)
{
    // The catch-all means no exception ever leaves this function, so it can be called directly
    // from menu actions and dialog callbacks.
    try {
        LanguageNotifier::instance().setLanguage(code);
    } catch (...) {
        // The state stays as it was; the interface keeps its language.
    }
}

LanguageSelectionDialog::LanguageSelectionDialog(const QString& currentLanguage,
                                                 std::function<void(const QString&)> onLanguageSelected, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(L::get(QStringLiteral("select_language")));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(L::get(QStringLiteral("select_language")));
    title->setProperty("textStyle", "titleLarge");
    layout->addWidget(title);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    for (const auto& lang : supportedLanguages()) {
        // This is an exact string match. If currentLanguage matches no code, no card is marked.
        const bool current = lang.code == currentLanguage;
        // The text is the label, the name and, only on the current card, a tick, separated by
        // three spaces.
        auto* card = new QPushButton(QStringLiteral("%1   %2%3").arg(lang.label, lang.name,
                                                                    current ? QStringLiteral("   ✓") : QString()));
        card->setObjectName(QStringLiteral("language_") + lang.code);
        card->setCheckable(true);
        card->setChecked(current);
        if (current)
            card->setProperty("variant", "filled");
        // Each card captures its own copy of the code. The callback is captured by value, so it
        // lives as long as the connection does.
        connect(card, &QPushButton::clicked, this, [this, code = lang.code, onLanguageSelected] {
            // An empty callback is allowed, and the dialog still closes with Accepted.
            if (onLanguageSelected)
                onLanguageSelected(code);
            accept();
        });
        listLayout->addWidget(card);
    }
    scroll->setWidget(list);
    layout->addWidget(scroll);

    auto* buttons = new QDialogButtonBox;
    auto* close = buttons->addButton(L::get(QStringLiteral("close")), QDialogButtonBox::RejectRole);
    // Closing through this button rejects the dialog, so no language callback runs.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

LanguageSettingsTile::LanguageSettingsTile(QWidget* parent) : QFrame(parent)
{
    setProperty("card", true);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    _flag = new QLabel;
    _flag->setProperty("textStyle", "titleMedium");
    _flag->setAlignment(Qt::AlignCenter);
    _flag->setMinimumWidth(44);
    row->addWidget(_flag);
    auto* texts = new QVBoxLayout;
    _title = new QLabel;
    _title->setProperty("textStyle", "titleMedium");
    _subtitle = new QLabel;
    _subtitle->setProperty("textStyle", "muted");
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    row->addWidget(new QLabel(QStringLiteral("›")));
    // Using `this` as the context object drops the connection when the tile is destroyed.
    connect(&LanguageNotifier::instance(), &LanguageNotifier::languageChanged, this, &LanguageSettingsTile::_refresh);
    // The first fill happens here, because the signal only fires on later changes.
    _refresh();
}

void LanguageSettingsTile::_refresh()
{
    const QString code = LanguageNotifier::instance().language();
    _flag->setText(AppLocalizationsService::getLanguageFlag(code));
    // The title is fetched again on every refresh, so it also follows the new language.
    _title->setText(L::get(QStringLiteral("change_language")));
    _subtitle->setText(AppLocalizationsService::getLanguageName(code));
}

void LanguageSettingsTile::mouseReleaseEvent(QMouseEvent* event)
{
    // The base handler runs first. Only a left-button release opens the dialog.
    QFrame::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // The dialog lives on the stack and exec() blocks until it closes. Parenting it to the
    // top-level window places it over the whole window rather than the tile.
    LanguageSelectionDialog dialog(LanguageNotifier::instance().language(), chooseLanguage, window());
    dialog.exec();
}

LanguageSwitcherButton::LanguageSwitcherButton(QWidget* parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("languageSwitcher"));
    setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(this);
    for (const auto& lang : supportedLanguages()) {
        QAction* action = menu->addAction(QStringLiteral("%1    %2").arg(lang.label, lang.name));
        // The code is also kept on the action, although the slot uses its captured copy.
        action->setData(lang.code);
        connect(action, &QAction::triggered, this, [code = lang.code] { chooseLanguage(code); });
    }
    setMenu(menu);
    // The button shows only the current language's flag. It is set now and again on each language
    // change.
    const auto refresh = [this] { setText(AppLocalizationsService::getLanguageFlag(LanguageNotifier::instance().language())); };
    connect(&LanguageNotifier::instance(), &LanguageNotifier::languageChanged, this, refresh);
    refresh();
}

} // namespace quillora
