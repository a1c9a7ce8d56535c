// Crosscheck subcommands of the cryptographic core. Keys, salts and seeds are
// hex options; bulk data comes on standard input and goes to standard output.

#include "ToolRegistry.h"

#include "core/codec/CompactJson.h"
#include "core/compression/CompressionService.h"
#include "core/crypto/AESService.h"
#include "core/crypto/HardwareSecurityService.h"
#include "core/crypto/MilitaryAESService.h"
#include "core/crypto/MilitarySignatureService.h"
#include "core/integrity/IntegrityVerificationService.h"
#include "core/integrity/MetadataProtectionService.h"
#include "core/platform/Clock.h"
#include "support/FakeMachineInfo.h"

namespace quillora::crosscheck {
namespace {

// Runs the program's cryptographic, integrity and compression services one call per subcommand, so
// results can be compared against an independent implementation. Each handler first takes its
// options: keys as strict hex, paths as plain text, and machine identity parts as optional text.
// It then calls noArgsLeft so that a misspelt or extra argument fails instead of being ignored.
// Binary results go raw to standard output, while keys and fingerprints are printed as lowercase
// hex lines and records as compact JSON. Handlers that need randomness or time use the real system
// sources, so outputs such as nonces and timestamps differ between runs.
void noArgsLeft(const QStringList& args)
{
    if (!args.isEmpty())
        throw ToolUsageError(QStringLiteral("unexpected ") + args.first());
}

// Starts from the program's own password parameters and replaces only the fields given; a
// non-numeric value becomes 0 through toUInt.
crypto::Argon2Params argon2Options(QStringList& args)
{
    crypto::Argon2Params p = PasswordHasher::passwordParams();
    if (auto t = takeOption(args, QStringLiteral("--iterations")))
        p.iterations = t->toUInt();
    if (auto m = takeOption(args, QStringLiteral("--memory-kib")))
        p.memoryKiB = m->toUInt();
    if (auto th = takeOption(args, QStringLiteral("--threads")))
        p.threads = th->toUInt();
    return p;
}

// Each identity part that is not given stays empty, which lets a test drop individual parts
// between sealing and opening.
test::FakeMachineInfo machineFromOptions(QStringList& args)
{
    test::FakeMachineInfo m;
    m.cpu = takeOption(args, QStringLiteral("--cpu"));
    m.machine = takeOption(args, QStringLiteral("--mb"));
    m.volume = takeOption(args, QStringLiteral("--vol"));
    m.mac = takeOption(args, QStringLiteral("--mac"));
    return m;
}

QString hexText(const QByteArray& bytes)
{
    // QByteArray::toHex produces lowercase digits, so all hex printed by these subcommands is
    // lowercase.
    return QString::fromLatin1(bytes.toHex());
}

const ToolRegistration derive(
    QStringLiteral("crypto-derive"),
    QStringLiteral("crypto-derive --password-utf8 HEX --salt HEX [--iterations N --memory-kib N --threads N]"),
    [](QStringList& args) {
        // The password arrives as hex of its UTF-8 bytes so that any characters, including spaces
        // and newlines, pass through the command line unchanged.
        const QString password = QString::fromUtf8(hexOption(args, QStringLiteral("--password-utf8")));
        const QByteArray salt = hexOption(args, QStringLiteral("--salt"));
        const crypto::Argon2Params params = argon2Options(args);
        noArgsLeft(args);
        SystemRandom random;
        writeLine(hexText(AESService(random, params).deriveKeyFromPassword(password, salt)));
        return 0;
    });

const ToolRegistration seal(QStringLiteral("crypto-seal"),
                            QStringLiteral("crypto-seal --key HEX < plain > nonce|mac|ciphertext"),
                            [](QStringList& args) {
                                const QByteArray key = hexOption(args, QStringLiteral("--key"));
                                noArgsLeft(args);
                                SystemRandom random;
                                // Output layout, per the usage text: nonce, then MAC, then
                                // ciphertext, with no separators.
                                writeStdout(AESService(random).encryptToFlat(readAllStdin(), key));
                                return 0;
                            });

const ToolRegistration open(QStringLiteral("crypto-open"),
                            QStringLiteral("crypto-open --key HEX < nonce|mac|ciphertext > plain"),
                            [](QStringList& args) {
                                const QByteArray key = hexOption(args, QStringLiteral("--key"));
                                noArgsLeft(args);
                                SystemRandom random;
                                writeStdout(AESService(random).decryptFlat(readAllStdin(), key));
                                return 0;
                            });

const ToolRegistration cascadeSeal(QStringLiteral("crypto-cascade-seal"),
                                   QStringLiteral("crypto-cascade-seal --key HEX < plain > cascade"),
                                   [](QStringList& args) {
                                       const QByteArray key = hexOption(args, QStringLiteral("--key"));
                                       noArgsLeft(args);
                                       SystemRandom random;
                                       // Same key and input as crypto-seal but through the cascade
                                       // service, whose output is opened only by
                                       // crypto-cascade-open.
                                       writeStdout(MilitaryAESService(random).encryptCascade(readAllStdin(), key));
                                       return 0;
                                   });

const ToolRegistration cascadeOpen(QStringLiteral("crypto-cascade-open"),
                                   QStringLiteral("crypto-cascade-open --key HEX < cascade > plain"),
                                   [](QStringList& args) {
                                       const QByteArray key = hexOption(args, QStringLiteral("--key"));
                                       noArgsLeft(args);
                                       SystemRandom random;
                                       writeStdout(MilitaryAESService(random).decryptCascade(readAllStdin(), key));
                                       return 0;
                                   });

// Signs standard input with a fresh pair; prints the record as JSON.
const ToolRegistration sign(
    QStringLiteral("crypto-sign"), QStringLiteral("crypto-sign < content > record.json"), [](QStringList& args) {
        noArgsLeft(args);
        SystemRandom random;
        SystemClock clock;
        MilitarySignatureService service(random, clock);
        // A fresh key pair on every run, so the record verifies only against its own embedded
        // public key.
        const MilitaryKeyPair pair = service.generateMilitaryKeyPair();
        const MilitarySignature s = service.signMilitaryContent(readAllStdin(), pair);
        codec::Json j = codec::Json::object();
        j["digitalSignature"] = codec::toUtf8(crypto::base64(s.signature));
        j["signatureVersion"] = codec::toUtf8(s.version);
        j["militaryPublicKey"] = codec::toUtf8(crypto::base64(s.publicKey));
        j["militaryId"] = codec::toUtf8(s.signerId);
        j["signatureAlgorithm"] = codec::toUtf8(s.algorithm);
        j["publicKeyFingerprint"] = codec::toUtf8(s.fingerprint);
        // Binary fields are base64 while the timestamp stays a JSON number, the same encoding
        // crypto-verify expects when it reads the record back.
        j["signatureContextHash"] = codec::toUtf8(crypto::base64(s.contextHash));
        j["signatureTimestamp"] = s.timestampMillis;
        writeLine(QString::fromStdString(codec::dumpCompact(j)));
        return 0;
    });

const ToolRegistration verify(
    QStringLiteral("crypto-verify"), QStringLiteral("crypto-verify --record FILE < content   (prints valid|invalid)"),
    [](QStringList& args) {
        const QByteArray recordText = readInput(requiredOption(args, QStringLiteral("--record")));
        noArgsLeft(args);
        const codec::Json j = codec::parseJsonObject(recordText.toStdString());
        const auto b64 = [&](const char* key) {
            // A missing or undecodable field becomes an empty byte array rather than an error, so
            // verification then reports invalid instead of the tool failing.
            return crypto::fromBase64(codec::optString(j, key).value_or(QString())).value_or(QByteArray());
        };
        MilitarySignature s;
        s.signature = b64("digitalSignature");
        s.publicKey = b64("militaryPublicKey");
        s.version = codec::optString(j, "signatureVersion").value_or(QString());
        s.signerId = codec::optString(j, "militaryId").value_or(QString());
        // Missing text fields fall back: algorithm to Ed25519, fingerprint to one computed from
        // the record's public key, and timestamp (below) to the current time.
        s.algorithm = codec::optString(j, "signatureAlgorithm").value_or(QStringLiteral("Ed25519"));
        s.fingerprint = codec::optString(j, "publicKeyFingerprint")
                            .value_or(MilitarySignatureService::calculateKeyFingerprint(s.publicKey));
        s.contextHash = b64("signatureContextHash");
        SystemRandom random;
        SystemClock clock;
        s.timestampMillis = codec::optInt(j, "signatureTimestamp").value_or(clock.nowMillis());
        // The only accepted key is the public key taken from the record itself, so this checks
        // that the signature matches its embedded key.
        const bool ok = MilitarySignatureService(random, clock)
                            .verifyMilitarySignature(readAllStdin(), s, {s.publicKey})
                            .isValid;
        writeLine(ok ? QStringLiteral("valid") : QStringLiteral("invalid"));
        return 0;
    });

const ToolRegistration fingerprint(QStringLiteral("crypto-fingerprint"),
                                   QStringLiteral("crypto-fingerprint --public-key HEX"), [](QStringList& args) {
                                       const QByteArray key = hexOption(args, QStringLiteral("--public-key"));
                                       noArgsLeft(args);
                                       writeLine(MilitarySignatureService::calculateKeyFingerprint(key));
                                       return 0;
                                   });

const ToolRegistration machineSeal(
    QStringLiteral("crypto-machine-seal"),
    QStringLiteral("crypto-machine-seal --key HEX [--cpu T --mb T --vol T --mac T]   (blob on stdout)"),
    [](QStringList& args) {
        const QByteArray key = hexOption(args, QStringLiteral("--key"));
        const test::FakeMachineInfo machine = machineFromOptions(args);
        noArgsLeft(args);
        SystemRandom random;
        SystemClock clock;
        MachineKeySealer sealer(machine, random, clock);
        // The same label is used by crypto-machine-open, and the two must agree for the blob to
        // open.
        const auto blob = sealer.seal(key, QStringLiteral("storage_master_key"));
        if (!blob)
            return 3;
        writeStdout(*blob);
        return 0;
    });

const ToolRegistration machineOpen(
    QStringLiteral("crypto-machine-open"),
    QStringLiteral("crypto-machine-open [--cpu T --mb T --vol T --mac T] < blob   (key hex, exit 3 if nothing)"),
    [](QStringList& args) {
        const test::FakeMachineInfo machine = machineFromOptions(args);
        noArgsLeft(args);
        SystemRandom random;
        SystemClock clock;
        MachineKeySealer sealer(machine, random, clock);
        // Opening with identity options that differ from those used when sealing is how a test
        // makes this return nothing, which gives exit 3.
        const auto key = sealer.open(readAllStdin(), QStringLiteral("storage_master_key"));
        if (!key)
            return 3;
        writeLine(hexText(*key));
        return 0;
    });

const ToolRegistration metadataKey(QStringLiteral("crypto-metadata-key"),
                                   QStringLiteral("crypto-metadata-key --content-key HEX"), [](QStringList& args) {
                                       const QByteArray key = hexOption(args, QStringLiteral("--content-key"));
                                       noArgsLeft(args);
                                       // Needs no randomness or clock, so the same content key
                                       // always prints the same metadata key.
                                       writeLine(hexText(MetadataProtectionService::deriveMetadataKey(key)));
                                       return 0;
                                   });

const ToolRegistration metadataSeal(
    QStringLiteral("crypto-metadata-seal"), QStringLiteral("crypto-metadata-seal --key HEX --path FILE   (record bytes)"),
    [](QStringList& args) {
        const QByteArray key = hexOption(args, QStringLiteral("--key"));
        const QString path = requiredOption(args, QStringLiteral("--path"));
        noArgsLeft(args);
        SystemRandom random;
        SystemClock clock;
        // The record's serialised bytes go out raw, and crypto-metadata-open reads exactly that
        // form back from standard input.
        writeStdout(MetadataProtectionService(random, clock).encryptFileMetadata(path, key).toBytes());
        return 0;
    });

const ToolRegistration metadataOpen(
    QStringLiteral("crypto-metadata-open"), QStringLiteral("crypto-metadata-open --key HEX < record   (JSON)"),
    [](QStringList& args) {
        const QByteArray key = hexOption(args, QStringLiteral("--key"));
        noArgsLeft(args);
        SystemRandom random;
        SystemClock clock;
        const FileMetadata m = MetadataProtectionService(random, clock)
                                   .decryptFileMetadata(EncryptedMetadata::fromBytes(readAllStdin()), key);
        writeLine(QString::fromStdString(codec::dumpCompact(m.toJson())));
        return 0;
    });

const ToolRegistration integrity(QStringLiteral("crypto-integrity"),
                                 QStringLiteral("crypto-integrity --path FILE   (record JSON)"), [](QStringList& args) {
                                     const QString path = requiredOption(args, QStringLiteral("--path"));
                                     noArgsLeft(args);
                                     SystemClock clock;
                                     writeLine(QString::fromStdString(codec::dumpCompact(
                                         IntegrityVerificationService::createFileIntegrity(path, clock).toJson())));
                                     return 0;
                                 });

const ToolRegistration integrityVerify(
    QStringLiteral("crypto-integrity-verify"),
    QStringLiteral("crypto-integrity-verify --path FILE --record FILE   (prints valid|invalid)"), [](QStringList& args) {
        const QString path = requiredOption(args, QStringLiteral("--path"));
        const QByteArray record = readInput(requiredOption(args, QStringLiteral("--record")));
        noArgsLeft(args);
        // The record file must hold a JSON object; its fields are checked against the file at
        // --path as it is now.
        const FileIntegrityData d = FileIntegrityData::fromJson(codec::parseJsonObject(record.toStdString()));
        writeLine(IntegrityVerificationService::verifyFileIntegrity(path, d).isValid ? QStringLiteral("valid")
                                                                                      : QStringLiteral("invalid"));
        return 0;
    });

const ToolRegistration compress(QStringLiteral("compress"),
                                QStringLiteral("compress --algorithm NAME [--level N] < data"), [](QStringList& args) {
                                    const QString algorithm = requiredOption(args, QStringLiteral("--algorithm"));
                                    // Level 6 unless --level is given; a non-numeric level becomes
                                    // 0 through toInt.
                                    const int level = takeOption(args, QStringLiteral("--level")).value_or("6").toInt();
                                    noArgsLeft(args);
                                    writeStdout(CompressionService::compressData(readAllStdin(), algorithm, level));
                                    return 0;
                                });

const ToolRegistration decompress(
    QStringLiteral("decompress"), QStringLiteral("decompress --algorithm NAME [--expected-size N] < data"),
    [](QStringList& args) {
        const QString algorithm = requiredOption(args, QStringLiteral("--algorithm"));
        // Expected size 0 when not given; the value is passed on unchanged to the decompressor.
        const qint64 expected = takeOption(args, QStringLiteral("--expected-size")).value_or("0").toLongLong();
        noArgsLeft(args);
        writeStdout(CompressionService::decompressData(readAllStdin(), algorithm, expected));
        return 0;
    });

const ToolRegistration echoHex(QStringLiteral("hex"), QStringLiteral("hex FILE|-   (prints the bytes as hex)"),
                               [](QStringList& args) {
                                   if (args.size() != 1)
                                       throw ToolUsageError(QStringLiteral("one input"));
                                   // A path of "-" prints standard input as hex.
                                   writeLine(hexText(readInput(args.first())));
                                   return 0;
                               });

} // namespace
} // namespace quillora::crosscheck
