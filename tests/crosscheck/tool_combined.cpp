// Crosscheck subcommands of the combined container: the program's writer and
// reader with the clock, trusted time and position fixed from options, so the
// Python side can exercise every condition without a network or a receiver.

#include "ToolRandom.h"
#include "ToolRegistry.h"

#include "core/codec/CompactJson.h"
#include "core/codec/DoubleText.h"
#include "core/codec/IsoTime.h"
#include "core/crypto/Primitives.h"
#include "core/platform/Random.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedEncryptionLogic.h"
#include "support/FakePosition.h"
#include "support/FakeTrustedTime.h"
#include "support/Fakes.h"

#include <QFile>

namespace quillora::crosscheck {
namespace {

// Runs the program's combined-container writer and reader from the command line, with everything
// they would normally take from the device fixed by options. A World object reads the seed, clock,
// trusted time, position fix and time-trust profile first. It then hands UnlockServices that point
// back into itself to CombinedEncryptionLogic or CombinedDecryptionLogic. Each subcommand removes
// its own options from the argument list and requires exactly one positional path to be left.
// combined-encrypt prints whatever encryptFileCombined returns; combined-decrypt prints a compact
// JSON digest of the decrypted result.
std::pair<double, double> pairOption(const QString& text)
{
    // Only the first two comma parts are read and any further parts are ignored, so "10.5,20.25,8"
    // gives (10.5, 20.25) and the same parser serves both --target and the three-part --fix.
    const QStringList parts = text.split(u',');
    if (parts.size() < 2)
        throw ToolUsageError(QStringLiteral("expected LAT,LON"));
    const auto a = codec::parseDouble(parts[0]);
    const auto b = codec::parseDouble(parts[1]);
    if (!a || !b)
        throw ToolUsageError(QStringLiteral("expected LAT,LON"));
    return {*a, *b};
}

std::optional<QString> passwordOption(QStringList& args)
{
    // The password comes from a file rather than the command line; a path of "-" makes readInput
    // take it from standard input.
    const auto file = takeOption(args, QStringLiteral("--password-file"));
    if (!file)
        return std::nullopt;
    // Only the first line is kept, so a trailing newline is not part of the password: a file
    // holding "pw\nmore" yields "pw".
    return QString::fromUtf8(readInput(*file)).section(u'\n', 0, 0);
}

// The fixed world of one call: --now-ms for the clock, --trusted-ms for the
// trusted time (none: the trusted clock fails), --fix LAT,LON,ACC for the
// device position.
struct World {
    // Seeded by --seed when given, so the same options give byte-identical output.
    ToolRandom random;
    test::FakeClock clock;
    test::FakeTrustedTime trustedTime;
    test::FakePositionSource position;
    NoHardwareGuard hardware;
    TimeTrustProfile profile = TimeTrustProfile::strict;

    // Options are consumed in a fixed order, and the clock must be set before --fix is read,
    // because the fix is stamped with clock.nowUtc().
    explicit World(QStringList& args)
    {
        random.takeSeed(args);
        if (const auto now = takeOption(args, QStringLiteral("--now-ms")))
            clock.setMicros(now->toLongLong() * 1000);
        if (const auto trusted = takeOption(args, QStringLiteral("--trusted-ms")))
            trustedTime.setResult(test::FakeTrustedTime::trusted(
                QDateTime::fromMSecsSinceEpoch(trusted->toLongLong(), Qt::UTC)));
        else
            trustedTime.setResult(test::FakeTrustedTime::refused(QStringLiteral("time_policy_sync_failed")));
        if (const auto fix = takeOption(args, QStringLiteral("--fix"))) {
            const QStringList parts = fix->split(u',');
            const auto [lat, lon] = pairOption(*fix);
            // Accuracy is the optional third part of --fix and defaults to 5.0 when only LAT,LON
            // is given.
            position.enqueue(test::makeFix(lat, lon, clock.nowUtc(), parts.size() > 2 ? parts[2].toDouble() : 5.0));
        }
        // Only the exact value "balanced" changes the profile; a missing or any other value leaves
        // it strict.
        if (takeOption(args, QStringLiteral("--profile")) == QStringLiteral("balanced"))
            profile = TimeTrustProfile::balanced;
    }

