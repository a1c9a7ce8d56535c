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
    ExitDamaged = 3,   // damaged or unreadable input, an I/O failure, or an internal one
};

struct CliContext {
    QStringList args;  // the arguments after the command's name
    bool json = false; // --json: errors as {"key":..,"params":{..}}
};

using CliHandler = std::function<int(CliContext&)>;

// Each command file registers itself with a static CliRegistration, so adding
// a command never touches main.
struct CliRegistration {
    CliRegistration(const QString& name, const QString& usage, CliHandler handler);
};

struct CliCommandInfo {
    QString name;
    QString usage;
    CliHandler handler;
};
const QList<CliCommandInfo>& cliCommands();

} // namespace quillora::cli
