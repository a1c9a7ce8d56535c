#include "cli/CliCommand.h"
#include "cli/CliSupport.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace quillora;
using namespace quillora::cli;

namespace {

QList<CliCommandInfo>& registry()
{
    static QList<CliCommandInfo> commands;
    return commands;
}

void printHelp(QTextStream& out)
{
    out << "Usage: quillora-cli [--json] COMMAND [ARGS...]\n\n"
        << "Commands:\n";
    QList<CliCommandInfo> sorted = registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& c : sorted)
        out << "  " << c.usage << '\n';
    out << "\nOptions:\n  --help     this text\n  --version  the program's version\n"
        << "  --json     errors as JSON (key and parameters) on standard error\n";
}

} // namespace

namespace quillora::cli {

CliRegistration::CliRegistration(const QString& name, const QString& usage, CliHandler handler)
{
    registry().append({name, usage, std::move(handler)});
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
    CliContext ctx;
    if (args.removeAll(QStringLiteral("--json")) > 0)
        ctx.json = true;
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printHelp(out);
        return args.isEmpty() ? ExitUsage : ExitOk;
    }
    if (args.first() == QLatin1String("--version")) {
        out << "quillora-cli " << QCoreApplication::applicationVersion() << '\n';
        return ExitOk;
    }
    const QString name = args.takeFirst();
    for (const auto& command : registry()) {
        if (command.name == name) {
            ctx.args = args;
            return runCommand(ctx, command.handler);
        }
    }
    QTextStream(stderr) << "quillora-cli: unknown command '" << name << "'\n\n";
    QTextStream err(stderr);
    printHelp(err);
    return ExitUsage;
}
