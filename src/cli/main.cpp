/*
 * Entry point of the command-line tool: each CliRegistration adds a named handler to a static
 * list, and main dispatches the first argument only when it appears both in that list and in the
 * command table. Global flags are handled before any command is looked up: "--json" may appear
 * anywhere, while "--help", "--version" and "--bash-completion" must come first. Printing the
 * tool's help first checks that the table and the handlers agree, and a mismatch exits with
 * ExitDamaged instead of printing help.
 */
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "cli/CommandTable.h"
#include "core/platform/KnownFolders.h"
#include "features/reencryption/StartupSweep.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace quillora;
using namespace quillora::cli;

namespace {

QList<CliCommandInfo>& registry()
{
    // A function-local static is built on first use, so registrations made by other files' static
    // initialisers find the list ready whatever the initialisation order.
    static QList<CliCommandInfo> commands;
    return commands;
}

const CliCommandInfo* handlerOf(const QString& name)
{
    // A linear search that returns the first match, so a name registered twice resolves to the
    // earlier registration.
    for (const auto& command : registry())
        if (command.name == name)
            return &command;
    return nullptr;
}

// Every table entry has a handler and every handler a table entry.
bool tableMatchesHandlers(QTextStream& err)
{
    bool ok = true;
    for (const CommandEntry& entry : commandTable()) {
        if (!handlerOf(entry.name)) {
            err << "quillora-cli: no handler for '" << entry.name << "'\n";
            ok = false;
        }
    }
    for (const auto& command : registry()) {
        if (!findCommand(command.name)) {
            err << "quillora-cli: '" << command.name << "' is missing from the command table\n";
            ok = false;
        }
    }
    return ok;
}

} // namespace

namespace quillora::cli {

CliRegistration::CliRegistration(const QString& name, CliHandler handler)
{
    registry().append({name, std::move(handler)});
}

const QList<CliCommandInfo>& cliCommands()
{
    return registry();
}

} // namespace quillora::cli

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));

    QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    QTextStream err(stderr);
    CliContext ctx;
    // removeAll strips every "--json", wherever it stands, before the first remaining argument is
    // read as the command name.
    if (args.removeAll(QStringLiteral("--json")) > 0)
        ctx.json = true;
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        if (!tableMatchesHandlers(err))
            return ExitDamaged;
        (args.isEmpty() ? err : out) << toolHelp();
        // With no arguments at all, help goes to stderr and the exit code is ExitUsage; an
        // explicit --help or -h prints to stdout and exits with ExitOk.
        return args.isEmpty() ? ExitUsage : ExitOk;
    }
    if (args.first() == QLatin1String("--version")) {
        out << "quillora-cli " << QCoreApplication::applicationVersion() << '\n';
        return ExitOk;
    }
    // For packagers: the completion script, generated from the command table.
    if (args.first() == QLatin1String("--bash-completion")) {
        out << bashCompletion();
        return ExitOk;
    }
    const QString name = args.takeFirst();
    const CommandEntry* entry = findCommand(name);
    const CliCommandInfo* command = handlerOf(name);
    if (!entry || !command) {
        err << "quillora-cli: unknown command '" << name << "'\n\n" << toolHelp();
        return ExitUsage;
    }
    const VerbEntry* verb = nullptr;
    if (asksForHelp(*entry, args, &verb)) {
        out << (verb ? verbHelp(*entry, *verb) : commandHelp(*entry));
        return ExitOk;
    }
    // A command whose single verb has an empty name takes no verb word, so that verb is chosen
    // outright; otherwise the first argument is looked up as the verb, stays in args, and leaves
    // verb null when nothing matches.
    if (entry->verbs.size() == 1 && entry->verbs.first().name.isEmpty())
        verb = &entry->verbs.first();
    else if (!args.isEmpty())
        verb = findVerb(*entry, args.first());
    setActiveVerb(verb);
    ctx.args = args;
    // Marks this run as a live instance, so the program's start-up sweep
    // leaves the temporary files of a running batch alone.
    InstanceLock running(KnownFolders::systemTempRoot());
    // The shared hold lasts until main returns, because running is destroyed only after runCommand
    // has finished.
    running.holdShared();
    return runCommand(ctx, command->handler);
}
