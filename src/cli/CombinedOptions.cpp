/*
 * Turns the options shared by combined and batch into encryption options or a decryption request,
 * gathers the program's system collaborators into UnlockServices, and writes decrypted files.
 * Parsing and password reading are split: take*Arguments only records where a password would come
 * from, and read*Password reads it afterwards. Every usage error therefore surfaces before any
 * password file or standard input is read. The trusted clock inside SystemParts is built only on
 * its first request.
 */
#include "cli/CombinedOptions.h"

#include "cli/CliSupport.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/DoubleText.h"
#include "core/storage/StorageService.h"
#include "core/trust/TrustSettings.h"

#include <cmath>

namespace quillora::cli {
namespace {

bool hasPasswordOption(const PasswordSource& source)
{
    return source.file.has_value() || source.fromStdin;
}

} // namespace

std::optional<codec::IsoTime> takeTime(QStringList& args, const QString& option)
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

TrustedTimeResult LazyTrustedTime::getTrustedNow(TimeTrustProfile profile, bool forceSync)
{
    // Built on the first request and reused afterwards, with the monitor interval at 0 and
    // background sync off.
    if (!_service) {
        OfflineManagerOptions options;
        options.monitorIntervalMs = 0;
        options.backgroundSync = false;
        _service = TrustedTimeService::createSystem(_store, options);
    }
    return _service->getTrustedNow(profile, forceSync);
}

UnlockServices SystemParts::services(const std::optional<QString>& outDir)
{
    UnlockServices s{random, clock, trustedTime, position};
    s.hardware = &hardware;
    CredentialStore* settings = store.get();
    // The lambda holds a raw pointer into this SystemParts, as s.hardware does, so the returned
    // services must not outlive this object.
    s.timeTrustProfile = [settings] { return readTimeTrustProfile(*settings); };
    // With --out-dir the directory is copied into the lambda; otherwise each call builds a
    // StorageService from a copy of the folders.
    if (outDir)
        s.outputDirectory = [dir = *outDir] { return dir; };
    else
        s.outputDirectory = [folders = folders] { return StorageService(folders).getOutputDirectory(); };
    return s;
}

std::pair<double, double> parsePair(const QString& text, const QString& option)
{
    // Example: "52.5, 13.4" splits into two parts, is trimmed and passes; "52.5", "1,2,3" and
    // "95,10" all fall through to the usage error. A NaN fails the comparisons and is refused too.
    const QStringList parts = text.split(u',');
    if (parts.size() == 2) {
        const auto a = codec::parseDouble(parts[0].trimmed());
        const auto b = codec::parseDouble(parts[1].trimmed());
        if (a && b && std::abs(*a) <= 90.0 && std::abs(*b) <= 180.0)
            return {*a, *b};
    }
    throw UsageError(QStringLiteral("%1 needs LAT,LON").arg(option));
}

EncryptionArguments takeEncryptionArguments(QStringList& args)
{
    EncryptionArguments result;
    CombinedEncryptionOptions& options = result.options;
    options.imagePaths = takeOptionAll(args, QStringLiteral("--image"));
    const auto target = takeOption(args, QStringLiteral("--target"));
    const auto radius = takeOption(args, QStringLiteral("--radius"));
    options.useEnhancedGPS = takeFlag(args, QStringLiteral("--enhanced-gps"));
    options.scheduledTime = takeTime(args, QStringLiteral("--start"));
    options.endTime = takeTime(args, QStringLiteral("--end"));
    options.militaryGrade = takeFlag(args, QStringLiteral("--military"));
    // allowSave is the inverse of the flag: saving is allowed unless --in-app-only is given.
    options.allowSave = !takeFlag(args, QStringLiteral("--in-app-only"));
    options.recipientInstruction = takeOption(args, QStringLiteral("--instruction")).value_or(QString());
    result.password = takePasswordOptions(args);
    // Giving exactly one of the two is a usage error; giving neither leaves the place condition
    // unset.
    if (target.has_value() != radius.has_value())
        throw UsageError(QStringLiteral("--target and --radius go together"));
    if (target) {
        const auto [lat, lon] = parsePair(*target, QStringLiteral("--target"));
        const auto r = codec::parseDouble(*radius);
        // The negated test rejects zero, negative numbers and NaN at once.
        if (!r || !(*r > 0))
            throw UsageError(QStringLiteral("--radius needs a positive number of metres"));
        options.targetLatitude = lat;
        options.targetLongitude = lon;
        options.radiusMeters = *r;
    }
    // A start alone is accepted; whether the end comes after the start is not checked here.
    if (options.endTime && !options.scheduledTime)
        throw UsageError(QStringLiteral("--end needs --start"));
    return result;
}

void readEncryptionPassword(EncryptionArguments& arguments)
{
    if (hasPasswordOption(arguments.password))
        arguments.options.password = readPassword(arguments.password);
}

DecryptionArguments takeDecryptionArguments(QStringList& args)
{
    DecryptionArguments result;
    const auto modeText = takeOption(args, QStringLiteral("--mode"));
    result.request.imagePaths = takeOptionAll(args, QStringLiteral("--image"));
    const auto position = takeOption(args, QStringLiteral("--position"));
    result.password = takePasswordOptions(args);
    if (modeText) {
        // An unrecognised name gives an empty result, which becomes a usage error.
        result.mode = decryptionModeFromName(*modeText);
        if (!result.mode)
            throw UsageError(QStringLiteral("--mode is and or or"));
        // Without --mode, request.mode keeps its default and result.mode stays empty, so callers
        // can tell the two cases apart.
        result.request.mode = *result.mode;
    }
    if (position) {
        const auto [lat, lon] = parsePair(*position, QStringLiteral("--position"));
        result.request.latitude = lat;
        result.request.longitude = lon;
    }
    return result;
}

void readDecryptionPassword(DecryptionArguments& arguments)
{
    // Without either password option, the request's password is left as it was.
    if (hasPasswordOption(arguments.password))
        arguments.request.password = readPassword(arguments.password);
}

QString writeDecryptedFile(const QString& directory, const DecryptedFileData& data, Random& random)
{
    // The directory is created if needed before the writer is built inside it.
    ensureDirectory(directory);
    AtomicFileWriter writer(directory, FileAccess::Private);
    writer.setWipeOnDiscard(random);
    writer.write(data.data);
    return writer.commitToFreeName(data.fileName, data.fileExtension);
}

QString defaultDecryptedDirectory()
{
    // Builds a StorageService from the system's folders on every call.
    return StorageService(KnownFolders::system()).getDecryptedDirectory();
}

} // namespace quillora::cli
