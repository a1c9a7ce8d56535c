/*
 * Describes every command, verb and option of quillora-cli in one table and derives from it the
 * help texts, the detection of --help, a run-time check on option names and a bash completion
 * script. buildTable fills the table once, the first time commandTable is called, and the find*
 * lookups return pointers into that static list. Once setActiveVerb has recorded the verb being
 * run, checkOptionDeclared, which the argument helpers call, throws a std::logic_error for any
 * option name missing from that verb's entry. bashCompletion walks the same table, so a new option
 * appears in help and completion together.
 */
#include "cli/CommandTable.h"

#include "core/settings/SecureSettingsService.h"

#include <QTextStream>

#include <algorithm>

#include <stdexcept>

namespace quillora::cli {
namespace {

using K = ValueKind;

// OptionEntry is filled by position: name, value placeholder, kind, help, choices, extensions and
// repeatable. A flag has an empty placeholder, and an empty placeholder is what marks an option
// without a value in optionColumn, asksForHelp and the completion script.
OptionEntry flag(const char* name, const char* help)
{
    return {QLatin1String(name), QString(), K::None, QLatin1String(help), {}, {}, false};
}

// repeatable defaults to false; only --image and --attach pass true.
OptionEntry valued(const char* name, const char* value, ValueKind kind, const char* help, bool repeatable = false)
{
    return {QLatin1String(name), QLatin1String(value), kind, QLatin1String(help), {}, {}, repeatable};
}

// The placeholder is the choices joined by bars, so {and, or} shows as "and|or" in the help
// column.
OptionEntry choice(const char* name, QStringList choices, const char* help)
{
    return {QLatin1String(name), choices.join(u'|'), K::Choice, QLatin1String(help), choices, {}, false};
}

// The legacy verbs share these extensions; their completion offers only files ending in one of
// them, plus folders.
const QStringList kLegacyExtensions{QStringLiteral("enc"), QStringLiteral("timeenc"), QStringLiteral("geo_encrypted")};

// Shared by every verb that can read a password.
QList<OptionEntry> passwordOptions()
{
    return {valued("--password-file", "FILE", K::File, "read the password from the first line of FILE"),
            flag("--password-stdin", "read the password from the first line of standard input")};
}

OptionEntry outDir(const char* help)
{
    return valued("--out-dir", "DIR", K::Directory, help);
}

OptionEntry digest()
{
    return flag("--digest", "print the plaintext's SHA-256, size and name as JSON and write nothing");
}

// The conditions an encryption can set, shared by `combined` and `batch`.
QList<OptionEntry> conditionOptions()
{
    return {valued("--image", "IMG", K::Image, "a picture of the visual password (repeat it, up to five, in order)",
                   true),
            valued("--target", "LAT,LON", K::Text, "the centre of the place where the file may open (degrees)"),
            valued("--radius", "M", K::Text, "the radius of that place in metres (with --target)"),
            flag("--enhanced-gps", "measure and record the quality of the current position when encrypting"),
            valued("--start", "ISO", K::Text, "the file opens only after this local date and time"),
            valued("--end", "ISO", K::Text, "... and only before this one (needs --start)"),
            flag("--military", "military grade: a second cipher layer and an Ed25519 signature valid for 30 days"),
            flag("--in-app-only", "the recipient may view the content in the program but not save it"),
            flag("--secure", "ask the recipient's viewer for secure handling of the content"),
            valued("--instruction", "TEXT", K::Text, "an instruction for the recipient, stored unencrypted")};
}

// modeRequired changes only the help text; nothing here enforces the requirement.
QList<OptionEntry> openingOptions(bool modeRequired)
{
    return {choice("--mode", {QStringLiteral("and"), QStringLiteral("or")},
                   modeRequired ? "and: every condition must be met; or: any one suffices (required)"
                                : "and: every condition must be met; or: any one suffices"),
            valued("--image", "IMG", K::Image, "a picture of the visual password (repeat it, in the order used)", true),
            valued("--position", "LAT,LON", K::Text, "the position to check a place condition against, in degrees")};
}

// arguments is the placeholder shown in the synopsis; kind and extensions drive the completion of
// the positional words.
VerbEntry verb(const char* name, const char* arguments, ValueKind kind, QStringList extensions, const char* summary,
              QList<OptionEntry> options, QStringList notes = {})
{
    return {QLatin1String(name), QLatin1String(arguments), kind, std::move(extensions), QLatin1String(summary),
            std::move(options), std::move(notes)};
}

// The order of the appends is the order in which toolHelp, commandHelp and the completion script
// list commands and verbs. A verb with an empty name stands for a command that takes its arguments
// directly, as inspect, time and position do.
QList<CommandEntry> buildTable()
{
    const QStringList simpleExt{QStringLiteral("simple")};
    const QStringList combinedExt{QStringLiteral("combined")};
    const QStringList capsuleExt{QStringLiteral("qzcaps")};
    QList<CommandEntry> table;

    table.append({QStringLiteral("simple"), QStringLiteral("one file under one password (.simple)"),
                  {verb("encrypt", "FILE", K::File, {}, "Encrypts FILE under a password into a .simple container.",
                        QList<OptionEntry>{outDir("where the container goes (default: Downloads/Quillora)"),
                                          flag("--in-app-only",
                                               "the recipient may view the content in the program but not save it"),
                                          flag("--secure", "ask the recipient's viewer for secure handling of the content"),
                                          valued("--instruction", "TEXT", K::Text,
                                                 "an instruction for the recipient, stored unencrypted")}
                            + passwordOptions(),
                        {QStringLiteral("Prints the path of the new container.")}),
                   verb("decrypt", "CONTAINER", K::Container, simpleExt, "Decrypts a .simple container.",
                        QList<OptionEntry>{outDir("where the decrypted file goes (default: the decrypted folder)"),
                                          digest()}
                            + passwordOptions(),
                        {QStringLiteral("Prints the path of the decrypted file. Content marked in-app-only is refused.")}),
                   verb("info", "CONTAINER", K::Container, simpleExt,
                        "Prints the metadata line of a .simple container; decrypts nothing.", {})}});

    // Help lists the options in the order they are added here: out-dir, then the conditions, then
    // the password options.
    QList<OptionEntry> combinedEncrypt{outDir("where the container goes (default: Downloads/Quillora)")};
    combinedEncrypt += conditionOptions();
    combinedEncrypt += passwordOptions();
    // Decrypting a single container passes true and batch decryption below passes false; only the
    // help text differs.
    QList<OptionEntry> combinedDecrypt = openingOptions(true);
    combinedDecrypt += QList<OptionEntry>{outDir("where the decrypted file goes (default: the decrypted folder)"), digest()};
    combinedDecrypt += passwordOptions();
    const QString passwordNote = QStringLiteral(
        "A password is read only when --password-file or --password-stdin is given.");
    table.append(
        {QStringLiteral("combined"), QStringLiteral("one file behind any mix of conditions (.combined)"),
         {verb("encrypt", "FILE", K::File, {},
               "Encrypts FILE behind a password, a visual password, a place and a time window, any mix of them.",
               combinedEncrypt,
               {passwordNote, QStringLiteral("At least one condition is needed. Prints the path of the new container.")}),
          verb("decrypt", "CONTAINER", K::Container, combinedExt, "Decrypts a .combined container.", combinedDecrypt,
               {passwordNote,
                QStringLiteral("Prints the path of the decrypted file. Content marked in-app-only is refused.")})}});

    table.append(
        {QStringLiteral("legacy"), QStringLiteral("the older .enc, .timeenc and .geo_encrypted files (read only)"),
         {verb("decrypt", "FILE", K::Container, kLegacyExtensions, "Decrypts an older header-line file.",
               QList<OptionEntry>{outDir("where the decrypted file goes (default: beside FILE)"), digest()}
                   + passwordOptions()
                   + QList<OptionEntry>{
                       valued("--lat", "DEG", K::Text, ".geo_encrypted: latitude of the place it was locked to"),
                       valued("--lon", "DEG", K::Text, ".geo_encrypted: longitude of that place"),
                       valued("--radius", "METRES", K::Text, ".geo_encrypted: radius of that place, 10 to 1000"),
                       valued("--nmea", "SOURCE", K::Text,
                              ".geo_encrypted: read the position from serial:DEVICE, socket://HOST:PORT or a log "
                              "file")},
               {QStringLiteral("A .timeenc file opens once a trusted clock says its time has come.")}),
          verb("info", "FILE", K::Container, kLegacyExtensions,
               "Prints the header of an older file as JSON; decrypts nothing.", {})}});

    // Written out instead of using conditionOptions: this set adds --title, --message-file,
    // --attach, --policy and --timer and lacks --enhanced-gps, --military, --secure and
    // --instruction.
    QList<OptionEntry> capsuleCreate{
        valued("--title", "T", K::Text, "the capsule's title, readable without any key (required)"),
        valued("--message-file", "F", K::File, "the UTF-8 message text (required)"),
        valued("--attach", "FILE", K::File, "a file to carry along (repeat it)", true),
        valued("--image", "IMG", K::Image, "a picture of the visual password (repeat it, up to five, in order)", true),
        valued("--target", "LAT,LON", K::Text, "the centre of the place where it may open (degrees)"),
        valued("--radius", "M", K::Text, "the radius of that place in metres (with --target)"),
        valued("--start", "ISO", K::Text, "it opens only from this local date and time on"),
        valued("--end", "ISO", K::Text, "... and only until this one (needs --start)"),
        choice("--policy", {QStringLiteral("all"), QStringLiteral("any")},
               "all conditions must be met, or any one (default: any)"),
        flag("--in-app-only", "attachments may be viewed in the program but not saved"),
        flag("--timer", "show the recipient a countdown to the opening time"),
        outDir("where the capsule goes (default: the program's capsule folder)")};
    capsuleCreate += passwordOptions();
    QList<OptionEntry> capsuleOpen{
        valued("--image", "IMG", K::Image, "a picture of the visual password (repeat it, in the order used)", true),
        valued("--position", "LAT,LON", K::Text, "the position to check a place condition against, in degrees"),
        outDir("where the message and attachments go (default: Downloads)"), digest()};
    capsuleOpen += passwordOptions();
    table.append(
        {QStringLiteral("capsule"), QStringLiteral("message capsules (.qzcaps)"),
         {verb("create", "", K::None, {}, "Writes a capsule with a message and attachments.", capsuleCreate,
               {QStringLiteral("Prints the path of the new capsule.")}),
          verb("open", "CAPSULE", K::Container, capsuleExt,
               "Opens a capsule and saves its message and attachments.", capsuleOpen,
               {QStringLiteral("Prints one path per saved file. Capsules whose attachments are in-app-only are "
                               "refused unless --digest is given.")}),
          verb("info", "CAPSULE", K::Container, capsuleExt,
               "Prints what a capsule shows without a key (title, times, conditions) as JSON.", {}),
          verb("list", "", K::None, {}, "Lists the capsules the program knows, one JSON line each.",
               {flag("--sent", "only the capsules written here"), flag("--received", "only the capsules opened here")}),
          verb("delete", "ID...", K::Text, {}, "Forgets the capsules with these ids.",
               {flag("--files", "delete their files too")})}});

    // batch encrypt starts from the same conditions as combined encrypt, so a change to
    // conditionOptions reaches both.
    QList<OptionEntry> batchEncrypt = conditionOptions();
    batchEncrypt += QList<OptionEntry>{valued("--into-one", "NAME", K::Text, "pack every file into one container called NAME"),
                                      outDir("where the containers go (default: Downloads/Quillora)")};
    batchEncrypt += passwordOptions();
    QList<OptionEntry> batchDecrypt = openingOptions(false);
    batchDecrypt += QList<OptionEntry>{
        outDir("where the decrypted files go (default: the decrypted folder)"),
        flag("--extract", "unpack containers made with --into-one (beside each one without --out-dir)")};
    batchDecrypt += passwordOptions();
    table.append(
        {QStringLiteral("batch"), QStringLiteral("many files at once"),
         {verb("encrypt", "FILE...", K::File, {}, "Encrypts each FILE into a .combined container of its own.",
               batchEncrypt,
               {QStringLiteral("Prints one line per file and a summary; exit 0 only when every file succeeded.")}),
          verb("decrypt", "CONTAINER...", K::Container, combinedExt, "Decrypts many .combined containers.",
               batchDecrypt,
               {QStringLiteral("Prints one line per file and a summary; exit 0 only when every file succeeded.")})}});

    // Commands with a single unnamed verb, such as this one, are reached without a verb word:
    // quillora-cli inspect FILE.
    table.append({QStringLiteral("inspect"), QStringLiteral("what kind of file this is and what it shows without a key"),
                  {verb("", "FILE", K::File, {},
                        "Recognises any of the program's files and prints its public header as JSON.", {},
                        {QStringLiteral("Keys, salts, nonces and the plaintext are never shown.")})}});

    table.append(
        {QStringLiteral("time"), QStringLiteral("the trusted clock"),
         {verb("", "", K::None, {}, "Asks the trusted clock for the time and prints its answer as JSON.",
               {flag("--force-sync", "ask the network even when a recent answer is known"),
                choice("--profile", {QStringLiteral("strict"), QStringLiteral("balanced")},
                       "how much trust is needed (default: the stored setting)"),
                valued("--ntp-servers", "LIST", K::Text, "NTP servers to ask, comma-separated, for this run only"),
                valued("--probe-urls", "LIST", K::Text, "connectivity probe addresses, for this run only"),
                valued("--dns-hosts", "LIST", K::Text, "host names for the DNS probe, for this run only"),
                valued("--time-limit-ms", "N", K::Text, "how long to wait for the network")},
               {QStringLiteral("Exit 0 when the time is trusted, 2 when it is not.")})}});

    table.append(
        {QStringLiteral("position"), QStringLiteral("the current position and whether it is trusted"),
         {verb("", "", K::None, {}, "Measures the current position and prints it as JSON with its quality.",
               {valued("--nmea", "SOURCE", K::Text, "read NMEA from serial:DEVICE, socket://HOST:PORT or a log file"),
                valued("--uere", "METRES", K::Text, "the receiver's range error, to turn NMEA HDOP into metres"),
                choice("--accuracy", {QStringLiteral("high"), QStringLiteral("medium")},
                       "the accuracy to ask for (default: high)"),
                valued("--time-limit-ms", "N", K::Text, "how long to wait for a fix (default: 15000)")})}});

    // get and set use the SettingKey kind, so their first argument completes from
    // SecureSettingsService's definitions.
    table.append(
        {QStringLiteral("settings"), QStringLiteral("the program's secure settings"),
         {verb("list", "", K::None, {}, "Lists every setting with its value; secret ones show only whether they are set.",
               {}),
          verb("get", "KEY", K::SettingKey, {}, "Prints one setting.", {}),
          verb("set", "KEY VALUE", K::SettingKey, {}, "Changes one setting.", {}),
          verb("reset", "", K::None, {}, "Puts every setting back to its default.", {})}});
    return table;
}

// A reference to a function-local static pointer: it is null until setActiveVerb is called, and
// while it is null checkOptionDeclared checks nothing.
const VerbEntry*& activeVerb()
{
    static const VerbEntry* verb = nullptr;
    return verb;
}

// Example: --out-dir with placeholder DIR gives "--out-dir DIR"; a flag gives its bare name.
QString optionColumn(const OptionEntry& o)
{
    return o.value.isEmpty() ? o.name : o.name + u' ' + o.value;
}

// Two passes: the first finds the widest column and the second pads each one to it. With --out-dir
// DIR (13 characters) and --digest (8), --digest gets five spaces of padding before the two-space
// gap and its help.
void appendOptions(QString& text, const QList<OptionEntry>& options)
{
    qsizetype width = 0;
    for (const OptionEntry& o : options)
        width = std::max(width, optionColumn(o).size());
    for (const OptionEntry& o : options)
        text += QStringLiteral("  %1  %2\n").arg(optionColumn(o).leftJustified(width), o.help);
}

// A fixed width of 9 fits the longest global option, --version; leftJustified does not cut longer
// names, so a longer one would only misalign its help.
QString globalOptionLines()
{
    QString text;
    for (const GlobalOption& g : globalOptions())
        text += QStringLiteral("  %1  %2\n").arg(g.name.leftJustified(9), g.help);
    return text;
}

} // namespace

// Built on the first call; C++ initialises this static once even when several threads call at the
// same time. The pointers handed out by the find* functions point into it and stay valid for the
// rest of the program.
const QList<CommandEntry>& commandTable()
{
    static const QList<CommandEntry> table = buildTable();
    return table;
}

const QList<GlobalOption>& globalOptions()
{
    // --json is the only global option that the completion script skips before the command word.
    static const QList<GlobalOption> options{
        {QStringLiteral("--help"), QStringLiteral("this text; after a command or verb, its own help")},
        {QStringLiteral("--version"), QStringLiteral("the program's version")},
        {QStringLiteral("--json"), QStringLiteral("errors as JSON (key, parameters, message) on standard error")},
    };
    return options;
}

// Linear searches that return the first exact, case-sensitive match, or null when none matches.
const CommandEntry* findCommand(const QString& name)
{
    for (const CommandEntry& c : commandTable())
        if (c.name == name)
            return &c;
    return nullptr;
}

const VerbEntry* findVerb(const CommandEntry& command, const QString& name)
{
    for (const VerbEntry& v : command.verbs)
        if (v.name == name)
            return &v;
    return nullptr;
}

// Example: on simple decrypt it finds --digest but returns null for --image.
const OptionEntry* findOption(const VerbEntry& verb, const QString& name)
{
    for (const OptionEntry& o : verb.options)
        if (o.name == name)
            return &o;
    return nullptr;
}

// Examples: simple encrypt gives "simple encrypt FILE [OPTIONS]", inspect gives "inspect FILE"
// because its verb has neither a name nor options, and time gives "time [OPTIONS]".
QString synopsis(const CommandEntry& command, const VerbEntry& verb)
{
    QStringList parts{command.name};
    if (!verb.name.isEmpty())
        parts << verb.name;
    if (!verb.arguments.isEmpty())
        parts << verb.arguments;
    if (!verb.options.isEmpty())
        parts << QStringLiteral("[OPTIONS]");
    return parts.join(u' ');
}

// Verb names follow the summary only for commands with named verbs, so inspect shows just its
// summary while simple ends with ": encrypt, decrypt, info". The name column is as wide as the
// longest command name.
QString toolHelp()
{
    QString text = QStringLiteral("Usage: quillora-cli [--json] COMMAND [VERB] [ARGS...]\n\nCommands:\n");
    qsizetype width = 0;
    for (const CommandEntry& c : commandTable())
        width = std::max(width, c.name.size());
    for (const CommandEntry& c : commandTable()) {
        QStringList verbs;
        for (const VerbEntry& v : c.verbs)
            if (!v.name.isEmpty())
                verbs << v.name;
        text += QStringLiteral("  %1  %2%3\n")
                    .arg(c.name.leftJustified(width), c.summary,
                         verbs.isEmpty() ? QString() : QStringLiteral(": ") + verbs.join(QStringLiteral(", ")));
    }
    text += QStringLiteral("\nOptions:\n") + globalOptionLines();
    text += QStringLiteral("\n'quillora-cli COMMAND --help' describes a command, 'quillora-cli COMMAND VERB --help' "
                           "one of its verbs.\nExit codes: 0 done, 1 usage, 2 refused, 3 damaged input or I/O "
                           "failure.\n");
    return text;
}

QString commandHelp(const CommandEntry& command)
{
    // A command whose only verb is unnamed has no verbs to list, so its help is the verb's own.
    if (command.verbs.size() == 1 && command.verbs.first().name.isEmpty())
        return verbHelp(command, command.verbs.first());
    QString text = QStringLiteral("Usage:\n");
    for (const VerbEntry& v : command.verbs)
        text += QStringLiteral("  quillora-cli %1\n").arg(synopsis(command, v));
    text += u'\n';
    qsizetype width = 0;
    // Verb names are padded to the longest among this command's verbs, for example 6 for capsule's
    // create and delete.
    for (const VerbEntry& v : command.verbs)
        width = std::max(width, v.name.size());
    for (const VerbEntry& v : command.verbs)
        text += QStringLiteral("  %1  %2\n").arg(v.name.leftJustified(width), v.summary);
    text += QStringLiteral("\n'quillora-cli %1 VERB --help' lists a verb's options.\n").arg(command.name);
    return text;
}

QString verbHelp(const CommandEntry& command, const VerbEntry& verb)
{
    // Notes, when there are any, follow the options, one per line.
    QString text = QStringLiteral("Usage: quillora-cli %1\n\n%2\n").arg(synopsis(command, verb), verb.summary);
    if (!verb.options.isEmpty()) {
        text += QStringLiteral("\nOptions:\n");
        appendOptions(text, verb.options);
    }
    if (!verb.notes.isEmpty())
        text += u'\n' + verb.notes.join(u'\n') + u'\n';
    return text;
}

// Finds the verb first: the unnamed one for a single-verb command, or the first argument when it
// names a verb, which is then skipped. The scan steps over the value of each valued option of that
// verb, so in [encrypt, --instruction, --help] the --help is the instruction's text and the result
// is false. Without a known verb no values are skipped, and any --help or -h counts.
bool asksForHelp(const CommandEntry& command, const QStringList& args, const VerbEntry** verb)
{
    const VerbEntry* chosen = nullptr;
    qsizetype i = 0;
    if (command.verbs.size() == 1 && command.verbs.first().name.isEmpty())
        chosen = &command.verbs.first();
    else if (!args.isEmpty() && (chosen = findVerb(command, args.first())))
        i = 1;
    for (; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            *verb = chosen;
            return true;
        }
        const OptionEntry* o = chosen ? findOption(*chosen, a) : nullptr;
        if (o && !o->value.isEmpty())
            ++i;
    }
    return false;
}

