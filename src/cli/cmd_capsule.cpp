/*
 * Implements the capsule command: creating, opening, describing, listing and deleting capsules,
 * and registering the capsule format with inspect. Capsules builds the storage, credential store,
 * database, repository and CapsuleService that each verb needs. Each verb follows the same order:
 * take its options, check how they combine, read a password only when a password option was given,
 * then call the service or repository. Results are printed as paths or as compact JSON lines.
 * publicInfo and describeHeader read only the public header, so info and inspect need no secret.
 */
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "cli/CombinedOptions.h"
#include "cli/DigestOutput.h"
#include "cli/InspectRegistry.h"
#include "cli/PasswordInput.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/CompactJson.h"
#include "core/codec/DoubleText.h"
#include "core/codec/FileRead.h"
#include "core/codec/SafeFileName.h"
#include "core/crypto/Primitives.h"
#include "core/platform/Clock.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "core/storage/CredentialStores.h"
#include "core/storage/StorageService.h"
#include "core/storage/database/DBHelper.h"
#include "core/text/Localization.h"
#include "core/trust/TrustSettings.h"
#include "core/trust/TrustedTimeService.h"
#include "features/capsule/CapsuleRepository.h"
#include "features/capsule/CapsuleService.h"

#include <QFile>
#include <QFileInfo>

namespace quillora::cli {
namespace {

// The members are initialised in declaration order, and that order is needed. store reads
// storage's folders; trustedTime, repository and the settings lambdas use store; repository also
// uses db and random. service is built last, in the constructor body, once everything it refers to
// exists.
struct Capsules {
    SystemRandom random;
    SystemClock clock;
    StorageService storage{KnownFolders::system()};
    std::unique_ptr<CredentialStore> store = createSystemCredentialStore(storage.folders().appData);
    LazyTrustedTime trustedTime{*store};
    QtPositionSource position;
    DBHelper db{DBHelper::defaultPath(storage)};
    CapsuleRepository repository{db, *store, random};
    std::unique_ptr<CapsuleService> service;

    Capsules()
    {
        UnlockServices s(random, clock, trustedTime, position);
        CredentialStore* settings = store.get();
        // The lambdas hold a raw pointer to the store, which the struct owns. They stay valid only
        // while this Capsules object is alive.
        s.timeTrustProfile = [settings] { return readTimeTrustProfile(*settings); };
        s.geoThresholds = [settings] { return resolveGeoTrustThresholds(*settings); };
        service = std::make_unique<CapsuleService>(s, repository, storage);
    }
};

CapsuleGeoPoint parsePoint(const QString& text, const QString& option)
{
    // The pair is bound as latitude first, then longitude, and the point keeps that order.
    const auto [latitude, longitude] = parsePair(text, option);
    return {latitude, longitude};
}

int create(QStringList args)
{
    const auto title = takeOption(args, QStringLiteral("--title"));
    const auto messageFile = takeOption(args, QStringLiteral("--message-file"));
    const QStringList attach = takeOptionAll(args, QStringLiteral("--attach"));
    CapsuleProtection protection;
    protection.imagePaths = takeOptionAll(args, QStringLiteral("--image"));
    const auto target = takeOption(args, QStringLiteral("--target"));
    const auto radius = takeOption(args, QStringLiteral("--radius"));
    protection.notBefore = takeTime(args, QStringLiteral("--start"));
    protection.notAfter = takeTime(args, QStringLiteral("--end"));
    const auto policy = takeOption(args, QStringLiteral("--policy"));
    protection.attachmentsAccess = takeFlag(args, QStringLiteral("--in-app-only")) ? CapsuleAttachmentAccess::inAppOnly
                                                                                   : CapsuleAttachmentAccess::allowSave;
    const bool timer = takeFlag(args, QStringLiteral("--timer"));
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const PasswordSource passwordSource = takePasswordOptions(args);
    rejectUnknownOptions(args);
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("unexpected argument %1").arg(args.first()));
    if (!title || !messageFile)
        throw UsageError(QStringLiteral("--title and --message-file are required"));
    if (policy && *policy != QLatin1String("all") && *policy != QLatin1String("any"))
        throw UsageError(QStringLiteral("--policy is all or any"));
    // An absent --policy gives or_ (any). Only "all" gives and_; other values were already refused
    // above.
    protection.mode = policy == QStringLiteral("all") ? DecryptionMode::and_ : DecryptionMode::or_;
    // Each of the two options needs the other. Giving only one of them is a usage error.
    if (target.has_value() != radius.has_value())
        throw UsageError(QStringLiteral("--target and --radius go together"));
    if (target) {
        protection.target = parsePoint(*target, QStringLiteral("--target"));
        const auto r = codec::parseDouble(*radius);
        // The negated comparison also rejects NaN. For example, "0" and "-5" are both refused.
        if (!r || !(*r > 0))
            throw UsageError(QStringLiteral("--radius needs a positive number of metres"));
        protection.radiusMeters = *r;
    }
    // --start alone is allowed and gives an opening time with no end.
    if (protection.notAfter && !protection.notBefore)
        throw UsageError(QStringLiteral("--end needs --start"));
    // Without a password option there is no prompt, and protection.password keeps its default
    // value.
    if (passwordSource.file || passwordSource.fromStdin)
        protection.password = readPassword(passwordSource);