    // The returned services hold pointers and a lambda that refer to this World, so the World must
    // outlive any logic object built from them.
    UnlockServices services(const QString& outDir)
    {
        UnlockServices s(random, clock, trustedTime, position);
        s.hardware = &hardware;
        s.timeTrustProfile = [this] { return profile; };
        s.outputDirectory = [outDir] { return outDir; };
        return s;
    }
};

std::optional<codec::IsoTime> timeOption(QStringList& args, const QString& name)
{
    const auto text = takeOption(args, name);
    if (!text)
        return std::nullopt;
    const auto t = codec::IsoTime::parse(*text);
    if (!t)
        throw ToolUsageError(QStringLiteral("bad time ") + *text);
    // Stored in local time; an unparsable value stops the run with a usage error instead of being
    // silently dropped.
    return t->toLocal();
}

const ToolRegistration encrypt(
    QStringLiteral("combined-encrypt"),
    QStringLiteral("combined-encrypt SOURCE --out-dir DIR [--password-file F] [--image P]... [--target LAT,LON "
                   "--radius M] [--enhanced-gps --fix LAT,LON,ACC] [--start ISO [--end ISO]] [--military] "
                   "[--in-app-only] [--secure] [--instruction T] [--now-ms MS] [--trusted-ms MS] [--profile P] [--seed N]"),
    [](QStringList& args) {
        // Built first so it takes its options (seed, clock, trusted time, fix, profile) before the
        // encryption options are read.
        World world(args);
        CombinedEncryptionOptions o;
        const QString outDir = requiredOption(args, QStringLiteral("--out-dir"));
        o.password = passwordOption(args);
        // Each pass removes the first remaining --image, so repeated images keep the order in
        // which they were given.
        while (const auto image = takeOption(args, QStringLiteral("--image")))
            o.imagePaths << *image;
        if (const auto target = takeOption(args, QStringLiteral("--target"))) {
            const auto [lat, lon] = pairOption(*target);
            o.targetLatitude = lat;
            o.targetLongitude = lon;
            // --radius is required only together with --target; the parsed value stays unset if it
            // is not a number.
            o.radiusMeters = codec::parseDouble(requiredOption(args, QStringLiteral("--radius")));
        }
        o.useEnhancedGPS = takeFlag(args, QStringLiteral("--enhanced-gps"));
        o.scheduledTime = timeOption(args, QStringLiteral("--start"));
        o.endTime = timeOption(args, QStringLiteral("--end"));
        o.militaryGrade = takeFlag(args, QStringLiteral("--military"));
        o.allowSave = !takeFlag(args, QStringLiteral("--in-app-only"));
        o.secureDecryption = takeFlag(args, QStringLiteral("--secure"));
        o.recipientInstruction = takeOption(args, QStringLiteral("--instruction")).value_or(QString());
        // Anything not consumed by the option parsing above is left here, so a stray unknown
        // option also fails this count.
        if (args.size() != 1)
            throw ToolUsageError(QStringLiteral("expected one source file"));
        CombinedEncryptionLogic logic(world.services(outDir));
        writeLine(logic.encryptFileCombined(args.first(), o));
        return 0;
    });

const ToolRegistration decrypt(
    QStringLiteral("combined-decrypt"),
    QStringLiteral("combined-decrypt CONTAINER --mode and|or [--password-file F] [--image P]... [--position LAT,LON] "
                   "[--fix LAT,LON,ACC] [--now-ms MS] [--trusted-ms MS]  (prints a JSON digest)"),
    [](QStringList& args) {
        // World takes --seed and --profile here as well, although the usage text does not list
        // them.
        World world(args);
        CombinedDecryptionRequest r;
        const auto mode = decryptionModeFromName(requiredOption(args, QStringLiteral("--mode")));
        if (!mode)
            throw ToolUsageError(QStringLiteral("--mode is and or or"));
        r.mode = *mode;
        r.password = passwordOption(args);
        while (const auto image = takeOption(args, QStringLiteral("--image")))
            r.imagePaths << *image;
        if (const auto position = takeOption(args, QStringLiteral("--position"))) {
            const auto [lat, lon] = pairOption(*position);
            r.latitude = lat;
            r.longitude = lon;
        }
        if (args.size() != 1)
            throw ToolUsageError(QStringLiteral("expected one container"));
        // An empty output directory is passed because the reader's result is only summarised here,
        // not written out.
        CombinedDecryptionLogic logic(world.services(QString()));
        const DecryptedFileData data = logic.decryptFileCombined(args.first(), r);
        codec::Json j = codec::Json::object();
        // Only a hash and the size of the plaintext are printed, so the other side can compare
        // content without receiving the bytes.
        j["sha256"] = crypto::sha256(data.data).toHex().toStdString();
        j["size"] = data.data.size();
        j["name"] = codec::toUtf8(data.fileName);
        j["extension"] = codec::toUtf8(data.fileExtension);
        j["secureDecryption"] = data.secureDecryption;
        j["allowExport"] = data.allowExport;
        writeLine(QString::fromStdString(codec::dumpCompact(j)));
        return 0;
    });

} // namespace
} // namespace quillora::crosscheck
