/*
 * Loads one tutorial document from the assets in a chosen language and shows it as read-only,
 * selectable text, with the seven illustrations above the general tutorial. Arguments come in
 * through TutorialViewerArguments, which can also travel as a QVariant map. _load walks
 * tutorial_assets::candidates through the Loader and shows either the first text found or an error
 * card with a retry button, emitting loaded in both cases. _requested holds the last language
 * asked for; reload and language changes both go through it, so a repeated language-change signal
 * does not load twice.
 */
#include "features/onboarding/ui/TutorialViewerScreen.h"

#include "core/text/Localization.h"
#include "features/onboarding/ui/GraphicTutorialScreen.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/LanguageControls.h"
#include "ui/ScreenParts.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

} // namespace

TutorialViewerArguments TutorialViewerArguments::fromVariant(const QVariant& value)
{
    TutorialViewerArguments a;
    // A value that is not a map gives an empty map, so every field takes its default; showGallery
    // defaults to true when missing.
    const QVariantMap map = value.toMap();
    a.documentPath = map.value(QStringLiteral("documentPath")).toString();
    a.title = map.value(QStringLiteral("title")).toString();
    a.showGallery = map.value(QStringLiteral("showGallery"), true).toBool();
    a.language = map.value(QStringLiteral("language")).toString();
    return a;
}

QVariant TutorialViewerArguments::toVariant() const
{
    return QVariantMap{{QStringLiteral("documentPath"), documentPath},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("showGallery"), showGallery},
                       {QStringLiteral("language"), language}};
}

TutorialViewerScreen::TutorialViewerScreen(TutorialViewerArguments arguments, tutorial_assets::Loader load,
                                           QWidget* parent)
    : QWidget(parent), _arguments(std::move(arguments)), _loader(std::move(load))
{
    setObjectName(QStringLiteral("tutorialViewerScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(12);
    _status = new StatusCard;
    _status->setObjectName(QStringLiteral("tutorialStatus"));
    column->addWidget(_status);
    _retry = new QPushButton(themedIcon(QStringLiteral("sync")), text("retry"));
    _retry->setObjectName(QStringLiteral("tutorialRetry"));
    connect(_retry, &QPushButton::clicked, this, &TutorialViewerScreen::reload);
    column->addWidget(_retry, 0, Qt::AlignLeft);
    // The gallery belongs only to the general tutorial; a named document never shows it.
    if (_arguments.showGallery && _arguments.documentPath.trimmed().isEmpty()) {
        _gallery = new QWidget;
        _gallery->setObjectName(QStringLiteral("illustrationGallery"));
        auto* gallery = new QVBoxLayout(_gallery);
        gallery->setContentsMargins(0, 0, 0, 0);
        gallery->addWidget(cardHeading(text("tutorial_graphic_title")));
        // Seven titles and icons, in the same order as tutorial_assets::illustrations, whose list
        // sets the loop's count.
        const char* const titles[] = {"tutorial_graphic_page1_title", "tutorial_graphic_page2_title",
                                      "tutorial_graphic_page3_title", "tutorial_graphic_page4_title",
                                      "tutorial_illustration_title_scenario_templates",
                                      "tutorial_illustration_title_additional_conditions",
                                      "tutorial_illustration_title_trust_documents"};
        const char* const icons[] = {"capsule", "share", "people", "shield", "file", "policies", "check_circle"};
        const QStringList pictures = tutorial_assets::illustrations();
        for (int i = 0; i < pictures.size(); ++i) {
            auto* caption = new QLabel(text(titles[i]));
            caption->setProperty("textStyle", "titleMedium");
            caption->setWordWrap(true);
            gallery->addWidget(caption);
            gallery->addWidget(tutorialIllustration(_loader, pictures[i], QString::fromLatin1(icons[i]), 140));
        }
        column->addWidget(_gallery);
    }
    _view = new QPlainTextEdit;
    _view->setObjectName(QStringLiteral("tutorialText"));
    _view->setReadOnly(true);
    _view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _view->setMinimumHeight(360);
    _view->setAccessibleName(_arguments.title.isEmpty() ? text("civilian_tutorial") : _arguments.title);
    column->addWidget(_view, 1);

    auto* shell = new AppShell(_arguments.title.isEmpty() ? text("civilian_tutorial") : _arguments.title,
                               {new LanguageSwitcherButton}, AppShell::scrollingColumn(content, 960));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    connect(&LanguageNotifier::instance(), &LanguageNotifier::languageChanged, this, [this] {
        // The new language is normalized first; an unusable code, or the one already requested, is
        // ignored.
        const QString now = tutorial_assets::normalizeLanguage(LanguageNotifier::instance().language());
        if (now.isEmpty() || now == _requested)
            return;
        // Set before the deferred load, so a second signal for the same language is ignored.
        _requested = now;
        // After the frame, so the control that changed the language is done.
        QTimer::singleShot(0, this, [this, now] { _load(now); });
    });
    _load(_chosenLanguage());
}

QString TutorialViewerScreen::_chosenLanguage() const
{
    // Takes the first usable of: the argument, the app's current language, the notifier's language
    // and the system locale. With only a "de_DE" locale usable this gives "de"; with none usable
    // it gives "en".
    return tutorial_assets::chooseLanguage({_arguments.language, AppLocalizationsService::instance().currentLanguage(),
                                            LanguageNotifier::instance().language(), QLocale().name()});
}

void TutorialViewerScreen::reload()
{
    // Uses the language last asked for, and chooses again only when none is recorded.
    _load(_requested.isEmpty() ? _chosenLanguage() : _requested);
}

void TutorialViewerScreen::_load(const QString& language)
{
    _requested = language;
    _loading = true;
    _error.clear();
    _status->setStatus(text("loading_tutorial"), StatusCard::Kind::loading);
    _status->show();
    _retry->hide();
    QString found;
    std::optional<QByteArray> data;
    // Candidates are tried in order and the first that loads wins; asking for "de" when only the
    // English general tutorial exists ends on CIVILIAN_TUTORIAL_en.md.
    for (const QString& candidate : tutorial_assets::candidates(_arguments.documentPath, language)) {
        data = _loader ? _loader(candidate) : std::nullopt;
        if (data) {
            found = candidate;
            break;
        }
    }
    _loading = false;
    if (!data) {
        // The message names the document asked for, or CIVILIAN_TUTORIAL.md for the general
        // tutorial, not each candidate tried.
        const QString failure = L::fmt(QStringLiteral("tutorial_asset_missing"),
                                       {{QStringLiteral("path"), _arguments.documentPath.isEmpty()
                                                                     ? QStringLiteral("CIVILIAN_TUTORIAL.md")
                                                                     : _arguments.documentPath}});
        _error = text("tutorial_load_error") + QStringLiteral(": ") + failure;
        _status->setStatus(_error, StatusCard::Kind::error);
        _retry->show();
        // On failure the text and gallery are hidden, so only the error card and retry button
        // remain.
        _view->hide();
        if (_gallery)
            _gallery->hide();
        emit loaded(false);
        return;
    }
    _text = QString::fromUtf8(*data);
    // loadedLanguage keeps the language asked for, while loadedPath shows which candidate supplied
    // the text.
    _loadedLanguage = language;
    _loadedPath = found;
    _status->hide();
    _view->setPlainText(_text);
    _view->show();
    if (_gallery)
        _gallery->show();
    emit loaded(true);
}

} // namespace quillora
