/*
 * Implements the time command. It asks the trusted-time service once for the current time, prints
 * the result as JSON, and exits with the refused code when the time is not trusted.
 * SettingsOverlay wraps the system credential store so that --ntp-servers, --probe-urls and
 * --dns-hosts replace those trust settings for this run only, without writing them. The profile
 * comes from --profile when it is given and from the store otherwise.
 */
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"

#include "core/platform/KnownFolders.h"
#include "core/storage/CredentialStores.h"
#include "core/trust/TrustSettings.h"
#include "core/trust/TrustedTimeService.h"

namespace quillora::cli {
namespace {

// The store with some settings replaced for this run only.
class SettingsOverlay final : public CredentialStore {
public:
    explicit SettingsOverlay(CredentialStore& inner) : _inner(inner) {}
    void set(const char* key, const QString& value) { _overrides.insert(QString::fromLatin1(key), value); }

    // Only reads in the trust settings namespace see overrides. Writes go to the inner store, so
    // an overridden key still reads back as its override for this run.
    std::optional<QString> read(const QString& ns, const QString& key) override
    {
        if (ns == QLatin1String(trust_settings::kNamespace) && _overrides.contains(key))
            return _overrides.value(key);
        return _inner.read(ns, key);
    }
    void write(const QString& ns, const QString& key, const QString& value) override { _inner.write(ns, key, value); }
    void remove(const QString& ns, const QString& key) override { _inner.remove(ns, key); }
    QStringList keys(const QString& ns) override { return _inner.keys(ns); }
    bool encryptedAtRest() const override { return _inner.encryptedAtRest(); }

private:
    CredentialStore& _inner;
    // Keyed by the bare key; only consulted when the namespace is the trust settings one.
    QHash<QString, QString> _overrides;
};

int runTime(CliContext& ctx)
{
    QStringList args = ctx.args;
    const bool forceSync = takeFlag(args, QStringLiteral("--force-sync"));
    const auto profileText = takeOption(args, QStringLiteral("--profile"));
    const auto ntpServers = takeOption(args, QStringLiteral("--ntp-servers"));
    const auto probeUrls = takeOption(args, QStringLiteral("--probe-urls"));
    const auto dnsHosts = takeOption(args, QStringLiteral("--dns-hosts"));
    const auto limitText = takeOption(args, QStringLiteral("--time-limit-ms"));
    rejectUnknownOptions(args);
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("unexpected argument %1").arg(args.first()));
    // The profile text is checked here before it is converted.
    if (profileText && *profileText != QLatin1String("strict") && *profileText != QLatin1String("balanced"))
        throw UsageError(QStringLiteral("--profile is strict or balanced"));
    OfflineManagerOptions options;
    // One check and done: no monitor, no second sync behind the first.
    options.monitorIntervalMs = 0;
    options.backgroundSync = false;
    if (limitText) {
        bool ok = false;
        // Non-numeric text leaves ok false, and zero or negative values are rejected too.
        options.ntpTimeLimitMs = limitText->toInt(&ok);
        if (!ok || options.ntpTimeLimitMs <= 0)
            throw UsageError(QStringLiteral("--time-limit-ms needs a positive number"));
    }

    const auto system = createSystemCredentialStore(KnownFolders::system().appData);
    SettingsOverlay store(*system);
    if (ntpServers)
        store.set(trust_settings::kNtpServers, *ntpServers);
    if (probeUrls)
        store.set(trust_settings::kConnectivityProbeUrls, *probeUrls);
    if (dnsHosts)
        store.set(trust_settings::kDnsProbeHosts, *dnsHosts);

    // An explicit --profile wins; otherwise the stored profile is read through the overlay.
    const TimeTrustProfile profile = profileText ? timeTrustProfileFromStorage(*profileText) : readTimeTrustProfile(store);
    const auto service = TrustedTimeService::createSystem(store, options);
    const TrustedTimeResult result =
        service->getTrustedNow(profile, forceSync || profile == TimeTrustProfile::strict);
    out() << QString::fromStdString(result.toJson().dump()) << '\n';
    return result.isTrusted ? ExitOk : ExitRefused;
}

const CliRegistration kTime{QStringLiteral("time"), [](CliContext& ctx) { return runTime(ctx); }};

} // namespace
} // namespace quillora::cli
