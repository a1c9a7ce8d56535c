// Crosscheck subcommands of the capsule: the program's codec with the clock,
// trusted time and position fixed from options, and the visual fingerprint.

#include "ToolRandom.h"
#include "ToolRegistry.h"

#include "core/codec/CompactJson.h"
#include "core/codec/DoubleText.h"
#include "core/codec/IsoTime.h"
#include "core/crypto/Primitives.h"
#include "core/platform/Random.h"
#include "features/capsule/CapsuleFileCodec.h"
#include "core/unlock/ImageFingerprint.h"
#include "support/FakePosition.h"
#include "support/FakeTrustedTime.h"
#include "support/Fakes.h"

#include <QFile>
#include <QFileInfo>

namespace quillora::crosscheck {
namespace {

// Splits on commas and parses the first two parts as latitude and longitude; any further parts are
// ignored. For example, "48.1,11.5,20" gives {48.1, 11.5}. Fewer than two parts, or a part that
// does not parse, throws ToolUsageError.
CapsuleGeoPoint pointOption(const QString& text)
{
    const QStringList parts = text.split(u',');
    const auto a = parts.size() >= 2 ? codec::parseDouble(parts[0]) : std::nullopt;
    const auto b = parts.size() >= 2 ? codec::parseDouble(parts[1]) : std::nullopt;
    if (!a || !b)
        throw ToolUsageError(QStringLiteral("expected LAT,LON"));
    return {*a, *b};
}

// A missing option gives nullopt, so the capsule has no bound on that side. Text that does not
// parse is rejected rather than quietly dropping the bound.
std::optional<codec::IsoTime> timeOption(QStringList& args, const QString& name)
{
    const auto text = takeOption(args, name);
    if (!text)
        return std::nullopt;
    const auto t = codec::IsoTime::parse(*text);
    if (!t)
        throw ToolUsageError(QStringLiteral("bad time ") + *text);
    return t;
}

// --now-ms (or --now-us) for the clock, --trusted-ms for the trusted time
// (none: it refuses), --fix LAT,LON,ACC for a measured position.
struct World {
    ToolRandom random;
    test::FakeClock clock;
    test::FakeTrustedTime trustedTime;
    test::FakePositionSource position;
    // The profile stays strict unless "--profile balanced" is given.
    TimeTrustProfile profile = TimeTrustProfile::strict;

    // The constructor removes its own options from args before the subcommand reads the rest, so
    // the subcommand's later checks for leftover arguments see only its own.
    explicit World(QStringList& args)
    {
        random.takeSeed(args);
        if (const auto now = takeOption(args, QStringLiteral("--now-ms")))
            clock.setMicros(now->toLongLong() * 1000);
        // This runs after --now-ms, so when both are given the microseconds win; --now-ms 1500
        // sets 1,500,000 microseconds.
        if (const auto now = takeOption(args, QStringLiteral("--now-us")))
            clock.setMicros(now->toLongLong());
        // Without --trusted-ms the trusted time refuses with "time_policy_sync_failed", so
        // time-bound checks see a failed sync instead of a made-up time.
        if (const auto trusted = takeOption(args, QStringLiteral("--trusted-ms")))
            trustedTime.setResult(test::FakeTrustedTime::trusted(QDateTime::fromMSecsSinceEpoch(trusted->toLongLong(), Qt::UTC)));
        else
            trustedTime.setResult(test::FakeTrustedTime::refused(QStringLiteral("time_policy_sync_failed")));
        // The clock is set above, so the fix is stamped with the fake "now". The accuracy is the
        // optional third part and defaults to 5.0 metres.
        if (const auto fix = takeOption(args, QStringLiteral("--fix"))) {
            const auto p = pointOption(*fix);
            const QStringList parts = fix->split(u',');
            position.enqueue(test::makeFix(p.latitude, p.longitude, clock.nowUtc(), parts.size() > 2 ? parts[2].toDouble() : 5.0));
        }
        // Comparing the optional to the text is false when the option is absent, so both an absent
        // option and any other value keep the profile strict.
        if (takeOption(args, QStringLiteral("--profile")) == QStringLiteral("balanced"))
            profile = TimeTrustProfile::balanced;
    }

