/*
 * Keeps one QTranslator for Qt's own catalogue installed on the application, matching the language
 * LanguageNotifier reports. Each change removes the previous translator before loading the next.
 */
#include "app/QtTranslations.h"

#include "core/text/Localization.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>

namespace quillora {
namespace {

// Qt ships Portuguese only as spoken in Brazil.
QString catalogueFor(const QString& code)
{
    // For example "de" gives "qtbase_de" and "pt" gives "qtbase_pt_BR".
    return code == QLatin1String("pt") ? QStringLiteral("qtbase_pt_BR") : QStringLiteral("qtbase_") + code;
}

} // namespace

QtTranslations::QtTranslations(QObject* parent) : QObject(parent)
{
    connect(&LanguageNotifier::instance(), &LanguageNotifier::languageChanged, this, &QtTranslations::_follow);
    // Applied once at construction, so the texts match the current language before any change
    // arrives.
    _follow(LanguageNotifier::instance().language());
}

QtTranslations::~QtTranslations()
{
    // Removed from the application before the unique_ptr destroys it.
    if (_translator)
        QCoreApplication::removeTranslator(_translator.get());
}

void QtTranslations::_follow(const QString& code)
{
    if (code == _installed)
        return;
    if (_translator) {
        QCoreApplication::removeTranslator(_translator.get());
        _translator.reset();
    }
    // Cleared before loading, so any early return below leaves it empty, which matches no
    // translator being installed.
    _installed.clear();
    // Only a language the program speaks names a file; English is Qt's own.
    const auto& known = supportedLanguages();
    const bool spoken = std::any_of(known.begin(), known.end(), [&](const SupportedLanguage& l) { return l.code == code; });
    if (!spoken || code == QLatin1String("en"))
        return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(catalogueFor(code), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    QCoreApplication::installTranslator(translator.get());
    _translator = std::move(translator);
    _installed = code;
}

} // namespace quillora
