/*
 * Picks the command-line tool's message language from the locale variables, read through a
 * passed-in function or the process environment.
 */
#include "cli/CliLanguage.h"

#include "core/text/Localization.h"

namespace quillora::cli {

QString languageFromEnvironment(const std::function<QString(const char*)>& variable)
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = variable(name);
        if (value.isEmpty())
            continue;
        // language[_territory][.codeset][@modifier]
        const QString language = value.section(u'.', 0, 0).section(u'@', 0, 0).section(u'_', 0, 0).toLower();
        // The value has been cut at '.', '@' and '_', e.g. "de_DE.UTF-8@euro" gives "de_DE" and
        // then "de"; only an exact match with a supported code is kept.
        for (const SupportedLanguage& supported : supportedLanguages())
            if (supported.code == language)
                return language;
        // The first set variable decides even when its language is unsupported; later variables
        // are not consulted.
        return QStringLiteral("en");
    }
    return QStringLiteral("en");
}

QString languageFromEnvironment()
{
    return languageFromEnvironment([](const char* name) { return qEnvironmentVariable(name); });
}

} // namespace quillora::cli
