#include "cli/CliCommand.h"
#include "cli/CliProgress.h"
#include "cli/CliSupport.h"
#include "cli/DigestOutput.h"
#include "cli/PasswordInput.h"

#include "core/codec/AtomicWriter.h"
#include "core/codec/CompactJson.h"
#include "core/codec/DoubleText.h"
#include "core/codec/IsoTime.h"
#include "core/crypto/HardwareSecurityService.h"
#include "core/platform/Clock.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/MachineInfo.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "core/platform/SystemCredentialStores.h"
#include "core/storage/StorageService.h"
#include "core/text/LocalizedError.h"
#include "core/trust/TrustSettings.h"
#include "core/trust/TrustedTimeService.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedEncryptionLogic.h"

#include <memory>

namespace quillora::cli {
namespace {

const QString kUsage = QStringLiteral(
    "combined encrypt FILE [--image IMG]... [--target LAT,LON --radius M] [--enhanced-gps]\n"
    "           [--start ISO] [--end ISO] [--military] [--in-app-only] [--secure] [--instruction TEXT]\n"
    "           [--out-dir DIR] [--password-file FILE | --password-stdin]\n"
    "  combined decrypt CONTAINER --mode and|or [--image IMG]... [--position LAT,LON]\n"
    "           [--out-dir DIR | --digest] [--password-file FILE | --password-stdin]");

const RefusalKeys kRefusals{
    "capsule_no_conditions",
    "capsule_no_conditions_met",
    "capsule_all_conditions_required",
    "capsule_key_mismatch",
    "capsule_images_invalid",
    "capsule_geo_not_met",
    "capsule_time_not_met",
    "error_password_required",
    "error_password_too_short",
    "error_wrong_password",
    "error_image_count_mismatch",
    "error_location",
    "error_geo_reencrypt_required",
    "error_signature_invalid",
    "error_hardware_key_unavailable",
    "error_hardware_key_failed",
    "error_file_too_large",
    "time_policy_low_reliability",
    "time_policy_sync_failed",
    "svc_feat_combined_password_format_invalid",
    "svc_feat_combined_end_not_after_start",
    "svc_feat_combined_file_too_large_for_encryption",
    "cli_combined_in_app_only",
};

// The trusted clock is built only when a time envelope asks for it: it
// opens network sockets.
class LazyTrustedTime final : public TrustedTimeSource {
public:
    explicit LazyTrustedTime(CredentialStore& store) : _store(store) {}
    TrustedTimeResult getTrustedNow(TimeTrustProfile profile, bool forceSync) override
    {
        if (!_service) {
            OfflineManagerOptions options;
            options.monitorIntervalMs = 0;
            options.backgroundSync = false;
            _service = TrustedTimeService::createSystem(_store, options);
        }
        return _service->getTrustedNow(profile, forceSync);
    }

private:
    CredentialStore& _store;
    std::unique_ptr<TrustedTimeService> _service;
};

// The program's own collaborators for one command.
struct SystemParts {
    SystemRandom random;
    SystemClock clock;
    std::unique_ptr<CredentialStore> store = createSystemCredentialStore(KnownFolders::system().appData);
    LazyTrustedTime trustedTime{*store};
    QtPositionSource position;
    SystemMachineInfo machine;
    WindowsTPMService tpm{machine, random, clock};
    HardwareSecurityService hardwareService{tpm};
    HardwareSecurityGuard hardware{hardwareService};

