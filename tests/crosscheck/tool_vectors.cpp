// Writers that the published test vectors need beyond the other subcommands:
// the simple container (either layout, from a seed) and the older
// password-only capsule, which nothing in the program writes any more.

#include "ToolRandom.h"
#include "ToolRegistry.h"

#include "core/codec/Base64.h"
#include "core/codec/CompactJson.h"
#include "core/crypto/AESService.h"
#include "features/capsule/CapsuleFileCodec.h"
#include "features/simple/SimpleEncryptionLogic.h"
#include "support/Fakes.h"

#include <QFile>
#include <QFileInfo>

namespace quillora::crosscheck {
namespace {

// Adds the two vector writers that the other subcommands do not cover: the simple container and
// the older password-only capsule. Both take their randomness from --seed, so repeated runs give
// identical bytes for a fixed seed and input. simple-write drives SimpleEncryptionLogic with a
// fixed clock and can force the chunked layout. capsule-older-form builds the capsule byte by
// byte: a key derived from the password and a fresh salt seals a framed JSON payload behind a
// header line. Option problems and a failed write end in a usage error.
QString passwordFromFile(QStringList& args)
{
    // --password-file is required here, and only its first line is used, so a trailing newline is
    // dropped.
    return QString::fromUtf8(readInput(requiredOption(args, QStringLiteral("--password-file")))).section(u'\n', 0, 0);
}

const ToolRegistration simpleWrite(
    QStringLiteral("simple-write"),
    QStringLiteral("simple-write SOURCE --out-dir DIR --password-file F [--streaming] [--in-app-only] [--secure]\n"
                   "             [--instruction T] [--now-ms MS] [--seed N]  (prints the container's path)"),
    [](QStringList& args) {
        ToolRandom random;
        random.takeSeed(args);
        test::FakeClock clock;
        if (const auto now = takeOption(args, QStringLiteral("--now-ms")))
            clock.setMicros(now->toLongLong() * 1000);
        const QString outDir = requiredOption(args, QStringLiteral("--out-dir"));
        const QString password = passwordFromFile(args);
        // The chunked layout is the writer's own choice from 10 MiB on; asked
        // for here so a small file shows it.
        const bool streaming = takeFlag(args, QStringLiteral("--streaming"));
        const bool allowSave = !takeFlag(args, QStringLiteral("--in-app-only"));
        const bool secure = takeFlag(args, QStringLiteral("--secure"));
        const QString instruction = takeOption(args, QStringLiteral("--instruction")).value_or(QString());
        if (args.size() != 1)
            throw ToolUsageError(QStringLiteral("expected one source file"));
        SimpleEncryptionLogic logic(random, clock, outDir);
        if (streaming)
            logic.setStreamingThreshold(0);
        // The empty braces leave the writer's extra argument at its default.
        writeLine(logic.encryptFileSimple(args.first(), password, {}, allowSave, secure, instruction));
        return 0;
    });

// Writes the low bytes of value, most significant first: bigEndian(0x01020304, 4) gives 01 02 03
// 04, and with bytes 2 only 03 04 are kept.
QByteArray bigEndian(quint32 value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

const ToolRegistration olderCapsule(
    QStringLiteral("capsule-older-form"),
    QStringLiteral("capsule-older-form --out FILE --password-file F --message-file M [--seed N]\n"
                   "             (the password-only capsule of older versions: a salt in the header, no envelopes)"),
    [](QStringList& args) {
        ToolRandom random;
        random.takeSeed(args);
        const QString out = requiredOption(args, QStringLiteral("--out"));
        const QString password = passwordFromFile(args);
        const QByteArray message = readInput(requiredOption(args, QStringLiteral("--message-file")));
        if (!args.isEmpty())
            throw ToolUsageError(QStringLiteral("unexpected ") + args.first());
        AESService aes(random);
        // Drawn from the seeded source, so the salt and therefore the key repeat for a given seed.
        const QByteArray salt = aes._generateSecureSalt();
        const QByteArray key = aes.deriveKeyFromPassword(password, salt);
        codec::Json payload = codec::Json::object();
        payload["id"] = "older";
        payload["title"] = "Older form";
        // A fixed creation time keeps the payload, and so the ciphertext, the same on every run
        // with the same seed.
        payload["createdAt"] = "2020-01-01T00:00:00.000Z";
        payload["message"] = codec::toUtf8(QString::fromUtf8(message));
        payload["attachments"] = codec::Json::array();
        const QByteArray json = QByteArray::fromStdString(codec::dumpCompact(payload));
        // The sealed plaintext is the payload magic, the JSON length as four big-endian bytes, the
        // JSON itself and two trailing zero bytes.
        const SecretBox box = aes.encrypt(QByteArray(capsule::kPayloadMagic) + bigEndian(quint32(json.size()), 4)
                                              + json + bigEndian(0, 2),
                                          key);
        // The file is the capsule magic, a space, a one-line JSON header holding the base64 salt,
        // a newline, then nonce, MAC and ciphertext with no separators.
        const QByteArray file = QByteArray(capsule::kMagic) + " {\"salt\":\"" + codec::base64Encode(salt).toLatin1()
            + "\"}\n" + box.nonce + box.mac + box.cipherText;
        QFile f(out);
        // A short write counts as a failure, the same as being unable to open the file.
        if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
            throw ToolUsageError(QStringLiteral("cannot write ") + out);
        return 0;
    });

} // namespace
} // namespace quillora::crosscheck
