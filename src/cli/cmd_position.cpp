/*
 * Implements the position command. It takes one position reading from the system positioning
 * service, or from an NMEA source when --nmea is given, and enriches it with EnhancedGeoService.
 * It prints the result as JSON, together with the stored geo trust profile and whether the reading
 * counts as trusted under that profile's thresholds.
 */
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"

#include "core/platform/Clock.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/PositionSource.h"
#include "core/storage/CredentialStores.h"
#include "core/text/LocalizedError.h"
#include "core/trust/GeoTrust.h"
#include "core/trust/TrustSettings.h"

namespace quillora::cli {
namespace {

int runPosition(CliContext& ctx)
{
    QStringList args = ctx.args;
    const auto nmea = takeOption(args, QStringLiteral("--nmea"));
    const auto uereText = takeOption(args, QStringLiteral("--uere"));
    const auto accuracyText = takeOption(args, QStringLiteral("--accuracy"));
    const auto limitText = takeOption(args, QStringLiteral("--time-limit-ms"));
    rejectUnknownOptions(args);
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("unexpected argument %1").arg(args.first()));
    std::optional<double> uere;
    if (uereText) {
        bool ok = false;
        uere = uereText->toDouble(&ok);
        // The negated comparison also rejects NaN, which "> 0" alone would let through if it were
        // written the other way round.
        if (!ok || !(*uere > 0))
            throw UsageError(QStringLiteral("--uere needs a positive number"));
    }
    // Accuracy is high unless --accuracy medium is given; any other value is a usage error.
    if (accuracyText && *accuracyText != QLatin1String("high") && *accuracyText != QLatin1String("medium"))
        throw UsageError(QStringLiteral("--accuracy is high or medium"));
    // With no --time-limit-ms, the command waits up to 15000 ms for a position.
    int limitMs = 15000;
    if (limitText) {
        bool ok = false;
        limitMs = limitText->toInt(&ok);
        if (!ok || limitMs <= 0)
            throw UsageError(QStringLiteral("--time-limit-ms needs a positive number"));
    }

    std::unique_ptr<PositionSource> source;
    if (nmea)
        source = QtPositionSource::nmea(*nmea, uere);
    else
        source = std::make_unique<QtPositionSource>();
    // Fails before waiting for a position if location services are off.
    if (!source->isLocationServiceEnabled())
        throw LocalizedError::io(QStringLiteral("svc_location_service_disabled"));
    const PositionAccuracy accuracy = accuracyText == QStringLiteral("medium") ? PositionAccuracy::medium
                                                                               : PositionAccuracy::high;
    const PositionFix fix = source->getCurrentPosition(accuracy, limitMs);

    SystemClock clock;
    // strict stays in force if the store cannot be created or the profile cannot be read.
    GeoTrustProfile profile = GeoTrustProfile::strict;
    try {
        const auto store = createSystemCredentialStore(KnownFolders::system().appData);
        profile = readGeoTrustProfile(*store);
    } catch (const std::exception&) {
        // Judged under the strict profile when the settings cannot be read.
    }
    nlohmann::ordered_json j = EnhancedGeoService(clock).getEnhancedLocationInfo(fix).toJson();
    j["geoTrustProfile"] = geoTrustProfileToStorage(profile).toStdString();
    // The trust verdict uses the same profile that is printed just above it.
    j["trusted"] = isTrustedGeoPosition(fix, geoTrustThresholds(profile), clock);
    out() << QString::fromStdString(j.dump()) << '\n';
    return ExitOk;
}

const CliRegistration kPosition{QStringLiteral("position"), [](CliContext& ctx) { return runPosition(ctx); }};

} // namespace
} // namespace quillora::cli
