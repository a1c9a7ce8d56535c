/*
 * Runs the quillora-cli binary named by QUILLORA_CLI with --json put before the given arguments,
 * feeds input on standard input and waits up to two minutes. Standard error is read as a JSON
 * object for the error key and category. throwawayHomeEnvironment gives the child a home of its
 * own.
 */
#include "CliRunner.h"

#include "core/codec/CompactJson.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace quillora::test {

CliResult runCli(const QStringList& args, const QByteArray& input, const QProcessEnvironment& environment)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setProgram(qEnvironmentVariable("QUILLORA_CLI"));
    p.setArguments(QStringList{QStringLiteral("--json")} + args);
    p.start();
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        qFatal("quillora-cli did not finish");
    CliResult r;
    // A crash or kill is reported as -1, since the exit code means nothing then.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().trimmed();
    const QByteArray err = p.readAllStandardError().trimmed();
    if (!err.isEmpty()) {
        try {
            // Any failure while parsing or reading the fields falls through to the catch, which
            // stores the raw text as the key.
            const codec::Json j = codec::parseJson(err.toStdString());
            r.key = QString::fromStdString(j["key"].get<std::string>());
            if (j.contains("category"))
                r.category = QString::fromStdString(j["category"].get<std::string>());
        } catch (...) {
            r.key = QString::fromUtf8(err);
        }
    }
    return r;
}

QProcessEnvironment throwawayHomeEnvironment(const QString& home)
{
    const QString run = home + QStringLiteral("/run");
    QDir().mkpath(run);
    // Owner-only access, as the XDG runtime folder must have.
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    // Without the bus address, the child cannot reach the user's session services.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

} // namespace quillora::test
