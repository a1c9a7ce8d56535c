#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora::cli {

// Where a command takes its password from. Never from an argument: command
// lines are visible to every user of the machine.
struct PasswordSource {
    std::optional<QString> file; // --password-file FILE: its first line
    bool fromStdin = false;      // --password-stdin: the first line of standard input
};

// Takes --password-file / --password-stdin out of args (both at once is a usage error).
PasswordSource takePasswordOptions(QStringList& args);

// Reads the password: the first line of the file or of standard input without
// its line ending (LF or CRLF), or else a prompt on the terminal with echo
// off. Without a terminal and without an option it is a usage error.
QString readPassword(const PasswordSource& source, const QString& prompt = QStringLiteral("Password: "));

} // namespace quillora::cli
