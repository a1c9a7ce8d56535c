#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace quillora::cli {

// Exit codes of quillora-cli.
enum ExitCode : int {
    ExitOk = 0,
    ExitUsage = 1,
    ExitRefused = 2,   // wrong password, conditions not met, access not allowed
    ExitDamaged = 3,   // damaged or unreadable input, or an I/O failure
};

struct CliContext {
    QStringList args;  // the arguments after the command's name
    bool json = false; // --json: errors as {"key":..,"params":{..}}
};

using CliHandler = std::function<int(CliContext&)>;

// Each command file registers its handler with a static CliRegistration; its
// verbs, options and help live in the command table (CommandTable.h).
struct CliRegistration {
    CliRegistration(const QString& name, CliHandler handler);
};

struct CliCommandInfo {
    QString name;
    CliHandler handler;
};
const QList<CliCommandInfo>& cliCommands();

} // namespace quillora::cli
