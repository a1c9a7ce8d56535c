/*
 * Provides the legacy command, with decrypt and info verbs for the enc, timeenc and geo-encrypted
 * container kinds, and registers inspect describers for the same three formats. decrypt takes the
 * kind from the container path and checks the location options against that kind. It then reads
 * the password and hands off to the logic class for that kind. Each logic class writes a file
 * (whose path is printed) or yields a digest (printed as JSON).
 */
#include "cli/CliCommand.h"
#include "cli/CliProgress.h"
#include "cli/CliSupport.h"
#include "cli/InspectRegistry.h"
#include "cli/PasswordInput.h"

#include "core/platform/KnownFolders.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "core/storage/CredentialStores.h"
#include "core/text/LocalizedError.h"
#include "core/trust/TrustedTimeService.h"
#include "features/legacy/FileEncryptionLogic.h"
#include "features/legacy/GeolocationDecryptionLogic.h"
#include "features/legacy/TimeDecryptionLogic.h"

#include <QFileInfo>

namespace quillora::cli {
namespace {

// A path that kindOf does not recognise is reported as damaged, naming only the file, not its
// directory.
legacy::Kind kindOrRefuse(const QString& path)
{
    const auto kind = legacy::kindOf(path);
    if (!kind)
        throw LocalizedError::damaged(QStringLiteral("svc_feat_legacy_not_legacy_file"),
                                      {{QStringLiteral("file"), QFileInfo(path).fileName()}});
    return *kind;
}

// A missing option leaves ok false, so absence and bad text give the same usage error; "--lat abc"
// fails, for example.
double number(const std::optional<QString>& text, const char* name)
{
    bool ok = false;
    const double value = text ? text->toDouble(&ok) : 0.0;
    if (!ok)
        throw UsageError(QStringLiteral("%1 needs a number").arg(QLatin1String(name)));
    return value;
}

int decrypt(QStringList args)
{
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const bool digestOnly = takeFlag(args, QStringLiteral("--digest"));
    const PasswordSource passwordSource = takePasswordOptions(args);
    const auto latText = takeOption(args, QStringLiteral("--lat"));
    const auto lonText = takeOption(args, QStringLiteral("--lon"));
    const auto radiusText = takeOption(args, QStringLiteral("--radius"));
    const auto nmea = takeOption(args, QStringLiteral("--nmea"));
    const QString container = takeSinglePath(args);
    const legacy::Kind kind = kindOrRefuse(container);
    double lat = 0, lon = 0, radius = 0;
    // Geo-encrypted files need all three location values. Every other kind rejects any location
    // option, including --nmea.
    if (kind == legacy::Kind::geoEncrypted) {
        if (!latText || !lonText || !radiusText)
            throw UsageError(QStringLiteral(".geo_encrypted files need --lat, --lon and --radius"));
        lat = number(latText, "--lat");
        lon = number(lonText, "--lon");
        radius = number(radiusText, "--radius");
    } else if (latText || lonText || radiusText || nmea) {
        throw UsageError(QStringLiteral("--lat, --lon, --radius and --nmea are for .geo_encrypted files"));
    }

    // The password is read only after the kind and the options have been checked.
    const QString password = readPassword(passwordSource);
    SystemRandom random;
    CliProgress bar;
    const auto progress = [&](double f) { bar.update(f); };
    // A generic lambda. legacy::Digest results are printed as JSON, and anything else (the written
    // path) is streamed as it is.
    const auto report = [&](const auto& result) {
        bar.finish();
        if constexpr (std::is_same_v<std::decay_t<decltype(result)>, legacy::Digest>)
            out() << QString::fromStdString(result.toJson().dump()) << '\n';
        else
            out() << result << '\n';
        return ExitOk;
    };

    switch (kind) {
    case legacy::Kind::enc: {
        FileEncryptionLogic logic(random, outDir);
        return digestOnly ? report(logic.decryptFileToDigest(container, password, progress))
                          : report(logic.decryptFile(container, password, progress));
    }
    case legacy::Kind::timeenc: {
        OfflineManagerOptions options;
        // One check and done: no monitor, no second sync behind the first.
        options.monitorIntervalMs = 0;
        options.backgroundSync = false;
        // The credential store in the app data folder supplies the trusted-time service's stored
        // settings.
        const auto store = createSystemCredentialStore(KnownFolders::system().appData);
        const auto trustedTime = TrustedTimeService::createSystem(*store, options);
        TimeDecryptionLogic logic(random, *trustedTime, outDir);
        return digestOnly ? report(logic.decryptFileToDigest(container, password, progress))
                          : report(logic.decryptFile(container, password, progress));
    }
    case legacy::Kind::geoEncrypted: {
        std::unique_ptr<PositionSource> source;
        // With --nmea, positions come from the given NMEA source instead of the system positioning
        // service.
        if (nmea)
            source = QtPositionSource::nmea(*nmea);
        else
            source = std::make_unique<QtPositionSource>();
        GeolocationDecryptionLogic logic(random, *source, outDir);
        return digestOnly
                   ? report(logic.decryptFileAtLocationToDigest(container, password, lat, lon, radius, progress))
                   : report(logic.decryptFileAtLocation(container, password, lat, lon, radius, progress));
    }
    }
    // Reached only if kind holds a value outside the three cases handled above.
    return ExitDamaged;
}

int info(QStringList args)
{
    const QString container = takeSinglePath(args);
    out() << QString::fromStdString(legacy::describeLegacyFile(container).dump()) << '\n';
    return ExitOk;
}

// Removes "kind" from the legacy description, so the format name that runInspect writes under
// "kind" stays.
InspectKind inspectKindFor(formats::FileFormat format)
{
    return InspectKind{format, [](const QString& path) {
                           nlohmann::ordered_json j = legacy::describeLegacyFile(path);
                           j.erase("kind");
                           return j;
                       }};
}

// The three legacy formats share one describer, built by inspectKindFor.
const InspectRegistration kEncKind{inspectKindFor(formats::FileFormat::enc)};
const InspectRegistration kTimeencKind{inspectKindFor(formats::FileFormat::timeenc)};
const InspectRegistration kGeoKind{inspectKindFor(formats::FileFormat::geoEncrypted)};

const CliRegistration kLegacy(QStringLiteral("legacy"), [](CliContext& ctx) {
    return dispatchVerb("legacy", ctx.args, {{"decrypt", decrypt}, {"info", info}});
});

} // namespace
} // namespace quillora::cli
