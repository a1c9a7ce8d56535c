/*
 * Provides the shared option helpers, the subcommand registry and the entry point for the
 * crosscheck tool. Each tool file defines static ToolRegistration objects whose constructors
 * append a name, usage text and handler to the registry before main runs. main forces English
 * texts, then finds the first argument among the registered names. It passes that handler the
 * remaining arguments, which the handler consumes through takeOption, takeFlag and the other
 * helpers. Failures become exit codes: 1 for usage errors and unknown subcommands, 3 for localized
 * errors (as JSON on standard error), and 4 for any other standard exception.
 */
#include "ToolRegistry.h"

#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace quillora::crosscheck {
namespace {

struct ToolInfo {
    QString name;
    QString usage;
    ToolHandler handler;
};

QList<ToolInfo>& registry()
{
    // A function-local static is created on first use, so registrations in other files' static
    // objects can append to it whatever order those files are initialised in.
    static QList<ToolInfo> tools;
    return tools;
}

void printHelp(std::FILE* to)
{
    // The help lists a sorted copy, leaving registry order, which lookup in main uses, untouched.
    QList<ToolInfo> sorted = registry();
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::fputs("Usage: quillora-crosscheck-tool SUBCOMMAND [ARGS...]\n\nSubcommands:\n", to);
    for (const auto& t : sorted)
        std::fprintf(to, "  %s\n", qPrintable(t.usage));
}

void printError(const LocalizedError& e)
{
    // Ordered JSON keeps "key" before "params", so the line on standard error has a stable shape
    // for the other side to parse.
    nlohmann::ordered_json j;
    j["key"] = e.key().toStdString();
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    for (const auto& [name, value] : e.params())
        p[name.toStdString()] = value.toStdString();
    j["params"] = p;
    std::fprintf(stderr, "%s\n", j.dump().c_str());
}

} // namespace

ToolRegistration::ToolRegistration(const QString& name, const QString& usage, ToolHandler handler)
{
    registry().append({name, usage, std::move(handler)});
}

std::optional<QString> takeOption(QStringList& args, const QString& name)
{
    // Only the first occurrence is taken; callers loop to collect repeated options such as
    // --image.
    const qsizetype i = args.indexOf(name);
    if (i < 0)
        return std::nullopt;
    // A name that is the last argument has no value and is a usage error, not a missing option.
    if (i + 1 >= args.size())
        throw ToolUsageError(name + QStringLiteral(" needs a value"));
    const QString value = args.at(i + 1);
    // The name and its value are both removed, so what remains after parsing is exactly the
    // positional arguments.
    args.remove(i, 2);
    return value;
}

QString requiredOption(QStringList& args, const QString& name)
{
    auto value = takeOption(args, name);
    if (!value)
        throw ToolUsageError(QStringLiteral("missing ") + name);
    return *value;
}

bool takeFlag(QStringList& args, const QString& name)
{
    // Every occurrence is removed, so a repeated flag counts once and leaves no remainder.
    return args.removeAll(name) > 0;
}

QByteArray fromHexStrict(const QString& text)
{
    // These checks run first because QByteArray::fromHex skips characters it cannot read; "abc"
    // fails here as odd length and "0g" fails below as bad hex.
    if (text.size() % 2 != 0)
        throw ToolUsageError(QStringLiteral("odd hex length"));
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            throw ToolUsageError(QStringLiteral("bad hex"));
    }
    return QByteArray::fromHex(text.toLatin1());
}

QByteArray hexOption(QStringList& args, const QString& name)
{
    return fromHexStrict(requiredOption(args, name));
}

QByteArray readAllStdin()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw ToolUsageError(QStringLiteral("cannot read standard input"));
    return in.readAll();
}

QByteArray readInput(const QString& path)
{
    if (path == QLatin1String("-"))
        return readAllStdin();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ToolUsageError(QStringLiteral("cannot read ") + path);
    return f.readAll();
}

void writeStdout(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    // Flushing after each write keeps binary and text output in order and complete even if the
    // process exits straight after.
    std::fflush(stdout);
}

void writeLine(const QString& text)
{
    writeStdout(text.toUtf8() + '\n');
}

} // namespace quillora::crosscheck

using namespace quillora;
using namespace quillora::crosscheck;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillora"));

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help")) {
        // With no arguments help goes to standard error with exit 1; an explicit --help goes to
        // standard output with exit 0.
        printHelp(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 1 : 0;
    }
    // English texts, whatever the machine's saved language, so checks that
    // look at messages see the same words everywhere.
    InMemoryPreferences prefs;
    prefs.setValue(QStringLiteral("selected_language"), QStringLiteral("en"));
    // Must run before any handler, so that errors and messages come out in the forced English.
    try {
        initializeLocalization(prefs);
    } catch (...) {
        // Keys stand in for texts; the subcommand still runs.
    }

    // The subcommand name is removed, so handlers see only their own arguments.
    const QString name = args.takeFirst();
    for (const auto& tool : registry()) {
        if (tool.name != name)
            continue;
        try {
            return tool.handler(args);
        } catch (const ToolUsageError& e) {
            std::fprintf(stderr, "%s: %s\nusage: %s\n", qPrintable(name), e.what(), qPrintable(tool.usage));
            return 1;
        } catch (const LocalizedError& e) {
            printError(e);
            return 3;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), e.what());
            return 4;
        }
    }
    // Reached only when no registered name matched.
    std::fprintf(stderr, "unknown subcommand '%s'\n\n", qPrintable(name));
    printHelp(stderr);
    return 1;
}
