// Crosscheck subcommand of the older header-line formats: the test writer
// that makes every fixture, so the Python reader can judge it.

#include "ToolRandom.h"
#include "ToolRegistry.h"

#include "core/platform/Random.h"
#include "support/LegacyTestWriter.h"

namespace quillora::crosscheck {
namespace {

namespace lw = test::legacy;

// Writes a container in one of the older header-line formats through the test-only writer, from
// plaintext on standard input, for the other side's reader to check. The format name has to be the
// first argument, because it is taken positionally before any option is removed. Options set the
// password (hex of its UTF-8 bytes), the extension, the chunk size for the streamed forms, the
// time for timeenc and the random seed. The chosen writer's output goes raw to standard output,
// and an unknown format name is a usage error.
const ToolRegistration legacyWrite(
    QStringLiteral("legacy-write"),
    QStringLiteral("legacy-write enc|enc-streamed|enc-streamed-salt-first|timeenc|geo --password-utf8 HEX --ext EXT\n"
                   "             [--chunk N] [--time MS] [--seed N] < plain > container"),
    [](QStringList& args) {
        if (args.isEmpty())
            throw ToolUsageError(QStringLiteral("which format?"));
        const QString kind = args.takeFirst();
        ToolRandom random;
        random.takeSeed(args);
        const QString password = QString::fromUtf8(hexOption(args, QStringLiteral("--password-utf8")));
        const QString ext = requiredOption(args, QStringLiteral("--ext"));
        // Chunk size 65536 unless --chunk is given; it is used only by the two streamed formats.
        const qint64 chunk = takeOption(args, QStringLiteral("--chunk")).value_or(QStringLiteral("65536")).toLongLong();
        // Without --time this stays empty, so the timeenc header carries just "TIME:".
        const QByteArray time = takeOption(args, QStringLiteral("--time")).value_or(QString()).toUtf8();
        if (!args.isEmpty())
            throw ToolUsageError(QStringLiteral("unexpected ") + args.first());
        const QByteArray plain = readAllStdin();
        // Built on the seeded random source, so one seed and the same input give the same
        // container.
        const AESService aes(random);
        if (kind == QLatin1String("enc"))
            writeStdout(lw::encOnePiece(aes, password, plain, ext));
        else if (kind == QLatin1String("enc-streamed"))
            writeStdout(lw::encStreamed(aes, password, plain, ext, chunk));
        else if (kind == QLatin1String("enc-streamed-salt-first"))
            writeStdout(lw::encStreamed(aes, password, plain, ext, chunk, lw::StreamHeader::SaltBeforeStreamed));
        else if (kind == QLatin1String("timeenc"))
            writeStdout(lw::timeenc(aes, ext, {"TIME:" + time}, plain, password));
        else if (kind == QLatin1String("geo"))
            writeStdout(lw::geoEncrypted(aes, ext, plain, password));
        else
            throw ToolUsageError(QStringLiteral("unknown format ") + kind);
        return 0;
    });

} // namespace
} // namespace quillora::crosscheck