void setActiveVerb(const VerbEntry* verb)
{
    activeVerb() = verb;
}

// A std::logic_error is not a UsageError, so inside runCommand it reaches the std::exception
// handler and ends the run as an unexpected error with ExitDamaged. An option taken while no verb
// is active passes unchecked.
void checkOptionDeclared(const QString& name)
{
    const VerbEntry* verb = activeVerb();
    if (verb && !findOption(*verb, name))
        throw std::logic_error("option " + name.toStdString() + " is missing from the command table");
}

// ---- bash completion --------------------------------------------------------------

namespace {

// A bash word list: the words are our own option names and choices, never
// anything with quotes or blanks.
QString words(const QStringList& list)
{
    return list.join(u' ');
}

// The compgen call that completes a value of this kind.
QString completer(ValueKind kind, const QStringList& choices, const QStringList& extensions)
{
    // Returns a bash command for the completion script. Text and None map to ":", the no-op
    // command, so such values get no suggestions. A Container with extensions {simple} gives
    // _quillora_cli_files '@(simple)', and a Choice of {and, or} gives _quillora_cli_words 'and
    // or'.
    switch (kind) {
    case ValueKind::File:
        return QStringLiteral("_quillora_cli_files");
    case ValueKind::Directory:
        return QStringLiteral("_quillora_cli_dirs");
    case ValueKind::Image:
        return QStringLiteral("_quillora_cli_files '@(png|jpg|jpeg|gif|bmp|webp|tif|tiff|PNG|JPG|JPEG|GIF|BMP|WEBP|TIF|TIFF)'");
    case ValueKind::Container:
        return QStringLiteral("_quillora_cli_files '@(%1)'").arg(extensions.join(u'|'));
    case ValueKind::Choice:
        return QStringLiteral("_quillora_cli_words '%1'").arg(words(choices));
    case ValueKind::SettingKey: {
        QStringList keys;
        // The keys are read from SecureSettingsService when the script is generated, not when it
        // runs.
        for (const auto& def : SecureSettingsService::definitions())
            keys << def.key;
        return QStringLiteral("_quillora_cli_words '%1'").arg(words(keys));
    }
    case ValueKind::None:
    case ValueKind::Text:
        break;
    }
    return QStringLiteral(":");
}

} // namespace

