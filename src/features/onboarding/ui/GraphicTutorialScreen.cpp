/*
 * Builds the seven-page illustrated tutorial and the card that shows one tutorial picture. The
 * constructor makes one page per entry of tutorial_assets::illustrations, each with a localized
 * title, body, bullet lines and an illustration card. It stacks the pages in a SlidingPages with a
 * PageIndicator and back, skip and next buttons. next, back and skip move through the pages or
 * close the screen through Navigation, and _refresh keeps the indicator and buttons in step with
 * the current page after each move.
 */
#include "features/onboarding/ui/GraphicTutorialScreen.h"

#include "core/text/Localization.h"
#include "features/onboarding/ui/GuideParts.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/LanguageControls.h"
#include "ui/Navigation.h"
#include "ui/ScreenParts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Indexed by page number minus one; the same icon heads the page and stands in for its picture
// when the drawing does not load.
const char* const kPageIcons[GraphicTutorialScreen::kPageCount] = {"capsule", "share", "people", "shield",
                                                                     "file",    "policies", "check_circle"};
const char* const kBulletIcons[3] = {"check", "bolt", "shield"};

QWidget* tutorialPage(int number, const tutorial_assets::Loader& load, const QString& asset)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(12);
    // Page 3 reads the keys "tutorial_graphic_page3_title", "..._body" and "..._b1" to "..._b3".
    const QString prefix = QStringLiteral("tutorial_graphic_page%1_").arg(number);
    auto* head = new QHBoxLayout;
    head->addWidget(guideIcon(QString::fromLatin1(kPageIcons[number - 1]), 40));
    auto* title = new QLabel(L::get(prefix + QStringLiteral("title")));
    title->setObjectName(QStringLiteral("tutorialTitle"));
    title->setProperty("textStyle", "headline");
    title->setWordWrap(true);
    head->addWidget(title, 1);
    column->addLayout(head);
    column->addWidget(mutedText(L::get(prefix + QStringLiteral("body"))));
    // The first page has two bullet lines and the others three, one per entry of kBulletIcons.
    const int bullets = number == 1 ? 2 : 3;
    for (int b = 1; b <= bullets; ++b) {
        auto* row = new QHBoxLayout;
        auto* mark = new QLabel;
        mark->setPixmap(appPixmap(QString::fromLatin1(kBulletIcons[b - 1]), 18, QColor(0x8B, 0x5C, 0xF6)));
        mark->setAlignment(Qt::AlignTop);
        row->addWidget(mark);
        auto* line = new QLabel(L::get(prefix + QStringLiteral("b%1").arg(b)));
        line->setWordWrap(true);
        row->addWidget(line, 1);
        column->addLayout(row);
    }
    // Page 2 also lists the steps of a flow as numbered chips, reusing the capsule and share
    // labels.
    if (number == 2)
        column->addWidget(chipRow({L::get(QStringLiteral("capsule_create")), L::get(QStringLiteral("capsule_step_protection")),
                                   L::get(QStringLiteral("share_action_share"))},
                                  true));
    column->addWidget(tutorialIllustration(load, asset, QString::fromLatin1(kPageIcons[number - 1]), 220));
    column->addStretch(1);
    return AppShell::scrollingColumn(content, 760);
}

} // namespace

QWidget* tutorialIllustration(const tutorial_assets::Loader& load, const QString& assetPath, const QString& icon,
                              int height)
{
    QVBoxLayout* layout = nullptr;
    QFrame* card = makeCard(&layout);
    card->setObjectName(QStringLiteral("tutorialIllustration"));
    auto* pill = new QLabel(text("tutorial_graphic_pill"));
    pill->setObjectName(QStringLiteral("illustrationPill"));
    pill->setProperty("textStyle", "chip");
    layout->addWidget(pill, 0, Qt::AlignLeft);
    // An empty Loader counts as no data, so the card falls back to the icon panel.
    const std::optional<QByteArray> data = load ? load(assetPath) : std::nullopt;
    auto* svg = new QSvgWidget;
    if (data)
        svg->load(*data);
    // Data that is not a valid SVG also takes the fallback, since the renderer then reports itself
    // invalid.
    if (data && svg->renderer()->isValid()) {
        svg->setObjectName(QStringLiteral("illustrationPicture"));
        svg->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);
        svg->setFixedHeight(height);
        svg->setMinimumWidth(0);
        svg->setAccessibleName(text("tutorial_graphic_pill"));
        layout->addWidget(svg);
        return card;
    }
    // The picture widget was never added to a layout, so it has no parent and must be freed here.
    delete svg;
    // Without its drawing the page still says what it is about.
    auto* fallback = new QWidget;
    fallback->setObjectName(QStringLiteral("illustrationFallback"));
    auto* column = new QVBoxLayout(fallback);
    column->addWidget(guideIcon(icon, 56));
    column->addWidget(chipRow({text("tutorial_graphic_tag_conditions"), text("tutorial_graphic_tag_protection"),
                               text("tutorial_graphic_tag_delivery")},
                              false));
    // The panel is at least half the picture height, for example 110 px for the 220 px tutorial
    // pages.
    fallback->setMinimumHeight(height / 2);
    layout->addWidget(fallback);
    return card;
}

