/*
 * Shows the four-page first-start introduction and records whether to show it again. The
 * constructor builds the pages into a SlidingPages with a PageIndicator and back and next buttons,
 * and sets the "don't show again" box from Preferences under kHideKey. next and back move between
 * pages, and _refresh updates the indicator and buttons after each move. Next on the last page
 * runs _finish, which writes the box's state, emits finished and then calls onFinished.
 */
#include "features/onboarding/ui/OnboardingScreen.h"

#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "features/onboarding/ui/GuideParts.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/LanguageControls.h"
#include "ui/ScreenParts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Page N takes its text from "onboarding_pageN_title" and "onboarding_pageN_description", and a
// null footer adds nothing. The stretches above and below centre the content vertically.
QWidget* page(int number, const QString& icon, QWidget* footer)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);
    column->addStretch(1);
    column->addWidget(guideIcon(icon, 72));
    auto* title = new QLabel(L::get(QStringLiteral("onboarding_page%1_title").arg(number)));
    title->setObjectName(QStringLiteral("onboardingTitle"));
    title->setProperty("textStyle", "headline");
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    auto* description = mutedText(L::get(QStringLiteral("onboarding_page%1_description").arg(number)));
    description->setAlignment(Qt::AlignCenter);
    column->addWidget(description);
    if (footer)
        column->addWidget(footer);
    column->addStretch(1);
    return AppShell::scrollingColumn(content, 640);
}

} // namespace

OnboardingScreen::OnboardingScreen(Preferences& preferences, std::function<void()> onFinished, QWidget* parent)
    : QWidget(parent), _preferences(preferences), _onFinished(std::move(onFinished))
{
    setObjectName(QStringLiteral("onboardingScreen"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    _hide = new QCheckBox(text("onboarding_dont_show_again"));
    _hide->setObjectName(QStringLiteral("dontShowAgain"));
    // Only the exact stored string "true" checks the box; a missing or any other value leaves it
    // unchecked.
    _hide->setChecked(_preferences.value(QString::fromLatin1(kHideKey)) == QLatin1String("true"));
    column->addWidget(_hide, 0, Qt::AlignRight);

    _pages = new SlidingPages;
    _pages->setObjectName(QStringLiteral("onboardingPages"));
    // Four pages are added here to match kPageCount, which the indicator and the last-page test
    // rely on.
    _pages->addWidget(page(1, QStringLiteral("shield"), nullptr));
    _pages->addWidget(page(2, QStringLiteral("capsule"),
                           chipRow({L::get(QStringLiteral("capsule_create")), L::get(QStringLiteral("capsule_step_protection")),
                                    L::get(QStringLiteral("share_action_share"))},
                                   true)));
    _pages->addWidget(page(3, QStringLiteral("people"),
                           chipRow({text("onboarding_page3_rubric_markets"), text("onboarding_page3_rubric_media"),
                                    text("onboarding_page3_rubric_business"), text("onboarding_page3_rubric_social")},
                                   false)));
    _pages->addWidget(page(4, QStringLiteral("lock"), nullptr));
    column->addWidget(_pages, 1);

    _indicator = new PageIndicator(kPageCount);
    column->addWidget(_indicator);
    auto* buttons = new QHBoxLayout;
    _back = new QPushButton(themedIcon(QStringLiteral("back")), text("button_back"));
    _back->setObjectName(QStringLiteral("onboardingBack"));
    connect(_back, &QPushButton::clicked, this, &OnboardingScreen::back);
    _next = new QPushButton;
    _next->setObjectName(QStringLiteral("onboardingNext"));
    _next->setProperty("variant", "primary");
    connect(_next, &QPushButton::clicked, this, &OnboardingScreen::next);
    buttons->addWidget(_back);
    buttons->addStretch(1);
    buttons->addWidget(_next);
    column->addLayout(buttons);

    auto* shell = new AppShell(text("app_title"), {new LanguageSwitcherButton}, body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
    // Sets the first page's state before the screen is shown.
    _refresh();
    focusWhenShown(_next);
}

int OnboardingScreen::currentPage() const
{
    return _pages->currentIndex();
}

void OnboardingScreen::_refresh()
{
    const int index = currentPage();
    _indicator->setCurrent(index);
    // Back is hidden, not just disabled, on the first page.
    _back->setVisible(index > 0);
    // The last page's button reads "Start", and pressing it finishes instead of sliding.
    _next->setText(text(index == kPageCount - 1 ? "button_start" : "button_next"));
}

void OnboardingScreen::next()
{
    if (currentPage() >= kPageCount - 1) {
        _finish();
        return;
    }
    _pages->slideTo(currentPage() + 1);
    _refresh();
}

void OnboardingScreen::back()
{
    if (currentPage() == 0)
        return;
    _pages->slideTo(currentPage() - 1);
    _refresh();
}

void OnboardingScreen::_finish()
{
    // Stored as the string "true" or "false", the form the constructor reads back. It is written
    // before the signal and the callback run.
    _preferences.setValue(QString::fromLatin1(kHideKey),
                          _hide->isChecked() ? QStringLiteral("true") : QStringLiteral("false"));
    emit finished();
    // An empty callback is skipped; the finished signal is emitted either way.
    if (_onFinished)
        _onFinished();
}

} // namespace quillora
