#pragma once

#include "cli/CliCommand.h"
#include "core/text/LocalizedError.h"

#include <QTextStream>

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace quillora::cli {

// Wrong arguments: printed with the command's usage, exit 1.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The exit code of a failure of this category.
ExitCode exitCodeFor(ErrorCategory category);

// Loads translations and runs the handler; turns every failure into one
// translated sentence on standard error (or JSON with --json) and an exit code.
int runCommand(CliContext& ctx, const CliHandler& handler);

// Small argument helpers: take "--name VALUE" / "--flag" out of args.
std::optional<QString> takeOption(QStringList& args, const QString& name);
QStringList takeOptionAll(QStringList& args, const QString& name);
bool takeFlag(QStringList& args, const QString& name);
// Fails with a UsageError when anything starting with "--" is left.
void rejectUnknownOptions(const QStringList& args);
// The one argument left once the options are taken ("expected exactly one
// <what>" otherwise).
QString takeSinglePath(QStringList& args, const char* what = "file");

// "COMMAND VERB ARGS...": runs the handler of VERB with the rest.
using VerbHandler = int (*)(QStringList);
int dispatchVerb(const char* command, QStringList args,
                 std::initializer_list<std::pair<const char*, VerbHandler>> verbs);

QTextStream& out();
QTextStream& err();

} // namespace quillora::cli