    CombinedServices services(const std::optional<QString>& outDir)
    {
        CombinedServices s{random, clock, trustedTime, position, hardware};
        CredentialStore* settings = store.get();
        s.timeTrustProfile = [settings] { return readTimeTrustProfile(*settings); };
        if (outDir)
            s.outputDirectory = [dir = *outDir] { return dir; };
        else
            s.outputDirectory = [] { return StorageService().getOutputDirectory(); };
        return s;
    }
};

std::pair<double, double> parsePair(const QString& text, const QString& option)
{
    const QStringList parts = text.split(u',');
    if (parts.size() == 2) {
        const auto a = codec::parseDouble(parts[0].trimmed());
        const auto b = codec::parseDouble(parts[1].trimmed());
        if (a && b && std::abs(*a) <= 90.0 && std::abs(*b) <= 180.0)
            return {*a, *b};
    }
    throw UsageError(QStringLiteral("%1 needs LAT,LON").arg(option));
}

std::optional<codec::IsoTime> parseTime(QStringList& args, const QString& option)
{
    const auto text = takeOption(args, option);
    if (!text)
        return std::nullopt;
    const auto time = codec::IsoTime::parse(*text);
    if (!time)
        throw UsageError(QStringLiteral("%1 needs an ISO-8601 date and time").arg(option));
    // The window is kept in local time, as the screens enter it.
    return time->toLocal();
}

QString takeSinglePath(QStringList& args)
{
    rejectUnknownOptions(args);
    if (args.size() != 1)
        throw UsageError(QStringLiteral("expected exactly one file"));
    return args.takeFirst();
}

bool hasPasswordOption(const PasswordSource& source)
{
    return source.file.has_value() || source.fromStdin;
}

int encrypt(QStringList args)
{
    CombinedEncryptionOptions options;
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    options.imagePaths = takeOptionAll(args, QStringLiteral("--image"));
    const auto target = takeOption(args, QStringLiteral("--target"));
    const auto radius = takeOption(args, QStringLiteral("--radius"));
    options.useEnhancedGPS = takeFlag(args, QStringLiteral("--enhanced-gps"));
    options.scheduledTime = parseTime(args, QStringLiteral("--start"));
    options.endTime = parseTime(args, QStringLiteral("--end"));
    options.militaryGrade = takeFlag(args, QStringLiteral("--military"));
    options.allowSave = !takeFlag(args, QStringLiteral("--in-app-only"));
    options.secureDecryption = takeFlag(args, QStringLiteral("--secure"));
    options.recipientInstruction = takeOption(args, QStringLiteral("--instruction")).value_or(QString());
    const PasswordSource passwordSource = takePasswordOptions(args);
    const QString source = takeSinglePath(args);
    if (target.has_value() != radius.has_value())
        throw UsageError(QStringLiteral("--target and --radius go together"));
    if (target) {
        const auto [lat, lon] = parsePair(*target, QStringLiteral("--target"));
        const auto r = codec::parseDouble(*radius);
        if (!r || !(*r > 0))
            throw UsageError(QStringLiteral("--radius needs a positive number of metres"));
        options.targetLatitude = lat;
        options.targetLongitude = lon;
        options.radiusMeters = *r;
    }
    if (options.endTime && !options.scheduledTime)
        throw UsageError(QStringLiteral("--end needs --start"));
    if (hasPasswordOption(passwordSource))
        options.password = readPassword(passwordSource);

    SystemParts system;
    CombinedEncryptionLogic logic(system.services(outDir));
    CliProgress bar;
    options.onProgress = [&](double f) { bar.update(f); };
    const QString path = logic.encryptFileCombined(source, options);
    bar.finish();
    out() << path << '\n';
    return ExitOk;
}

int decrypt(QStringList args)
{
    CombinedDecryptionRequest request;
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const bool digestOnly = takeFlag(args, QStringLiteral("--digest"));
    const auto modeText = takeOption(args, QStringLiteral("--mode"));
    request.imagePaths = takeOptionAll(args, QStringLiteral("--image"));
    const auto position = takeOption(args, QStringLiteral("--position"));
    const PasswordSource passwordSource = takePasswordOptions(args);
    const QString container = takeSinglePath(args);
    if (outDir && digestOnly)
        throw UsageError(QStringLiteral("--out-dir and --digest exclude each other"));
    const auto mode = modeText ? decryptionModeFromName(*modeText) : std::nullopt;
    if (!mode)
        throw UsageError(QStringLiteral("--mode is and or or"));
    request.mode = *mode;
    if (position) {
        const auto [lat, lon] = parsePair(*position, QStringLiteral("--position"));
        request.latitude = lat;
        request.longitude = lon;
    }
    if (hasPasswordOption(passwordSource))
        request.password = readPassword(passwordSource);

    SystemParts system;
    CombinedDecryptionLogic logic(system.services(std::nullopt));
    CliProgress bar;
    request.onProgress = [&](double f) { bar.update(f); };
    DecryptedFileData data = logic.decryptFileCombined(container, request);
    crypto::WipeOnExit wipe(data.data);
    bar.finish();
    if (digestOnly) {
        printDigest(crypto::sha256(data.data), data.data.size(), data.fileExtension, data.fileName,
                    data.secureDecryption, data.allowExport);
        return ExitOk;
    }
    // Content meant for the program's own viewer never goes to disk from here.
    if (!data.allowExport)
        throw LocalizedError(QStringLiteral("cli_combined_in_app_only"));
    const QString directory = outDir ? *outDir : StorageService().getDecryptedDirectory();
    codec::ensureDirectory(directory);
    codec::AtomicFileWriter writer(directory, codec::FileAccess::Private);
    writer.setWipeOnDiscard(system.random);
    writer.write(data.data);
    out() << writer.commitToFreeName(data.fileName, data.fileExtension) << '\n';
    return ExitOk;
}

const CliRegistration kCombined(QStringLiteral("combined"), kUsage, [](CliContext& ctx) {
    QStringList args = ctx.args;
    if (args.isEmpty())
        throw UsageError(QStringLiteral("combined needs encrypt or decrypt"));
    const QString verb = args.takeFirst();
    if (verb == QLatin1String("encrypt"))
        return encrypt(args);
    if (verb == QLatin1String("decrypt"))
        return decrypt(args);
    throw UsageError(QStringLiteral("unknown combined command '%1'").arg(verb));
});

} // namespace
} // namespace quillora::cli
