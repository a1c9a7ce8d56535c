// The tool's help, its man page and its bash completion come from one command
// table: every command and verb answers --help, everything --help lists is in
// the man page, and bash completes what the table says.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Exit code of one finished child process, with its standard output and standard error decoded as
// UTF-8. run sets exitCode to -1 when the child did not exit normally, for example after a crash
// or a signal.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to completion and collects its result. An empty workDir keeps the test's own
// working directory. If the program has not finished within 60 seconds, qFatal aborts the whole
// test binary rather than failing only the current test.
Run run(const QString& program, const QStringList& args, const QString& workDir = {})
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    // Closing stdin at once means a program that reads input sees end of file instead of waiting
    // for input that never comes.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        qFatal("%s did not finish", qPrintable(program));
    // exitCode() carries no meaning after a crash, so only a normal exit reports it; any other
    // ending is reported as -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

Run cli(const QStringList& args)
{
    // The tool under test is the program named by the QUILLORA_CLI environment variable.
    return run(qEnvironmentVariable("QUILLORA_CLI"), args);
}

// The command names of the tool's help, each with its verbs.
QList<QPair<QString, QStringList>> commandsOfHelp()
{
    const Run help = cli({QStringLiteral("--help")});
    QList<QPair<QString, QStringList>> commands;
    // Keeps only the text after the first "Commands:\n" and before the next blank line. If the
    // heading is missing, the section is empty and the list stays empty.
    const QString section = help.out.section(QStringLiteral("Commands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    // Matches lines indented by exactly two spaces, so deeper continuation lines are skipped. The
    // first word is the command, and an optional ": " tail holds its verbs separated by commas.
    // For example, "  simple   one file: encrypt, decrypt, info" gives ("simple", [encrypt,
    // decrypt, info]). A line without a colon gives an empty capture, and SkipEmptyParts turns
    // that into an empty verb list.
    static const QRegularExpression line(QStringLiteral("^  (\\S+)\\s+[^:]*(?:: (.*))?$"));
    for (const QString& text : section.split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = line.match(text);
        if (m.hasMatch())
            commands.append({m.captured(1), m.captured(2).split(QStringLiteral(", "), Qt::SkipEmptyParts)});
    }
    return commands;
}

// Collects the long options that a help text lists under "Options:", using the same bounds as
// commandsOfHelp. An option counts only when "--" comes straight after the two-space indent. A
// line such as "  -h, --help" therefore contributes nothing.
QStringList optionsOf(const QString& helpText)
{
    QStringList options;
    const QString section = helpText.section(QStringLiteral("Options:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    static const QRegularExpression option(QStringLiteral("^  (--[a-z0-9-]+)"));
    for (const QString& text : section.split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = option.match(text);
        if (m.hasMatch())
            options << m.captured(1);
    }
    return options;
}

// The man page's text with roff's escapes for dashes and fonts taken out.
QString manText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QString text = QString::fromUtf8(f.readAll());
    // Roff writes a literal hyphen as "\-". Turning it back into "-" lets option names from --help
    // be compared character for character.
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Removes the bold, italic, roman and previous-font switches, so a word in bold reads the same
    // as plain text.
    text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    // Quotes around macro arguments are removed, so that ".SS "simple"" reads as ".SS simple".
    text.remove(u'"');
    return text;
}

// The part of the man page about one command: from its ".SS name" heading to the next.
QString manSection(const QString& text, const QString& command)
{
    // This is a prefix match, so it finds the first heading that begins with the command name.
    const qsizetype start = text.indexOf(QStringLiteral("\n.SS ") + command);
    if (start < 0)
        return {};
    // "\n.S" stops at the next .SS or .SH heading. Searching from start + 1 skips the heading that
    // was just found.
    const qsizetype end = text.indexOf(QStringLiteral("\n.S"), start + 1);
    // When no heading follows, a length of -1 takes the section to the end of the text.
    return text.mid(start, end < 0 ? -1 : end - start);
}

bool containsWord(const QString& text, const QString& word)
{
    // The word must have the start or end of the text, or a character outside [a-z0-9-], on each
    // side. So "--out" is not found inside "--out-dir". escape() makes any regex characters in the
    // word literal. The class is lowercase only, so an uppercase letter counts as a boundary.
    return text.contains(QRegularExpression(QStringLiteral("(^|[^a-z0-9-])") + QRegularExpression::escape(word)
                                            + QStringLiteral("($|[^a-z0-9-])")));
}

} // namespace

class TestCliHelp : public QObject {
    Q_OBJECT

private slots:
    void everyCommandAndVerbAnswersHelp()
    {
        const auto commands = commandsOfHelp();
        // A lower bound on the number of commands keeps a broken parse, which would yield no
        // commands, from passing with nothing checked.
        QVERIFY(commands.size() >= 9);
        for (const auto& [command, verbs] : commands) {
            const Run own = cli({command, QStringLiteral("--help")});
            QCOMPARE(own.exitCode, 0);
            // Help for a command goes to stdout and starts with "Usage", and stderr stays empty.
            QVERIFY2(own.out.startsWith(QStringLiteral("Usage")), qPrintable(command));
            QVERIFY(own.err.isEmpty());
            for (const QString& verb : verbs) {
                // "-h" is checked once; it takes the same path.
                const QString flag = verb == verbs.first() ? QStringLiteral("-h") : QStringLiteral("--help");
                const Run help = cli({command, verb, flag});
                QCOMPARE(help.exitCode, 0);
                // The usage line of a verb names the program, the command and the verb, in that
                // order.
                QVERIFY2(help.out.startsWith(QStringLiteral("Usage: quillora-cli %1 %2").arg(command, verb)),
                         qPrintable(help.out));
            }
        }
    }

    // "--help" as the value of an option is that value, not a call for help.
    void helpAfterValueOptionIsAValue()
    {
        QTemporaryDir dir;
        // The input path and the password file do not exist, so the run can only fail. If "--help"
        // were taken as a request for help, the tool would print Usage and exit 0 instead.
        const Run r = cli({QStringLiteral("simple"), QStringLiteral("encrypt"), dir.filePath(QStringLiteral("none")),
                           QStringLiteral("--instruction"), QStringLiteral("--help"),
                           QStringLiteral("--password-file"), dir.filePath(QStringLiteral("missing"))});
        QVERIFY(r.exitCode != 0);
        QVERIFY(!r.out.startsWith(QStringLiteral("Usage")));
    }

    void unknownCommandAndNoArgumentsAreUsageErrors()
    {
        // With no arguments, the list of commands is printed on stderr with exit code 1, the same
        // code as for an unknown command. For a known command with a bad verb, only the exit code
        // is checked.
        const Run none = cli({});
        QCOMPARE(none.exitCode, 1);
        QVERIFY(none.err.contains(QStringLiteral("Commands:")));
        const Run unknown = cli({QStringLiteral("frobnicate")});
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY(unknown.err.contains(QStringLiteral("unknown command 'frobnicate'")));
        const Run badVerb = cli({QStringLiteral("combined"), QStringLiteral("shred")});
        QCOMPARE(badVerb.exitCode, 1);
    }

    void manPageCoversEveryCommandVerbAndOption()
    {
        const QString man = manText(QStringLiteral(QUILLORA_SOURCE_DIR "/src/cli/quillora-cli.1"));
        for (const auto& [command, verbs] : commandsOfHelp()) {
            const QString section = manSection(man, command);
            QVERIFY2(!section.isEmpty(), qPrintable(QStringLiteral("no section for ") + command));
            // A command without verbs gets a single empty verb, so its own --help options are
            // still checked against its section.
            const QStringList names = verbs.isEmpty() ? QStringList{QString()} : verbs;
            for (const QString& verb : names) {
                // An empty verb means the command's own help is used.
                const QString usage = (verb.isEmpty() ? cli({command, QStringLiteral("--help")})
                                                      : cli({command, verb, QStringLiteral("--help")})).out;
                // Each verb must appear in the section as "command verb". The options that follow
                // only need to appear somewhere in that section.
                if (!verb.isEmpty())
                    QVERIFY2(section.contains(command + u' ' + verb), qPrintable(command + u' ' + verb));
                for (const QString& option : optionsOf(usage))
                    QVERIFY2(containsWord(section, option),
                             qPrintable(QStringLiteral("%1 %2: %3 is not in the man page").arg(command, verb, option)));
            }
        }
        // Global options from the top-level help may appear anywhere in the page, not only in a
        // command's section.
        for (const QString& global : optionsOf(cli({QStringLiteral("--help")}).out))
            QVERIFY2(containsWord(man, global), qPrintable(global));
        // Each of 0 to 3 must appear as a line of its own, made bold with .B. Matching the newline
        // keeps ".B 10" from counting as ".B 1".
        for (const char* code : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n"})
            QVERIFY2(man.contains(QLatin1String(code)), code);
    }

    void manPagesFormatWithoutWarnings()
    {
        for (const char* page : {"/src/cli/quillora-cli.1", "/src/app/quillora.1"}) {
            QProcess p;
            // "-l" formats a local file instead of looking up an installed page. "--warnings"
            // makes the formatter report problems on stderr, and any such text fails the test.
            p.start(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"),
                                            QStringLiteral(QUILLORA_SOURCE_DIR) + QLatin1String(page)});
            QVERIFY(p.waitForFinished(60000));
            // The rendered page is read and thrown away. Only the exit code and stderr are
            // checked.
            p.readAllStandardOutput();
            QCOMPARE(p.exitCode(), 0);
            QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
        }
    }

    void bashCompletesFromTheTable_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("expected");
        // Each row holds the words typed after "quillora-cli", where the last word is the one
        // being completed. It also holds the candidates bash should offer, sorted in C byte order;
        // this is why "--help" comes before "decrypt".
        const auto row = [](const char* name, QStringList words, QStringList expected) {
            QTest::newRow(name) << words << expected;
        };
        row("command", {"si"}, {"simple"});
        row("command after --json", {"--json", "ca"}, {"capsule"});
        row("global option", {"--v"}, {"--version"});
        row("verbs", {"simple", ""}, {"--help", "decrypt", "encrypt", "info"});
        row("option name", {"simple", "encrypt", "f", "--out-"}, {"--out-dir"});
        row("choice value", {"combined", "decrypt", "x.combined", "--mode", ""}, {"and", "or"});
        // Of the eight fixture files and the "sub" folder, only the file with the matching
        // extension and the folder are offered.
        row("container by extension", {"simple", "decrypt", ""}, {"a.simple", "sub"});
        row("older files", {"legacy", "info", ""}, {"c.enc", "d.timeenc", "e.geo_encrypted", "sub"});
        row("capsules", {"capsule", "open", ""}, {"f.qzcaps", "sub"});
        row("pictures", {"batch", "encrypt", "a.simple", "--image", ""}, {"p.png", "sub"});
        row("folder", {"combined", "encrypt", "a.simple", "--out-dir", ""}, {"sub"});
        row("any file", {"inspect", "b"}, {"b.combined"});
        // A value of free text gets no candidates at all, not even file names.
        row("free text", {"simple", "encrypt", "a", "--instruction", ""}, {});
        // A prefix of a setting key completes to the full key.
        row("setting key", {"settings", "get", "time_trust"}, {"time_trust_profile"});
    }

    void bashCompletesFromTheTable()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        // The fixture files are empty. Only their names and extensions drive which files are
        // offered.
        for (const char* name : {"a.simple", "b.combined", "c.enc", "d.timeenc", "e.geo_encrypted", "f.qzcaps",
                                 "p.png", "t.txt"}) {
            QFile f(dir.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const QString script = dir.filePath(QStringLiteral("completion.bash"));
        {
            // The completion script is whatever --bash-completion prints. It is saved to a file so
            // the driver can source it.
            const Run generated = cli({QStringLiteral("--bash-completion")});
            QCOMPARE(generated.exitCode, 0);
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(generated.out.toUtf8());
        }
        // The driver sources the script given as $1, then shifts so that "$@" holds only the typed
        // words. COMP_CWORD=$# points at the last word, and COMP_LINE and COMP_POINT place the
        // cursor at the end of the line. The completion function then runs, and its COMPREPLY is
        // printed one per line, sorted in C byte order so rows can be compared exactly.
        const QString driver = QStringLiteral(
            "source \"$1\"; shift\n"
            "complete -p quillora-cli\n"
            "COMP_WORDS=(quillora-cli \"$@\"); COMP_CWORD=$#\n"
            "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
            "_quillora_cli\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n");
        // After "-c" and the script text, the next argument "bash" becomes $0, so the completion
        // file becomes $1. "--norc" keeps the user's startup files out of the result. The working
        // directory is the fixture folder, so file completion sees the prepared names.
        const Run r = run(QStringLiteral("bash"), QStringList{QStringLiteral("--norc"), QStringLiteral("-c"), driver,
                                                              QStringLiteral("bash"), script} + words, dir.path());
        QCOMPARE(r.exitCode, 0);
        QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // The output of "complete -p" comes first and proves the script registered _quillora_cli
        // for quillora-cli. The remaining lines are the candidates.
        QCOMPARE(lines.takeFirst(), QStringLiteral("complete -F _quillora_cli quillora-cli"));
        QCOMPARE(lines, expected);
    }
};

QTEST_GUILESS_MAIN(TestCliHelp)
#include "tst_cli_help.moc"
