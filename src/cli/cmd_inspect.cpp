/*
 * Implements the inspect command and the registry of describers it uses. Each InspectRegistration,
 * whether here or in another command file, appends a format and its describe function to one
 * static list. runInspect detects the format from the file's first bytes and its path, runs the
 * first registered describer for that format, and prints the format name followed by the
 * describer's fields as compact JSON. The combined describer reads as little of the file as it
 * can, strips the key material from the header's envelopes, and checks the signature only for
 * headers marked militaryGrade.
 */
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "cli/InspectRegistry.h"

#include "core/beacon/EncryptedFileBeacon.h"
#include "core/codec/CompactJson.h"
#include "core/codec/FileRead.h"
#include "core/formats/FileFormats.h"
#include "core/integrity/FileFacts.h"
#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "core/text/LocalizedError.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedFormat.h"
#include "features/simple/SimpleDecryptionLogic.h"

#include <QFile>

namespace quillora::cli {

// A function-local static is built on first use, so registrations made by static objects in any
// translation unit find the list ready, whatever order the statics are initialised in.
QList<InspectKind>& mutableKinds()
{
    static QList<InspectKind> kinds;
    return kinds;
}

InspectRegistration::InspectRegistration(InspectKind kind)
{
    mutableKinds().append(std::move(kind));
}

const QList<InspectKind>& inspectKinds()
{
    return mutableKinds();
}

namespace {

// Returns at most formats::kHeadBytes from the start of the file; a shorter file gives a shorter
// array.
QByteArray readHead(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        codec::throwReadFailed(path, in.errorString());
    QByteArray head(formats::kHeadBytes, Qt::Uninitialized);
    // Shrinks the buffer to the byte count actually read, so that no uninitialised bytes reach
    // detect.
    head.truncate(codec::readUpTo(in, head.data(), head.size()));
    return head;
}

// ---- combined -------------------------------------------------------------------

// A beacon and a header are far smaller than this.
constexpr qint64 kCombinedHeadBytes = 4 * 1024 * 1024;

// What the envelopes may show: their kind of condition and its public
// values, never the wrapped key, the salts or the sealed geographic key.
const char* const kEnvelopeSecrets[] = {"nonce", "mac", "cipherText", "salt", "imageSalt", "timeSalt",
                                        "encryptedGeoKey", "locationFingerprint", "geoScreenshot"};

// Outputs the beacon (or null), the header with its secrets removed, and, for militaryGrade files,
// a signature verdict.
nlohmann::ordered_json describeCombined(const QString& path)
{
    const auto facts = readFileFacts(path);
    if (!facts || !facts->isRegular)
        codec::throwReadFailed(path, QStringLiteral("not a regular file"));
    // An oversized file is refused on its reported size before anything is read.
    if (facts->size > combined::kMaxSourceSize)
        throw LocalizedError::refused(QStringLiteral("error_file_too_large"));
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        codec::throwReadFailed(path, in.errorString());
    // The header only, unless a signature over the whole file is to be checked
    // or the header reaches past the front read.
    QByteArray file(qsizetype(std::min(kCombinedHeadBytes, facts->size)), Qt::Uninitialized);
    file.truncate(codec::readUpTo(in, file.data(), file.size()));
    std::optional<combined::Parts> front;
    // The front read is parsed only when the file is longer than that read. A parse failure is
    // taken to mean the header runs past it.
    if (file.size() < facts->size) {
        try {
            front = combined::split(file);
        } catch (const std::exception&) {
        }
    }
    const auto signedAll = [](const codec::Json& header) {
        const auto it = header.find("militaryGrade");
        return it != header.end() && it->is_boolean() && it->get<bool>();
    };
    // The whole file is read again when the front read could not be split, or when it could but
    // the header asks for a signature over the whole file.
    if (file.size() < facts->size && (!front || signedAll(front->header))) {
        in.seek(0);
        file = in.readAll();
        // Clearing front makes the split below run on the complete file.
        front.reset();
    }
    // This is either the front split, or a split of the whole file, which is either small enough
    // to fit the first read or was read again above.
    const combined::Parts parts = front ? *front : combined::split(file);

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    const auto beacon = parts.hasBeacon ? EncryptedFileBeacon::extractBeacon(parts.beacon) : std::nullopt;
    out["beacon"] = beacon ? *beacon : nullptr;
    codec::Json header = parts.header;
    // Only object-valued envelopes are stripped; any other value is left as it is.
    if (auto it = header.find("envelopes"); it != header.end() && it->is_object()) {
        for (auto& [name, envelope] : it->items()) {
            if (!envelope.is_object())
                continue;
            for (const char* secret : kEnvelopeSecrets)
                envelope.erase(secret);
        }
    }
    // The hardware-protected key is removed from the header as well as the envelope secrets.
    header.erase("hwProtectedKey");
    out["header"] = header;
    const auto military = header.find("militaryGrade");
    // When this branch runs, file holds the whole file, because the militaryGrade case always
    // forces the full re-read above.
    if (military != header.end() && military->is_boolean() && military->get<bool>()) {
        SystemRandom random;
        SystemClock clock;
        // The position source holds an empty position and the time source returns a default
        // result. Only verifySignature is called on this logic.
        FixedPositionSource nowhere(PositionFix{}, clock);
        struct NoTime final : TrustedTimeSource {
            TrustedTimeResult getTrustedNow(TimeTrustProfile, bool) override { return {}; }
        } noTime;
        CombinedDecryptionLogic logic(UnlockServices{random, clock, noTime, nowhere});
        out["signature"] = codec::toUtf8(signatureVerdictName(logic.verifySignature(file, parts)));
    }
    return out;
}

const InspectRegistration kCombinedKind{InspectKind{formats::FileFormat::combined, describeCombined}};

// ---- simple -----------------------------------------------------------------------

const InspectRegistration kSimpleKind{InspectKind{
    formats::FileFormat::simple, [](const QString& path) {
        SystemRandom random;
        SimpleDecryptionLogic logic(random, QString());
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["header"] = logic.readMetadata(path);
        return out;
    }}};

int runInspect(CliContext& ctx)
{
    QStringList args = ctx.args;
    rejectUnknownOptions(args);
    if (args.size() != 1)
        throw UsageError(QStringLiteral("expected exactly one file"));
    const QString path = args.first();
    const auto format = formats::detect(readHead(path), path);
    // The first registered kind whose format matches wins, in registration order. If no format was
    // detected, every kind is skipped.
    for (const InspectKind& kind : inspectKinds()) {
        if (!format || kind.format != *format)
            continue;
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["kind"] = codec::toUtf8(formats::formatName(kind.format));
        const nlohmann::ordered_json described = kind.describe(path);
        // The describer's keys are copied after "kind", so a describer key also named "kind" would
        // overwrite it.
        for (const auto& [key, value] : described.items())
            out[key] = value;
        cli::out() << QString::fromStdString(codec::dumpCompact(out)) << '\n';
        return ExitOk;
    }
    // A file of no kind we know is refused rather than called damaged.
    throw LocalizedError::refused(QStringLiteral("cli_inspect_unknown_format"), {{QStringLiteral("path"), path}});
}

const CliRegistration kInspect{QStringLiteral("inspect"), [](CliContext& ctx) { return runInspect(ctx); }};

} // namespace
} // namespace quillora::cli