GraphicTutorialScreen::GraphicTutorialScreen(Navigation& navigation, tutorial_assets::Loader load, QWidget* parent)
    : QWidget(parent), _navigation(navigation)
{
    setObjectName(QStringLiteral("graphicTutorialScreen"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    auto* subtitle = mutedText(text("tutorial_graphic_subtitle"));
    subtitle->setObjectName(QStringLiteral("tutorialSubtitle"));
    column->addWidget(subtitle);
    _pages = new SlidingPages;
    _pages->setObjectName(QStringLiteral("tutorialPages"));
    const QStringList pictures = tutorial_assets::illustrations();
    // pictures.value gives an empty path past the end of the list; resourcePathOf rejects it, and
    // the page shows its fallback panel.
    for (int i = 0; i < kPageCount; ++i)
        _pages->addWidget(tutorialPage(i + 1, load, pictures.value(i)));
    column->addWidget(_pages, 1);
    _indicator = new PageIndicator(kPageCount);
    column->addWidget(_indicator);
    auto* buttons = new QHBoxLayout;
    _back = new QPushButton(themedIcon(QStringLiteral("back")), text("tutorial_graphic_back"));
    _back->setObjectName(QStringLiteral("tutorialBack"));
    connect(_back, &QPushButton::clicked, this, &GraphicTutorialScreen::back);
    auto* skipButton = new QPushButton(text("tutorial_graphic_skip"));
    skipButton->setObjectName(QStringLiteral("tutorialSkip"));
    connect(skipButton, &QPushButton::clicked, this, &GraphicTutorialScreen::skip);
    _next = new QPushButton;
    _next->setObjectName(QStringLiteral("tutorialNext"));
    _next->setProperty("variant", "primary");
    connect(_next, &QPushButton::clicked, this, &GraphicTutorialScreen::next);
    buttons->addWidget(_back);
    buttons->addWidget(skipButton);
    buttons->addStretch(1);
    buttons->addWidget(_next);
    column->addLayout(buttons);

    auto* shell = new AppShell(text("tutorial_graphic_title"), {new LanguageSwitcherButton}, body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
    // Sets the indicator, the disabled back button and the next label before the first show.
    _refresh();
    focusWhenShown(_next);
}

int GraphicTutorialScreen::currentPage() const
{
    return _pages->currentIndex();
}

void GraphicTutorialScreen::_refresh()
{
    const int index = currentPage();
    _indicator->setCurrent(index);
    // On this screen back stays visible and is only disabled on the first page.
    _back->setEnabled(index > 0);
    _next->setText(text(index == kPageCount - 1 ? "tutorial_graphic_finish" : "tutorial_graphic_next"));
}

void GraphicTutorialScreen::next()
{
    // On the last page the button reads "finish" and closes the screen the same way skip does.
    if (currentPage() >= kPageCount - 1) {
        skip();
        return;
    }
    // slideTo changes the current index at once, so _refresh reads the new page.
    _pages->slideTo(currentPage() + 1);
    _refresh();
}

void GraphicTutorialScreen::back()
{
    if (currentPage() == 0)
        return;
    _pages->slideTo(currentPage() - 1);
    _refresh();
}

void GraphicTutorialScreen::skip()
{
    // When there is nowhere to go back to, skip leaves the screen as it is.
    if (_navigation.canGoBack())
        _navigation.back();
}

} // namespace quillora
