/*
 * Runs one command handler and turns what it returns or throws into an exit code, and supplies the
 * helpers that handlers use to pull options out of their argument list. runCommand loads
 * translations for the environment's language and calls the handler. Each failure becomes text on
 * err() through printError and a code through exitCodeFor. The take* helpers remove what they
 * consume from the list in place, so a handler takes its options first and checks what is left
 * with rejectUnknownOptions or takeSinglePath.
 */
#include "cli/CliSupport.h"

#include "cli/CliLanguage.h"
#include "cli/CommandTable.h"

#include "core/platform/Preferences.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"

#include <nlohmann/json.hpp>


namespace quillora::cli {
namespace {

// Internal, and any value not listed, falls through to "internal".
const char* categoryName(ErrorCategory category)
{
    switch (category) {
    case ErrorCategory::Refused:
        return "refused";
    case ErrorCategory::Damaged:
        return "damaged";
    case ErrorCategory::Io:
        return "io";
    case ErrorCategory::Usage:
        return "usage";
    case ErrorCategory::Internal:
        break;
    }
    return "internal";
}

// With --json: the reason's key and values, the category, the keys of the
// causes below the reason, and the sentence.
void printError(const CliContext& ctx, const LocalizedError& error, const QString& sentence)
{
    if (ctx.json) {
        // The key, parameters and causes come from the reason, while the category is read from the
        // outer error.
        const LocalizedError& reason = error.reason();
        // ordered_json keeps insertion order, so the object reads key, params, category, causes,
        // message; dump() without an indent prints it on one line.
        nlohmann::ordered_json j;
        j["key"] = reason.key().toStdString();
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        for (const auto& [name, value] : reason.params())
            p[name.toStdString()] = value.toStdString();
        j["params"] = p;
        j["category"] = categoryName(error.category());
        nlohmann::ordered_json causes = nlohmann::ordered_json::array();
        // The chain starts below the reason, so the reason's own key is not repeated in causes.
        for (const LocalizedError* cause = reason.cause(); cause; cause = cause->cause())
            causes.push_back(cause->key().toStdString());
        j["causes"] = causes;
        j["message"] = sentence.toStdString();
        err() << QString::fromStdString(j.dump()) << '\n';
    } else {
        err() << sentence << '\n';
    }
    err().flush();
}

} // namespace

// Damaged, Io and Internal, and any unlisted value, all end in ExitDamaged.
ExitCode exitCodeFor(ErrorCategory category)
{
    switch (category) {
    case ErrorCategory::Usage:
        return ExitUsage;
    case ErrorCategory::Refused:
        return ExitRefused;
    case ErrorCategory::Damaged:
    case ErrorCategory::Io:
    case ErrorCategory::Internal:
        break;
    }
    return ExitDamaged;
}

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream& err()
{
    static QTextStream s(stderr);
    return s;
}

int runCommand(CliContext& ctx, const CliHandler& handler)
{
    // The environment's language, not the desktop program's stored choice.
    static InMemoryPreferences prefs;
    // prefs outlives each call, but the language is set again from the environment on every run.
    prefs.setValue(QStringLiteral("selected_language"), languageFromEnvironment());
    try {
        initializeLocalization(prefs);
    } catch (...) {
        // Texts fall back to their keys; the command still runs.
    }
    try {
        const int code = handler(ctx);
        // Standard output is flushed before returning and, in each handler below, before anything
        // is written to standard error, so normal output comes first when both streams go to the
        // same place.
        out().flush();
        return code;
    } catch (const UsageError& e) {
        out().flush();
        err() << "quillora-cli: " << QString::fromStdString(e.what()) << '\n';
        err().flush();
        return ExitUsage;
    } catch (const LocalizedError& e) {
        out().flush();
        printError(ctx, e, ErrorHandler::getUserFriendlyError(e));
        return exitCodeFor(e.category());
    } catch (const std::exception& e) {
        out().flush();
        // Any other exception is reported under the key error_unexpected with the internal
        // category, while the sentence is built from the exception itself.
        printError(ctx, LocalizedError::internal(QStringLiteral("error_unexpected")),
                   ErrorHandler::getUserFriendlyError(e));
        return ExitDamaged;
    }
}

// Only the first occurrence is taken: with [--out-dir, x, f] it returns x and leaves [f]. The next
// word is taken as the value even when it starts with "--".
std::optional<QString> takeOption(QStringList& args, const QString& name)
{
    checkOptionDeclared(name);
    const qsizetype i = args.indexOf(name);
    if (i < 0)
        return std::nullopt;
    if (i + 1 >= args.size())
        throw UsageError(QStringLiteral("%1 needs a value").arg(name));
    const QString value = args.at(i + 1);
    args.remove(i, 2);
    return value;
}

QStringList takeOptionAll(QStringList& args, const QString& name)
{
    QStringList values;
    // Each pass removes one name-value pair, so the loop ends; values keep command-line order, so
    // --image a --image b gives [a, b].
    while (auto v = takeOption(args, name))
        values.append(*v);
    return values;
}

bool takeFlag(QStringList& args, const QString& name)
{
    checkOptionDeclared(name);
    // removeAll drops every copy, so a repeated flag counts once.
    return args.removeAll(name) > 0;
}

void rejectUnknownOptions(const QStringList& args)
{
    // Only the double-dash prefix is checked; a single-dash word stays a positional argument.
    for (const QString& a : args)
        if (a.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("unknown option %1").arg(a));
}

QString takeSinglePath(QStringList& args, const char* what)
{
    // Unknown options are rejected before counting, so a stray --x reports "unknown option --x"
    // rather than the count error.
    rejectUnknownOptions(args);
    if (args.size() != 1)
        throw UsageError(QStringLiteral("expected exactly one %1").arg(QLatin1String(what)));
    return args.takeFirst();
}

int dispatchVerb(const char* command, QStringList args,
                 std::initializer_list<std::pair<const char*, VerbHandler>> verbs)
{
    QStringList names;
    for (const auto& [name, handler] : verbs)
        names << QLatin1String(name);
    // For command simple with verbs encrypt, decrypt and info and no arguments, the message reads
    // "simple needs encrypt, decrypt or info"; with a single verb it names just that verb.
    if (args.isEmpty()) {
        const QString last = names.takeLast();
        throw UsageError(QStringLiteral("%1 needs %2").arg(QLatin1String(command),
                                                          names.isEmpty() ? last
                                                                          : names.join(QLatin1String(", "))
                                                                                + QLatin1String(" or ") + last));
    }
    const QString verb = args.takeFirst();
    for (const auto& [name, handler] : verbs) {
        // Names match exactly; the handler gets the rest of args without the verb word.
        if (verb == QLatin1String(name))
            return handler(std::move(args));
    }
    throw UsageError(QStringLiteral("unknown %1 command '%2'").arg(QLatin1String(command), verb));
}

} // namespace quillora::cli