// The generated function skips any leading --json words and completes command names and global
// options in the first remaining position. It then reads the verb word in one case statement and
// dispatches on command/verb in a second. Within a verb, the word after a valued option completes
// as that option's value, a word starting with a dash completes as an option name, and anything
// else completes as the verb's positional argument.
QString bashCompletion()
{
    QString s;
    QTextStream o(&s);
    o << "# bash completion for quillora-cli; generated from its command table.\n\n"
      << "_quillora_cli_words() { COMPREPLY+=($(compgen -W \"$1\" -- \"$cur\")); }\n"
      << "_quillora_cli_dirs() { compopt -o filenames 2>/dev/null; COMPREPLY+=($(compgen -d -- \"$cur\")); }\n"
      << "# Files whose extension matches the extglob pattern $1 (any file without it), and folders.\n"
      << "_quillora_cli_files() {\n"
      << "    compopt -o filenames 2>/dev/null\n"
      << "    local IFS=$'\\n' extglob\n"
      << "    extglob=$(shopt -p extglob)\n"
      << "    shopt -s extglob\n"
      << "    if [[ -n $1 ]]; then\n"
      << "        COMPREPLY+=($(compgen -f -X \"!*.$1\" -- \"$cur\") $(compgen -d -- \"$cur\"))\n"
      << "    else\n"
      << "        COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
      << "    fi\n"
      << "    eval \"$extglob\"\n"
      << "}\n\n"
      << "_quillora_cli() {\n"
      << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      << "    local i=1 command='' verb=''\n"
      << "    COMPREPLY=()\n"
      << "    while [[ $i -lt $COMP_CWORD && ${COMP_WORDS[i]} == --json ]]; do ((i++)); done\n"
      << "    if [[ $i -eq $COMP_CWORD ]]; then\n";
    QStringList names;
    for (const CommandEntry& c : commandTable())
        names << c.name;
    QStringList globals;
    for (const GlobalOption& g : globalOptions())
        globals << g.name;
    o << "        _quillora_cli_words '" << words(names + globals) << "'\n"
      << "        return\n"
      << "    fi\n"
      << "    command=${COMP_WORDS[i]}; ((i++))\n"
      << "    case $command in\n";
    for (const CommandEntry& c : commandTable()) {
        QStringList verbs;
        for (const VerbEntry& v : c.verbs)
            if (!v.name.isEmpty())
                verbs << v.name;
        // Commands without named verbs get no entry here, so verb stays empty and they match a
        // label such as 'inspect/' in the next case.
        if (verbs.isEmpty())
            continue;
        o << "    " << c.name << ")\n"
          << "        if [[ $i -eq $COMP_CWORD ]]; then _quillora_cli_words '" << words(verbs) << " --help'; return; fi\n"
          << "        verb=${COMP_WORDS[i]} ;;\n";
    }
    o << "    esac\n"
      << "    case \"$command/$verb\" in\n";
    for (const CommandEntry& c : commandTable()) {
        for (const VerbEntry& v : c.verbs) {
            // There is one case label per verb; an unnamed verb yields a label ending in a slash.
            o << "    '" << c.name << '/' << v.name << "')\n";
            // --help is offered for every verb, although it is not among any verb's options in the
            // table.
            QStringList optionNames{QStringLiteral("--help")};
            for (const OptionEntry& opt : v.options)
                optionNames << opt.name;
            bool anyValued = false;
            for (const OptionEntry& opt : v.options)
                anyValued = anyValued || !opt.value.isEmpty();
            // The case on $prev is emitted only when the verb has at least one option that takes a
            // value.
            if (anyValued) {
                o << "        case $prev in\n";
                for (const OptionEntry& opt : v.options) {
                    if (opt.value.isEmpty())
                        continue;
                    // Each branch completes the value and returns, so option names are not offered
                    // where a value is expected.
                    o << "        " << opt.name << ") " << completer(opt.kind, opt.choices, opt.extensions)
                      << "; return ;;\n";
                }
                o << "        esac\n";
            }
            o << "        if [[ $cur == -* ]]; then _quillora_cli_words '" << words(optionNames) << "'; return; fi\n";
            QString positional = completer(v.argumentKind, {}, v.extensions);
            // After the command case, i indexes the verb word, so $((i+1)) is the key's position;
            // for set KEY VALUE, the value gets no completion.
            if (v.argumentKind == ValueKind::SettingKey) {
                // Only the first word after "get" or "set" is a key.
                positional = QStringLiteral("[[ $COMP_CWORD -eq $((i+1)) ]] && ") + positional;
            }
            o << "        " << positional << " ;;\n";
        }
    }
    o << "    esac\n"
      << "}\n"
      << "complete -F _quillora_cli quillora-cli\n";
    return s;
}

} // namespace quillora::cli
