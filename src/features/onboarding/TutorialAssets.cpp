/*
 * Maps the program's "assets/..." paths to Qt resource names, reads them from the built-in
 * resources, and works out which tutorial documents and language to try. A screen settles on a
 * language with chooseLanguage or normalizeLanguage, asks candidates for an ordered list of asset
 * paths, and passes each one to a Loader (loadBuiltIn by default) until one returns data.
 * loadBuiltIn goes through resourcePathOf, so any path it rejects reads as missing. illustrations
 * gives the fixed list of pictures the guides show.
 */
#include "features/onboarding/TutorialAssets.h"

#include <QFile>
#include <QRegularExpression>

namespace quillora::tutorial_assets {

QString resourcePathOf(const QString& assetPath)
{
    // Rejected paths give an empty name: "assets/../x" fails on its ".." segment, "assets\x" on
    // the backslash, and "img/x.svg" on the prefix.
    if (!assetPath.startsWith(QLatin1String("assets/")) || assetPath.contains(QLatin1Char('\\'))
        || assetPath.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    // The trust documents and the guides live with the other data assets.
    if (assetPath.startsWith(QLatin1String(kTrustDir)))
        return QStringLiteral(":/assets/data/trust/") + assetPath.mid(int(qstrlen(kTrustDir)));
    if (assetPath.startsWith(QLatin1String(kTutorialDir)))
        return QStringLiteral(":/assets/data/tutorials/") + assetPath.mid(int(qstrlen(kTutorialDir)));
    // Other asset paths keep their layout under the resource root: "assets/icons/a.svg" becomes
    // ":/assets/icons/a.svg".
    return QStringLiteral(":/") + assetPath;
}

std::optional<QByteArray> loadBuiltIn(const QString& assetPath)
{
    const QString resource = resourcePathOf(assetPath);
    if (resource.isEmpty())
        return std::nullopt;
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString normalizeLanguage(const QString& code)
{
    QString c = code.trimmed().toLower();
    c.replace(QLatin1Char('-'), QLatin1Char('_'));
    // Only the part before the first "_" is kept: " pt-BR " becomes "pt_br" and then "pt".
    // "english" passes this step but fails the two-or-three-letter test below, as does an empty
    // code.
    c = c.section(QLatin1Char('_'), 0, 0);
    static const QRegularExpression valid(QStringLiteral("^[a-z]{2,3}$"));
    return valid.match(c).hasMatch() ? c : QString();
}

QString chooseLanguage(const QStringList& candidates)
{
    for (const QString& c : candidates) {
        const QString n = normalizeLanguage(c);
        if (!n.isEmpty())
            return n;
    }
    return QStringLiteral("en");
}

QStringList candidates(const QString& documentPath, const QString& language)
{
    const QString lang = normalizeLanguage(language);
    QStringList out;
    const auto add = [&out](const QString& p) {
        if (!p.isEmpty() && !out.contains(p))
            out << p;
    };
    const QString dir = QString::fromLatin1(kTutorialDir);
    // With "de" the general tutorial gives CIVILIAN_TUTORIAL_de.md, then _en.md, then the
    // unsuffixed file; with "en" the second entry is a repeat and is dropped, leaving two.
    if (documentPath.trimmed().isEmpty()) {
        if (!lang.isEmpty())
            add(dir + QStringLiteral("CIVILIAN_TUTORIAL_") + lang + QStringLiteral(".md"));
        add(dir + QStringLiteral("CIVILIAN_TUTORIAL_en.md"));
        add(dir + QStringLiteral("CIVILIAN_TUTORIAL.md"));
        return out;
    }
    QString path = documentPath.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = path.section(QLatin1Char('/'), -1);
    static const QRegularExpression trust(QStringLiteral("^assets/tutorials/trust/[a-z]{2}/[^/]+\\.md$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QString trustDir = QString::fromLatin1(kTrustDir);
    // For "assets/tutorials/trust/fr/a.md" in "de" the order is trust/de/a.md, the path as given,
    // trust/en/a.md, then trust/a.md directly under the trust folder.
    if (trust.match(path).hasMatch()) {
        if (!lang.isEmpty())
            add(trustDir + lang + QLatin1Char('/') + name);
        add(path);
        add(trustDir + QStringLiteral("en/") + name);
        add(trustDir + name);
    } else {
        // "docs/guide.md" gives "docs/guide.md", which resourcePathOf rejects, then
        // "assets/tutorials/guide.md".
        add(path);
        add(dir + name);
    }
    return out;
}

QStringList illustrations()
{
    QStringList out;
    // The order here is page order; the graphic tutorial and the gallery index their icon and
    // title arrays by the same position.
    for (const char* name : {"tutorial_trust_capsules", "tutorial_create_lock_share", "tutorial_use_cases",
                             "tutorial_privacy_first", "tutorial_templates_flow", "tutorial_conditions_flow",
                             "tutorial_trust_params"})
        out << QStringLiteral("assets/tutorials/illustrations/") + QString::fromLatin1(name) + QStringLiteral(".svg");
    return out;
}

} // namespace quillora::tutorial_assets