    const auto readInput = [](const QString& file) {
        // The message file is refused beyond kMaxCapsuleBytes, with the error key
        // capsule_too_large.
        return codec::readWholeFile(file, capsule::kMaxCapsuleBytes, QStringLiteral("capsule_too_large"));
    };
    const QByteArray messageBytes = readInput(*messageFile);
    QString message;
    QList<CapsuleAttachment> attachments;
    // Attachments are read only when the capsule is built, straight into it.
    for (const QString& path : attach)
        attachments.append(CapsuleAttachment::fromFile(QFileInfo(path).fileName(), path));
    message = QString::fromUtf8(messageBytes);

    Capsules capsules;
    if (outDir)
        capsules.service->setOutputDirectory([dir = *outDir] { return dir; });
    const CapsuleRecord record = capsules.service->createCapsule(attachments, *title, message, protection, QString(),
                                                                 timer, CapsuleVisualIdentity{});
    // Prints the path of the capsule file that was written.
    out() << record.filePath << '\n';
    return ExitOk;
}

// The name an attachment is saved under: its last path part with the
// characters files may not hold replaced, the default name when empty.
std::pair<QString, QString> savedName(const QString& name)
{
    QString cleaned = name.trimmed();
    // lastIndexOf gives -1 when a separator is missing, so max(...) + 1 is 0 and the whole name is
    // kept. For example, "dir\\re:port.txt" becomes "re:port.txt", and the loop below turns it
    // into "re_port.txt".
    cleaned = cleaned.mid(std::max(cleaned.lastIndexOf(u'/'), cleaned.lastIndexOf(u'\\')) + 1);
    for (QChar& c : cleaned)
        if (QStringLiteral("<>:/\\|?*\"").contains(c))
            c = u'_';
    cleaned = codec::safeFileName(cleaned, L::get(QStringLiteral("capsule_attachment_default_name")));
    const QString extension = codec::safeExtensionOf(cleaned);
    // The stem is what is left after chopping the extension's length off the end. If nothing is
    // left, the localized default name is used.
    QString stem = extension.isEmpty() ? cleaned : cleaned.chopped(extension.size());
    if (stem.isEmpty())
        stem = L::get(QStringLiteral("capsule_attachment_default_name"));
    // Room for "_n" and the extension within 255 bytes.
    while (stem.toUtf8().size() > capsule::kMaxNameUtf8Bytes)
        stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    return {stem, extension};
}

int open(QStringList args)
{
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const bool digestOnly = takeFlag(args, QStringLiteral("--digest"));
    CapsuleOpenInputs inputs;
    inputs.imagePaths = takeOptionAll(args, QStringLiteral("--image"));
    if (const auto position = takeOption(args, QStringLiteral("--position")))
        inputs.location = parsePoint(*position, QStringLiteral("--position"));
    const PasswordSource passwordSource = takePasswordOptions(args);
    const QString path = takeSinglePath(args, "capsule file");
    // Digest mode writes nothing, so a target folder makes no sense with it.
    if (outDir && digestOnly)
        throw UsageError(QStringLiteral("--out-dir and --digest exclude each other"));
    if (passwordSource.file || passwordSource.fromStdin)
        inputs.password = readPassword(passwordSource);

    Capsules capsules;
    CapsuleOpenResult result = capsules.service->openCapsule(CapsuleDirection::inbox, path, inputs);
    const bool allowSave = result.attachmentsAccess == CapsuleAttachmentAccess::allowSave;
    // The guard wipes every attachment's bytes on any exit after this point, including an
    // exception while writing.
    const auto wipeAll = qScopeGuard([&] {
        for (CapsuleAttachment& a : result.attachments)
            crypto::wipe(a.bytes);
    });
    if (digestOnly) {
        const QByteArray message = result.message.toUtf8();
        // The message is printed first, always as exportable. Then each attachment is printed
        // under its cleaned name, exportable only when the capsule allows saving.
        printDigest(crypto::sha256(message), message.size(), QString(), QStringLiteral("message"), false, true);
        for (const CapsuleAttachment& a : result.attachments) {
            const auto [stem, extension] = savedName(a.name);
            printDigest(crypto::sha256(a.bytes), a.bytes.size(), extension, stem, false, allowSave);
        }
        return ExitOk;
    }
    // An in-app-only capsule with attachments is refused before anything is written. Without
    // attachments, its message is still saved.
    if (!allowSave && !result.attachments.isEmpty())
        throw LocalizedError::refused(QStringLiteral("cli_capsule_in_app_only"));
    const QString directory = outDir ? *outDir : capsules.storage.getDownloadsDirectory();
    ensureDirectory(directory);
    const auto save = [&](const QByteArray& bytes, const QString& stem, const QString& extension) {
        AtomicFileWriter writer(directory, FileAccess::Private);
        // If a write fails, the partial temporary file is wiped with random data before it is
        // discarded.
        writer.setWipeOnDiscard(capsules.random);
        writer.write(bytes);
        // Prints the path that commitToFreeName returns for each saved file.
        out() << writer.commitToFreeName(stem, extension) << '\n';
    };
    // The message is always saved under the stem "message" with ".txt", before any attachment.
    save(result.message.toUtf8(), QStringLiteral("message"), QStringLiteral(".txt"));
    for (const CapsuleAttachment& a : result.attachments) {
        const auto [stem, extension] = savedName(a.name);
        save(a.bytes, stem, extension);
    }
    return ExitOk;
}

QString localIso(const std::optional<codec::IsoTime>& time)
{
    // An absent time gives an empty string; describeHeader turns that case into JSON null instead.
    return time ? time->toLocal().toIsoString() : QString();
}

codec::Json describeHeader(const CapsulePublicInfo& h)
{
    codec::Json j = codec::Json::object();
    const auto timeOrNull = [](const std::optional<codec::IsoTime>& t) {
        return t ? codec::Json(codec::toUtf8(localIso(t))) : codec::Json(nullptr);
    };
    // Every optional field becomes JSON null when absent, so each header yields the same set of
    // keys.
    const auto numberOrNull = [](const std::optional<double>& v) { return v ? codec::Json(*v) : codec::Json(nullptr); };
    j["createdAt"] = timeOrNull(h.createdAt);
    j["title"] = h.title ? codec::Json(codec::toUtf8(*h.title)) : codec::Json(nullptr);
    j["showUnlockTimer"] = h.showUnlockTimer;
    j["notBefore"] = timeOrNull(h.notBefore);
    j["notAfter"] = timeOrNull(h.notAfter);
    j["mode"] = codec::toUtf8(decryptionModeName(h.mode));
    j["hasPassword"] = h.hasPassword;
    j["hasTime"] = h.hasTime;
    j["hasGeo"] = h.hasGeo;
    j["hasImage"] = h.hasImage;
    j["targetLatitude"] = numberOrNull(h.targetLatitude);
    j["targetLongitude"] = numberOrNull(h.targetLongitude);
    j["radiusMeters"] = numberOrNull(h.radiusMeters);
    return j;
}

std::optional<CapsulePublicInfo> publicInfo(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        codec::throwReadFailed(path, in.errorString());
    // At most kPublicHeaderReadLimit bytes are read. Truncating to the count actually read gives a
    // shorter buffer for a short file, so no uninitialised bytes reach the parser.
    QByteArray head(capsule::kPublicHeaderReadLimit, Qt::Uninitialized);
    head.truncate(codec::readUpTo(in, head.data(), head.size()));
    // An empty optional means the bytes were not a capsule header, which info and inspect report
    // as damaged.
    auto header = CapsuleFileCodec::readPublicHeader(head);
    return header;
}

int info(QStringList args)
{
    const QString path = takeSinglePath(args, "capsule file");
    const auto header = publicInfo(path);
    if (!header)
        throw LocalizedError::damaged(QStringLiteral("invalid_capsule_format"));
    out() << QString::fromStdString(codec::dumpCompact(describeHeader(*header))) << '\n';
    return ExitOk;
}

codec::Json describeRecord(const CapsuleRecord& r)
{
    codec::Json j = codec::Json::object();
    // Times here are the record's millisecond numbers, unlike the ISO strings of describeHeader.
    const auto msOrNull = [](const std::optional<qint64>& v) { return v ? codec::Json(*v) : codec::Json(nullptr); };
    const auto textOrNull = [](const std::optional<QString>& v) {
        return v ? codec::Json(codec::toUtf8(*v)) : codec::Json(nullptr);
    };
    j["id"] = codec::toUtf8(r.id);
    j["direction"] = codec::toUtf8(capsuleDirectionName(r.direction));
    j["createdAt"] = r.createdAtMs;
    j["openedAt"] = msOrNull(r.openedAtMs);
    j["showUnlockTimer"] = r.showUnlockTimer;
    j["unlockAt"] = msOrNull(r.unlockAtMs);
    j["attachmentsCount"] = r.attachmentsCount;
    j["sizeBytes"] = r.sizeBytes;
    j["filePath"] = codec::toUtf8(r.filePath);
    j["snippet"] = textOrNull(r.snippet);
    j["policyMask"] = r.policyMask;
    j["policyOp"] = r.policyOp;
    j["isManagedFile"] = r.isManagedFile;
    j["visualType"] = codec::toUtf8(capsuleVisualTypeName(r.visualType));
    j["visualLabel"] = textOrNull(r.visualLabel);
    j["visualEmoji"] = textOrNull(r.visualEmoji);
    return j;
}

int list(QStringList args)
{
    const bool sent = takeFlag(args, QStringLiteral("--sent"));
    const bool received = takeFlag(args, QStringLiteral("--received"));
    rejectUnknownOptions(args);
    // Giving both filters is a usage error. With neither, every record in both directions is
    // listed.
    if (!args.isEmpty() || (sent && received))
        throw UsageError(QStringLiteral("list takes --sent or --received"));
    Capsules capsules;
    const QList<CapsuleRecord> records = sent       ? capsules.repository.list(CapsuleDirection::outbox)
                                         : received ? capsules.repository.list(CapsuleDirection::inbox)
                                                    : capsules.repository.listAll();
    for (const CapsuleRecord& r : records)
        out() << QString::fromStdString(codec::dumpCompact(describeRecord(r))) << '\n';
    return ExitOk;
}

int remove(QStringList args)
{
    const bool files = takeFlag(args, QStringLiteral("--files"));
    rejectUnknownOptions(args);
    if (args.isEmpty())
        throw UsageError(QStringLiteral("delete needs at least one id"));
    Capsules capsules;
    QList<CapsuleRecord> chosen;
    // The loop walks the records, not the ids. An id that matches no record is skipped without
    // error, and an id given twice still selects its record once.
    for (const CapsuleRecord& r : capsules.repository.listAll())
        if (args.contains(r.id))
            chosen.append(r);
    const CapsuleCleanupStats stats = capsules.service->deleteCapsules(chosen, files);
    codec::Json j = codec::Json::object();
    // Prints how many records and files deleteCapsules reports, which may be fewer than the ids
    // given.
    j["records"] = stats.records;
    j["files"] = stats.files;
    out() << QString::fromStdString(codec::dumpCompact(j)) << '\n';
    return ExitOk;
}

const CliRegistration kCapsule(QStringLiteral("capsule"), [](CliContext& ctx) {
    // The verb "delete" is served by remove.
    return dispatchVerb("capsule", ctx.args,
                        {{"create", create}, {"open", open}, {"info", info}, {"list", list}, {"delete", remove}});
});

// Registers the capsule format with inspect. It reuses the public-header parse of info and places
// the result under "header".
const InspectRegistration kCapsuleKind{InspectKind{
    formats::FileFormat::capsule, [](const QString& path) {
        const auto header = publicInfo(path);
        if (!header)
            throw LocalizedError::damaged(QStringLiteral("invalid_capsule_format"));
        codec::Json out = codec::Json::object();
        out["header"] = describeHeader(*header);
        return out;
    }}};

} // namespace
} // namespace quillora::cli
