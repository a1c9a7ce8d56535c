// Black-box checks of `quillora-cli simple`: damaged containers give each
// reader's own key and the tool's exit code, and never leave a file behind.

#include "SimpleTestKit.h"

#include "core/crypto/Primitives.h"
#include "core/text/LocalizedError.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "support/CliRunner.h"
#include "support/Fakes.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// A non-ASCII password, so any mismatch in how the tool reads UTF-8 from a file or stdin shows up
// as a decryption failure.
const QString kPassword = QString::fromUtf8("пароль1A!");

using Mutation = std::function<QByteArray(const ContainerParts&)>;

} // namespace

// Registering Mutation lets QTest::addColumn and QFETCH carry one function per data row.
Q_DECLARE_METATYPE(Mutation)

class TestSimpleCli : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Declared before _aes, so it is constructed first and exists when _aes is built over it.
    SeededRandom _random{5};
    AESService _aes{_random};
    // Single-box container: 5000 bytes encrypted in one piece, with no chunkSize.
    ContainerParts _small;
    // Streamed container: 3 * 65536 + 100 bytes in 65536-byte chunks, so three full chunks and a
    // 100-byte last one.
    ContainerParts _streamed;
    QString _passwordFile;

private slots:
    void initTestCase()
    {
        // Fails the whole run at once when QUILLORA_CLI is unset.
        QVERIFY(!qEnvironmentVariable("QUILLORA_CLI").isEmpty());
        _small = makeContainer(_aes, kPassword, patternBytes(5000), QStringLiteral(".pdf"));
        _streamed = makeContainer(_aes, kPassword, patternBytes(3 * 65536 + 100), QStringLiteral(".bin"), 65536);
        _passwordFile = _dir.filePath(QStringLiteral("pw"));
        // The file ends in CRLF, so the tool has to drop the line break before using the password.
        writeFile(_passwordFile, kPassword.toUtf8() + "\r\n");
    }

    // Each row damages one of the two containers and expects a key from each pair of readers, plus
    // the exit code of decrypt.
    void tamper_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<QString>("toFile");   // decryptFileSimple and `decrypt`
        QTest::addColumn<QString>("toData");   // decryptFileSimpleToData and `decrypt --digest`
        QTest::addColumn<QString>("metadata"); // readMetadata and `info`; empty: it reads
        QTest::addColumn<int>("exitCode");

        // Authentication failures share this key and exit code 2; every other row here damages
        // structure or format and expects exit code 3.
        const QString aes = QStringLiteral("svc_aes_data_decryption_failed");
        // flipAt flips one bit at a body offset and keeps every length, so only the check on the
        // encrypted content can notice.
        auto flipAt = [](qint64 bodyOffset) {
            return Mutation([=](const ContainerParts& p) {
                ContainerParts q = p;
                q.body[bodyOffset] = char(q.body[bodyOffset] ^ 0x10);
                return q.bytes();
            });
        };
        // One streamed chunk's encrypted length is 65536 plaintext bytes plus 28; the 100-byte
        // last chunk is then 128 bytes, exactly what the drop-last-chunk row chops off.
        const qint64 box = 65536 + 28;
        // Rows whose tag contains "single box" damage _small; tamper picks the container by
        // looking for that text in the tag.
        QTest::newRow("flip nonce (single box)") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.body[3] = char(q.body[3] ^ 1); return q.bytes(); })
            << aes << aes << QString() << 2;
        QTest::newRow("flip MAC (single box)") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.body[20] = char(q.body[20] ^ 1); return q.bytes(); })
            << aes << aes << QString() << 2;
        // Offset 100 lies inside the first chunk.
        QTest::newRow("flip first chunk") << flipAt(100) << aes << aes << QString() << 2;
        // box + 5000 lands 5000 bytes into the second chunk.
        QTest::newRow("flip middle chunk") << flipAt(box + 5000) << aes << aes << QString() << 2;
        // 3 * box + 40 lands 40 bytes into the fourth and last chunk, which is 128 bytes long.
        QTest::newRow("flip last chunk") << flipAt(3 * box + 40) << aes << aes << QString() << 2;
        // Removing the whole last chunk is reported with the data-length keys, not a chunk key.
        QTest::newRow("drop last chunk") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.body.chop(128); return q.bytes(); })
            << "svc_feat_simple_invalid_encrypted_data_too_short" << "svc_feat_simple_corrupted_data_insufficient"
            << QString() << 3;
        // Chopping 110 leaves 18 of the last chunk's 128 bytes, under the 28 a chunk needs, so the
        // chunk-length keys are expected.
        QTest::newRow("cut into last chunk header") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.body.chop(110); return q.bytes(); })
            << "svc_feat_simple_invalid_chunk_too_short" << "svc_feat_simple_corrupted_invalid_chunk"
            << QString() << 3;
        // readMetadata ignores the salt, as the broken-salt row shows, so with the lines swapped
        // it fails parsing the salt text as JSON while the decryptors fail on base64.
        QTest::newRow("swap salt and metadata lines") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; std::swap(q.saltLine, q.metadataLine); return q.bytes(); })
            << "svc_codec_base64_invalid" << "svc_codec_base64_invalid" << "svc_codec_json_invalid" << 3;
        QTest::newRow("broken salt") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.saltLine[5] = '!'; return q.bytes(); })
            << "svc_codec_base64_invalid" << "svc_codec_base64_invalid" << QString() << 3;
        QTest::newRow("broken JSON line") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.metadataLine.chop(1); return q.bytes(); })
            << "svc_codec_json_invalid" << "svc_codec_json_invalid" << "svc_codec_json_invalid" << 3;
        // Valid JSON that is an array rather than an object gets its own key from all three
        // readers.
        QTest::newRow("JSON line not an object") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.metadataLine = "[\".pdf\"]"; return q.bytes(); })
            << "svc_codec_json_not_object" << "svc_codec_json_not_object" << "svc_codec_json_not_object" << 3;
        // With no line feed at all even readMetadata fails, on the header.
        QTest::newRow("no line feed") << Mutation([](const ContainerParts&) { return QByteArray("SIMPLE_V2 and nothing else"); })
            << "svc_feat_simple_invalid_format_header_missing" << "svc_feat_simple_corrupted_header_missing"
            << "svc_feat_simple_corrupted_header_missing" << 3;
        // The older magic gets its own key only from the file decryptor; the other two report a
        // plain invalid format.
        QTest::newRow("older SIMPLE magic") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.magicLine = "SIMPLE"; return q.bytes(); })
            << "svc_feat_simple_legacy_simple_unsupported" << "svc_feat_simple_invalid_file_format"
            << "svc_feat_simple_invalid_file_format" << 3;
        QTest::newRow("other magic") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.magicLine = "SIMPLE_V3"; return q.bytes(); })
            << "svc_feat_simple_unsupported_format" << "svc_feat_simple_invalid_file_format"
            << "svc_feat_simple_invalid_file_format" << 3;
        // Ends right after the salt, with neither its line feed nor a metadata line.
        QTest::newRow("no line feed after salt") << Mutation([](const ContainerParts& p) {
            return p.magicLine + '\n' + p.saltLine; })
            << "svc_feat_simple_invalid_second_line_salt_missing" << "svc_feat_simple_corrupted_metadata_missing"
            << "svc_feat_simple_corrupted_metadata_missing" << 3;
        QTest::newRow("no line feed after metadata") << Mutation([](const ContainerParts& p) {
            return p.magicLine + '\n' + p.saltLine + '\n' + p.metadataLine; })
            << "svc_feat_simple_invalid_metadata_line_missing" << "svc_feat_simple_corrupted_metadata_missing"
            << "svc_feat_simple_corrupted_metadata_missing" << 3;
        // 27 bytes is below the 28 a body needs at minimum.
        QTest::newRow("body under 28 bytes") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.body.truncate(27); return q.bytes(); })
            << "svc_feat_simple_invalid_encrypted_data_too_short" << "svc_feat_simple_corrupted_data_insufficient"
            << QString() << 3;
        // The removed text is chunkSize as the compact dump writes it, leading comma included, so
        // the rest stays valid JSON and readMetadata still succeeds.
        QTest::newRow("chunkSize removed") << Mutation([](const ContainerParts& p) {
            ContainerParts q = p; q.metadataLine.replace(",\"chunkSize\":65536", ""); return q.bytes(); })
            << "svc_feat_simple_invalid_metadata_chunk_size" << "svc_feat_simple_corrupted_chunk_size" << QString() << 3;
    }
    void tamper()
    {
        QFETCH(Mutation, mutate);
        QFETCH(QString, toFile);
        QFETCH(QString, toData);
        QFETCH(QString, metadata);
        QFETCH(int, exitCode);
        const bool single = QByteArray(QTest::currentDataTag()).contains("single box");
        const QString container = _dir.filePath(QStringLiteral("damaged.simple"));
        // mutate works on a copy of the parts, so damage never builds up from one row to the next.
        writeFile(container, mutate(single ? _small : _streamed));
        const QString out = _dir.filePath(QStringLiteral("out"));
        // The output folder is removed first, so the final check sees only what this row left.
        QDir(out).removeRecursively();

        // The in-process readers run on the same file first, so the CLI keys below can be compared
        // with the library's own.
        SimpleDecryptionLogic reader(_random, out);
        QCOMPARE(errorKey([&] { reader.decryptFileSimple(container, kPassword); }), toFile);
        QCOMPARE(errorKey([&] { reader.decryptFileSimpleToData(container, kPassword); }), toData);
        QCOMPARE(errorKey([&] { reader.readMetadata(container); }), metadata);

        // decrypt must report the file decryptor's key and the row's exit code, and print nothing
        // on stdout.
        const CliResult toFileRun = runCli({"simple", "decrypt", container, "--out-dir", out, "--password-file", _passwordFile});
        QCOMPARE(toFileRun.exitCode, exitCode);
        QCOMPARE(toFileRun.key, toFile);
        QVERIFY(toFileRun.out.isEmpty());
        // --digest reports the in-memory decryptor's key.
        const CliResult digestRun = runCli({"simple", "decrypt", container, "--digest", "--password-file", _passwordFile});
        QCOMPARE(digestRun.exitCode, exitCode);
        QCOMPARE(digestRun.key, toData);
        const CliResult infoRun = runCli({"simple", "info", container});
        // info takes no password; it exits 0 when readMetadata succeeds and 3 otherwise.
        QCOMPARE(infoRun.exitCode, metadata.isEmpty() ? 0 : 3);
        // No output file may remain after a failed decrypt, not even a hidden temporary one.
        QCOMPARE(entries(out), QStringList());
    }

    void passwordSources()
    {
        const QString container = _dir.filePath(QStringLiteral("ok.simple"));
        writeFile(container, _small.bytes());
        // Expected digest: hex SHA-256 of the same 5000 pattern bytes that _small holds, built
        // with the same default seed.
        const QByteArray digest = crypto::sha256(patternBytes(5000)).toHex();

        // From a file whose line ends in CRLF, and from standard input.
        CliResult r = runCli({"simple", "decrypt", container, "--digest", "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains(digest));
        // Only the first line of stdin is the password; the rest is ignored, so the digest still
        // matches.
        r = runCli({"simple", "decrypt", container, "--digest", "--password-stdin"}, kPassword.toUtf8() + "\nrest\n");
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains(digest));
        // Wrong and empty passwords are refusals.
        r = runCli({"simple", "decrypt", container, "--digest", "--password-stdin"}, "nope\n");
        // A wrong password is an authentication failure: exit 2 with the decryption key.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("svc_aes_data_decryption_failed"));
        // A bare line feed is an empty password, refused with its own key.
        r = runCli({"simple", "decrypt", container, "--digest", "--password-stdin"}, "\n");
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("svc_feat_simple_password_empty"));
        // Never from an argument, and not both sources at once.
        QCOMPARE(runCli({"simple", "decrypt", container, "--password", "x"}).exitCode, 1);
        // Giving both password sources is a usage error, exit 1, like the --password option just
        // before it.
        QCOMPARE(runCli({"simple", "decrypt", container, "--password-stdin", "--password-file", _passwordFile}).exitCode, 1);
        r = runCli({"simple", "decrypt", container, "--password-file", _dir.filePath(QStringLiteral("missing"))});
        // An unreadable password file exits 3 with its own key.
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.key, QStringLiteral("cli_password_file_unreadable"));
        // An unknown subcommand is a usage error as well.
        QCOMPARE(runCli({"simple", "frobnicate"}).exitCode, 1);
        // A missing container exits 3, like a damaged one.
        QCOMPARE(runCli({"simple", "decrypt", _dir.filePath(QStringLiteral("missing.simple")), "--password-file",
                         _passwordFile}).exitCode, 3);
    }

    void encryptDecryptAndInAppOnly()
    {
        const QString source = _dir.filePath(QStringLiteral("note.md"));
        writeFile(source, "# hello\n");
        const QString out = _dir.filePath(QStringLiteral("containers"));
        const QString dec = _dir.filePath(QStringLiteral("decrypted"));
        CliResult r = runCli({"simple", "encrypt", source, "--out-dir", out, "--password-file", _passwordFile,
                              "--in-app-only", "--secure", "--instruction", QString::fromUtf8("Прочти 😀")});
        // On success, encrypt prints only the new container's path on stdout.
        QCOMPARE(r.exitCode, 0);
        const QString container = QString::fromUtf8(r.out);
        // The new container sits inside --out-dir, under the capsule file-name prefix.
        QVERIFY(container.startsWith(out + QStringLiteral("/Quillora_Capsule_")));

        r = runCli({"simple", "info", container});
        QCOMPARE(r.exitCode, 0);
        // info prints the metadata as a JSON object, which has to record the command-line flags
        // and the instruction with its emoji intact.
        const codec::Json meta = codec::parseJsonObject(r.out.toStdString());
        QCOMPARE(meta["attachmentsAccess"].get<std::string>(), std::string("inAppOnly"));
        QCOMPARE(meta["secureDecryption"].get<bool>(), true);
        QCOMPARE(QString::fromStdString(meta["recipientInstruction"].get<std::string>()), QString::fromUtf8("Прочти 😀"));

        // Viewing only: nothing is written, but the digest still works.
        r = runCli({"simple", "decrypt", container, "--out-dir", dec, "--password-file", _passwordFile});
        // An in-app-only container refuses decryption to a file, with exit 2.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("cli_simple_in_app_only"));
        // The output folder must be absent or empty afterwards.
        QVERIFY(!QDir(dec).exists() || entries(dec).isEmpty());
        // --digest writes no file, so it still works here and reports hash, size, extension and
        // allowExport false.
        r = runCli({"simple", "decrypt", container, "--digest", "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        const codec::Json digest = codec::parseJsonObject(r.out.toStdString());
        QCOMPARE(QByteArray::fromStdString(digest["sha256"].get<std::string>()), crypto::sha256("# hello\n").toHex());
        // "# hello\n" is 8 bytes: seven characters and the line feed.
        QCOMPARE(digest["size"].get<int>(), 8);
        QCOMPARE(digest["extension"].get<std::string>(), std::string(".md"));
        QCOMPARE(digest["allowExport"].get<bool>(), false);

        // Without --in-app-only, the same source encrypts to a container that does decrypt to
        // disk.
        r = runCli({"simple", "encrypt", source, "--out-dir", out, "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        r = runCli({"simple", "decrypt", QString::fromUtf8(r.out), "--out-dir", dec, "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        // decrypt prints the restored file's path, which keeps the .md extension the container
        // recorded.
        QVERIFY(r.out.endsWith(".md"));
        QCOMPARE(readFile(QString::fromUtf8(r.out)), QByteArray("# hello\n"));
    }
};

// QTEST_GUILESS_MAIN runs these checks without a GUI application.
QTEST_GUILESS_MAIN(TestSimpleCli)
#include "tst_simple_cli.moc"
