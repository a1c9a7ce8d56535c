// Every key the code uses exists in all eight translation files, and every
// key has the same placeholders in every language.

#include "core/settings/SecureSettingsService.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// The eight language codes checked. English is the reference table in both tests and is in this
// list too, so the English file is also walked against itself: its placeholder check always
// agrees, and the still-in-English check skips it.
const QStringList kLanguages = {"ru", "en", "es", "pt", "fr", "de", "it", "tr"};

// Reads assets/translations/<code>.json under the source directory. A file that cannot be opened,
// invalid JSON and a top-level array all give an empty object through QJsonDocument::object(), and
// so does a valid "{}". Callers treat empty as missing.
QJsonObject loadTable(const QString& code)
{
    QFile f(QStringLiteral(QUILLORA_SOURCE_DIR "/assets/translations/%1.json").arg(code));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Collects the names inside braces made of letters, digits and underscores; "Hi {name}, {count}
// left" gives {name, count}. The result is a set, so order and repetition do not count, and "{a}
// {a}" equals "{a}".
QSet<QString> placeholders(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QSet<QString> names;
    for (auto it = re.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

// Keys named where a text is resolved or an error raised, plus every literal
// that has the shape of a service or error key.
QMap<QString, QString> keysUsedInCode()
{
    // Matches a call to L::get, L::fmt, LocalizedError (optionally ::something) or
    // LocalizedException, an optional ErrorCategory argument and an optional string wrapper, then
    // captures the first lower-case literal. For example,
    // L::get(QStringLiteral("svc_http_timeout")) captures svc_http_timeout.
    static const QRegularExpression call(QStringLiteral(
        R"re((?:L::get|L::fmt|LocalizedError(?:::\w+)?|LocalizedException)\s*[({]\s*(?:ErrorCategory::\w+\s*,\s*)?(?:QStringLiteral|QLatin1String|QString::fromLatin1)?\(?\s*"([a-z][a-z0-9_]*)")re"));
    // The character after the prefix's underscore is required and the last one must be a letter or
    // digit, so a bare "svc_" or "error_x_" is not taken.
    static const QRegularExpression shaped(QStringLiteral(
        R"re("((?:svc|error|capsule|password|security|time_policy)_[a-z0-9_]*[a-z0-9])")re"));
    // Maps each key to a file:line. QMap::insert overwrites, so a key used in several places keeps
    // the last place visited.
    QMap<QString, QString> used;
    QDirIterator it(QStringLiteral(QUILLORA_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Line numbers are n + 1 so they start at 1. A trailing carriage return stays on each line
        // but does not affect matching, because both patterns end at the closing quote.
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const QString& line = lines[n];
            // A line carrying this phrase is skipped by both patterns, which exempts literals that
            // only look like keys.
            if (line.contains(QLatin1String("not a translation key")))
                continue;
            // sizeof on the string literal counts its terminating NUL, so mid() also drops the
            // slash after the directory: with the directory "/x" (size 3), "/x/src/a.cpp" becomes
            // "src/a.cpp".
            const QString where = QStringLiteral("%1:%2").arg(path.mid(sizeof(QUILLORA_SOURCE_DIR))).arg(n + 1);
            for (auto m = call.globalMatch(line); m.hasNext();)
                used.insert(m.next().captured(1), where);
            for (auto m = shaped.globalMatch(line); m.hasNext();) {
                const QString key = m.next().captured(1);
                // Setting names share the shape but are store keys, not texts.
                if (!quillora::SecureSettingsService::definition(key))
                    used.insert(key, where);
            }
        }
    }
    return used;
}

} // namespace

class TstTranslations : public QObject {
    Q_OBJECT
private slots:
    void allLanguagesHaveTheSameKeysAndPlaceholders()
    {
        const QJsonObject english = loadTable(QStringLiteral("en"));
        // Without English every key loop below would pass with nothing checked.
        QVERIFY(!english.isEmpty());
        // Problems are gathered rather than failed on at once, so one run lists every gap in every
        // language.
        QStringList problems;
        for (const QString& code : kLanguages) {
            const QJsonObject table = loadTable(code);
            if (table.isEmpty()) {
                problems << code + QStringLiteral(": file missing or not an object");
                continue;
            }
            for (auto e = english.begin(); e != english.end(); ++e) {
                if (!table.contains(e.key())) {
                    problems << QStringLiteral("%1: missing %2").arg(code, e.key());
                    continue;
                }
                if (placeholders(table.value(e.key()).toString()) != placeholders(e.value().toString()))
                    problems << QStringLiteral("%1: placeholders of %2 differ from English").arg(code, e.key());
                // A sentence left in English is a missing translation.
                const QString text = table.value(e.key()).toString();
                // A text only counts as untranslated when it is identical to English and has at
                // least three spaces, about four words. Short labels that may rightly match
                // English are let through.
                if (code != QLatin1String("en") && text == e.value().toString() && text.count(QLatin1Char(' ')) >= 3)
                    problems << QStringLiteral("%1: %2 is still in English").arg(code, e.key());
            }
            // Checks the other direction: keys that exist only in a translation.
            for (auto t = table.begin(); t != table.end(); ++t)
                if (!english.contains(t.key()))
                    problems << QStringLiteral("%1: %2 is not in English").arg(code, t.key());
        }
        if (!problems.isEmpty())
            QFAIL(qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void everyKeyUsedInCodeExists()
    {
        const QJsonObject english = loadTable(QStringLiteral("en"));
        const auto used = keysUsedInCode();
        // Guards against a scan that finds almost nothing, for example a wrong source directory or
        // patterns that stopped matching, which would make the check pass vacuously.
        QVERIFY(used.size() > 20);
        QStringList missing;
        for (auto it = used.begin(); it != used.end(); ++it)
            if (!english.contains(it.key()))
                missing << QStringLiteral("%1 (%2)").arg(it.key(), it.value());
        if (!missing.isEmpty())
            QFAIL(qPrintable(QStringLiteral("keys used in code but missing from the translations:\n") + missing.join(QLatin1Char('\n'))));
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TstTranslations)
#include "tst_translations.moc"