    CapsuleFileCodec codec()
    {
        UnlockServices s(random, clock, trustedTime, position);
        // The lambda reads profile through this World each time it is called.
        s.timeTrustProfile = [this] { return profile; };
        return CapsuleFileCodec(s);
    }
};

// Only the first line of the file is used, so a trailing newline never becomes part of the
// password.
std::optional<QString> passwordOption(QStringList& args)
{
    const auto file = takeOption(args, QStringLiteral("--password-file"));
    if (!file)
        return std::nullopt;
    return QString::fromUtf8(readInput(*file)).section(u'\n', 0, 0);
}

// Takes exactly one image path and prints the fingerprint bytes as lower-case hex on a single
// line.
const ToolRegistration fingerprint(QStringLiteral("capsule-fingerprint"),
                                   QStringLiteral("capsule-fingerprint IMAGE  (prints the fingerprint in hex)"),
                                   [](QStringList& args) {
                                       if (args.size() != 1)
                                           throw ToolUsageError(QStringLiteral("expected one image"));
                                       writeLine(QString::fromLatin1(envelopes::imageFingerprint(readInput(args.first())).toHex()));
                                       return 0;
                                   });

const ToolRegistration build(
    QStringLiteral("capsule-build"),
    QStringLiteral("capsule-build --out FILE --title T --message-file F [--attach FILE]... [--password-file F] "
                   "[--image P]... [--target LAT,LON --radius M] [--start ISO [--end ISO]] [--policy and|or] "
                   "[--in-app-only] [--timer] [--instruction T] [--now-ms MS|--now-us US] [--profile P] [--seed N]"),
    [](QStringList& args) {
        World world(args);
        const QString out = requiredOption(args, QStringLiteral("--out"));
        const QString title = requiredOption(args, QStringLiteral("--title"));
        const QString message = QString::fromUtf8(readInput(requiredOption(args, QStringLiteral("--message-file"))));
        QList<CapsuleAttachment> attachments;
        // --attach may repeat. Each attachment is named by its file name without the directory.
        while (const auto a = takeOption(args, QStringLiteral("--attach")))
            attachments.append({QFileInfo(*a).fileName(), readInput(*a)});
        CapsuleProtection p;
        p.password = passwordOption(args);
        while (const auto image = takeOption(args, QStringLiteral("--image")))
            p.imagePaths << *image;
        if (const auto target = takeOption(args, QStringLiteral("--target"))) {
            p.target = pointOption(*target);
            // --radius is required only when --target is given.
            p.radiusMeters = codec::parseDouble(requiredOption(args, QStringLiteral("--radius")));
        }
        p.notBefore = timeOption(args, QStringLiteral("--start"));
        p.notAfter = timeOption(args, QStringLiteral("--end"));
        // The decryption policy defaults to "or" when --policy is absent.
        p.mode = storedDecryptionMode(takeOption(args, QStringLiteral("--policy")).value_or(QStringLiteral("or")));
        p.attachmentsAccess = takeFlag(args, QStringLiteral("--in-app-only")) ? CapsuleAttachmentAccess::inAppOnly
                                                                              : CapsuleAttachmentAccess::allowSave;
        const bool timer = takeFlag(args, QStringLiteral("--timer"));
        const QString instruction = takeOption(args, QStringLiteral("--instruction")).value_or(QString());
        // Every recognised option has been taken by this point, so any argument that remains is
        // rejected.
        if (!args.isEmpty())
            throw ToolUsageError(QStringLiteral("unexpected ") + args.first());
        CapsuleVisualIdentity identity;
        identity.visualLabel = title;
        identity.visualEmoji = QStringLiteral("🔒");
        // The capsule id comes from the tool's random source and the fake clock, so the same
        // --seed and --now-ms give the same id.
        const QByteArray bytes = world.codec().buildEncryptedFileBytes(
            attachments, capsule::makeCapsuleId(world.random, world.clock.nowMillis()), title,
            world.clock.isoNowLocal(), message, p, instruction, timer, identity);
        QFile f(out);
        // A short write counts as a failure, the same as a file that cannot be opened.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            throw ToolUsageError(QStringLiteral("cannot write ") + out);
        return 0;
    });

const ToolRegistration open(
    QStringLiteral("capsule-open"),
    QStringLiteral("capsule-open FILE [--password-file F] [--image P]... [--position LAT,LON] [--fix LAT,LON,ACC] "
                   "[--now-ms MS|--now-us US] [--trusted-ms MS]  (prints the result as JSON)"),
    [](QStringList& args) {
        World world(args);
        CapsuleOpenInputs in;
        in.password = passwordOption(args);
        while (const auto image = takeOption(args, QStringLiteral("--image")))
            in.imagePaths << *image;
        if (const auto position = takeOption(args, QStringLiteral("--position")))
            in.location = pointOption(*position);
        // After the options are taken, exactly one argument must remain: the capsule file.
        if (args.size() != 1)
            throw ToolUsageError(QStringLiteral("expected one capsule"));
        const CapsuleOpenResult r = world.codec().openEncryptedFileBytes(readInput(args.first()), in);
        codec::Json j = codec::Json::object();
        j["id"] = codec::toUtf8(r.id);
        // createdAt is converted to UTC before printing, so the output does not depend on the
        // local zone.
        j["createdAt"] = codec::toUtf8(r.createdAt.toUtc().toIsoString());
        j["message"] = codec::toUtf8(r.message);
        codec::Json list = codec::Json::array();
        for (const CapsuleAttachment& a : r.attachments) {
            codec::Json e = codec::Json::object();
            e["name"] = codec::toUtf8(a.name);
            // Each attachment is printed as its size and SHA-256 hex rather than its bytes, which
            // keeps the JSON short and still comparable.
            e["size"] = a.bytes.size();
            e["sha256"] = crypto::sha256(a.bytes).toHex().toStdString();
            list.push_back(e);
        }
        j["attachments"] = list;
        j["policyMask"] = r.policyMask;
        j["policyOp"] = r.policyOp;
        j["attachmentsAccess"] = codec::toUtf8(attachmentsAccessName(r.attachmentsAccess));
        j["visualType"] = codec::toUtf8(capsuleVisualTypeName(r.visualType));
        j["visualLabel"] = codec::toUtf8(r.visualLabel);
        j["visualEmoji"] = codec::toUtf8(r.visualEmoji);
        // The whole result is written as one compact JSON line on standard output.
        writeLine(QString::fromStdString(codec::dumpCompact(j)));
        return 0;
    });

} // namespace
} // namespace quillora::crosscheck
