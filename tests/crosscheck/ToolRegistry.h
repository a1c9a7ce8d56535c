#pragma once

// The crosscheck tool: one executable, many subcommands. Each area adds a
// tool_<area>.cpp that registers its subcommands with static ToolRegistration
// objects; tool_main.cpp owns main() and the dispatch.
//
// Conventions shared by every subcommand, so the Python checks stay simple:
// - binary input comes from files named on the command line or from standard
//   input, binary output goes to standard output;
// - small values (keys, salts, nonces) are passed as lower-case hex;
// - exit 0 success, 1 usage error, 3 a LocalizedError (then standard error
//   holds one JSON line {"key": ..., "params": {...}}).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace quillora::crosscheck {

using ToolHandler = std::function<int(QStringList& args)>;

struct ToolRegistration {
    ToolRegistration(const QString& name, const QString& usage, ToolHandler handler);
};

// Wrong arguments: exit 1 with the subcommand's usage.
class ToolUsageError : public std::runtime_error {
public:
    explicit ToolUsageError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// "--name VALUE" taken out of args; required() throws ToolUsageError when absent.
std::optional<QString> takeOption(QStringList& args, const QString& name);
QString requiredOption(QStringList& args, const QString& name);
bool takeFlag(QStringList& args, const QString& name);
// Hex option decoded (throws ToolUsageError on bad hex).
QByteArray hexOption(QStringList& args, const QString& name);
QByteArray fromHexStrict(const QString& text);

QByteArray readAllStdin();
// Reads the file, or standard input when path is "-".
QByteArray readInput(const QString& path);
void writeStdout(const QByteArray& bytes);
void writeLine(const QString& text);

} // namespace quillora::crosscheck
