#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quillora::test {

// One run of quillora-cli (the binary QUILLORA_CLI names) with --json, so a
// failure comes back as its translation key.
struct CliResult {
    int exitCode = -1;  // -1 when it crashed
    QByteArray out;     // standard output, trimmed
    QString key;        // the error key from standard error, or its raw text
    QString category;   // the error's category from standard error, if it gave one
};

CliResult runCli(const QStringList& args, const QByteArray& input = {},
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The environment with HOME, the XDG folders and the runtime folder moved
// under `home` (created) and no session bus: nothing of the real user's is
// read or written.
QProcessEnvironment throwawayHomeEnvironment(const QString& home);

} // namespace quillora::test
