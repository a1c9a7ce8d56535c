#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Every command, verb and option of quillora-cli in one table. `--help`, the
// bash completion and the option check of the argument helpers all read it,
// so a new option that is not written here fails its first test.
namespace quillora::cli {

// What a value (of an option or a positional argument) is, for completion.
enum class ValueKind {
    None,      // a flag
    Text,      // free text: nothing to complete
    File,      // any file
    Directory, // a folder
    Image,     // a picture file
    Container, // one of our files: see `extensions`
    Choice,    // one of `choices`
    SettingKey // a key of the secure settings
};

struct OptionEntry {
    QString name;        // "--out-dir"
    QString value;       // "DIR"; empty for a flag
    ValueKind kind = ValueKind::None;
    QString help;
    QStringList choices;    // for ValueKind::Choice
    QStringList extensions; // for ValueKind::Container, without the dot
    bool repeatable = false;
};

struct VerbEntry {
    QString name;        // "encrypt"; empty for a command without verbs
    QString arguments;   // "FILE", "CONTAINER...", "KEY VALUE"
    ValueKind argumentKind = ValueKind::None;
    QStringList extensions; // of the positional files, without the dot
    QString summary;
    QList<OptionEntry> options;
    QStringList notes;   // further lines of its help
};

struct CommandEntry {
    QString name;
    QString summary;
    QList<VerbEntry> verbs; // one nameless entry for a command without verbs
};

// The options every command takes.
struct GlobalOption {
    QString name;
    QString help;
};

const QList<CommandEntry>& commandTable();
const QList<GlobalOption>& globalOptions();
const CommandEntry* findCommand(const QString& name);
const VerbEntry* findVerb(const CommandEntry& command, const QString& name);
const OptionEntry* findOption(const VerbEntry& verb, const QString& name);

// "simple encrypt FILE [OPTIONS]"
QString synopsis(const CommandEntry& command, const VerbEntry& verb);
// The whole `--help` text of the tool, of a command, or of one of its verbs.
QString toolHelp();
QString commandHelp(const CommandEntry& command);
QString verbHelp(const CommandEntry& command, const VerbEntry& verb);

// The bash completion script for quillora-cli.
QString bashCompletion();

// True when `args` (what follows the command name) asks for help: "--help"
// or "-h" anywhere that is not the value of an option. `verb` receives the
// verb named before it, when there is one.
bool asksForHelp(const CommandEntry& command, const QStringList& args, const VerbEntry** verb);

// While a command runs, the verb whose options the argument helpers may take;
// taking an option it does not list is a programming error (std::logic_error).
void setActiveVerb(const VerbEntry* verb);
void checkOptionDeclared(const QString& name);

} // namespace quillora::cli
