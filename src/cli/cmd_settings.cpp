/*
 * Implements the settings command over SecureSettingsService, backed by the system credential
 * store. The first argument is the verb. list and reset take no more arguments, get takes one and
 * set takes two; any other combination is a usage error.
 */
#include "cli/CliSupport.h"

#include "core/platform/KnownFolders.h"
#include "core/storage/CredentialStores.h"
#include "core/settings/SecureSettingsService.h"

namespace quillora::cli {
namespace {

// Secret values are never printed. A plain value that is unset but has a default "x" shows as "x
// (default)".
QString shown(const SettingDefinition& def, const std::optional<QString>& value)
{
    if (def.secret)
        return value ? QStringLiteral("(set)") : QStringLiteral("(not set)");
    if (value)
        return *value;
    return def.hasDefault ? def.defaultValue + QStringLiteral(" (default)") : QStringLiteral("(not set)");
}

int run(CliContext& ctx)
{
    QStringList args = ctx.args;
    if (args.isEmpty())
        throw UsageError(QStringLiteral("settings needs list, get, set or reset"));
    const QString verb = args.takeFirst();
    rejectUnknownOptions(args);

    auto store = createSystemCredentialStore(KnownFolders::system().appData);
    SecureSettingsService settings(*store);
    // The service is initialised before any value is read or written.
    settings.initialize();

    if (verb == QLatin1String("list") && args.isEmpty()) {
        for (const auto& def : SecureSettingsService::definitions())
            out() << def.key << " = " << shown(def, settings.value(def.key)) << '\n';
        return ExitOk;
    }
    if (verb == QLatin1String("get") && args.size() == 1) {
        const SettingDefinition* def = SecureSettingsService::definition(args.first());
        if (!def)
            throw LocalizedError::usage(QStringLiteral("svc_setting_unknown"), {{QStringLiteral("key"), args.first()}});
        out() << shown(*def, settings.value(def->key)) << '\n';
        return ExitOk;
    }
    if (verb == QLatin1String("set") && args.size() == 2) {
        // Unlike get, set passes the key straight to setValue without looking it up here.
        settings.setValue(args.at(0), args.at(1));
        return ExitOk;
    }
    if (verb == QLatin1String("reset") && args.isEmpty()) {
        settings.resetAll();
        return ExitOk;
    }
    // Reached by any unknown verb or wrong argument count, such as "get" with no key.
    throw UsageError(QStringLiteral("usage: settings list | get KEY | set KEY VALUE | reset"));
}

const CliRegistration registration(QStringLiteral("settings"), run);

} // namespace
} // namespace quillora::cli
