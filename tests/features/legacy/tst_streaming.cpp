// The streamed ".enc" reader: header rules, chunk walk, and that a failure
// leaves no output (and keeps a file of the same name untouched).

#include "features/simple/SimpleTestKit.h"
#include "support/Fakes.h"
#include "support/LegacyTestWriter.h"

#include "core/streaming/StreamingEncryptionService.h"
#include "core/streaming/WrappedError.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
namespace lw = quillora::test::legacy;

namespace {

const QString kPassword = QStringLiteral("Str0ng&Secret");

// The keys of an error and of everything it wraps, outermost first.
template <typename F>
QStringList errorKeys(F&& f)
{
    // The callable runs once and only a LocalizedError is caught, so any other exception still
    // fails the test. A call that throws nothing yields an empty list, which callers compare
    // against the expected keys.
    try {
        f();
    } catch (const LocalizedError& e) {
        QStringList keys;
        // errorChain yields the error itself first and then each error it wraps, so keys[0] is the
        // outermost key and keys[1] the one directly inside it.
        for (const LocalizedError* inner : errorChain(e))
            keys << inner->key();
        return keys;
    }
    return {};
}

// Scans the error's name/value pairs and returns the value of the first one called name. When none
// matches it returns a null QString, so callers can test the result with isEmpty.
QString param(const LocalizedError& e, const QString& name)
{
    for (const auto& [n, v] : e.params())
        if (n == name)
            return v;
    return QString();
}

} // namespace

using Mutation = std::function<QByteArray(const QByteArray& header, const QByteArray& chunks)>;
// Registering the type lets a lambda be stored in a QTest data column and fetched again in
// failures().
Q_DECLARE_METATYPE(Mutation)

class TestStreaming : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // A fixed seed makes the salts and nonces in the written files the same on every run.
    SeededRandom _random{11};
    // _aes writes the files through the legacy writer and _service reads them back. Both share the
    // random source and the cheap Argon2 settings, so a key derived on one side matches the other
    // and the derivation stays fast.
    AESService _aes{_random, cheapArgon2()};
    StreamingEncryptionService _service{_random, cheapArgon2()};

    QString path(const QString& name) const { return _dir.filePath(name); }

private slots:
    // Runs before each test function and deletes every entry of the shared directory, so the
    // entries() checks at the end of a test see only the files that test produced.
    void init()
    {
        for (const QString& e : entries(_dir.path()))
            QFile::remove(path(e));
    }

    // EXT, SIZE, STREAMED, SALT and an empty line, then one chunk of L = 26.
    void tenBytesInOneChunk()
    {
        const lw::DerivedKey k = lw::deriveKey(_aes, kPassword);
        const QByteArray plain("0123456789");
        const QByteArray chunk = lw::streamChunk(_aes, k.key, plain);
        QCOMPARE(chunk.left(4), lw::lengthField(26));
        // The header's SIZE is the plaintext length, and its salt line comes from the same
        // derivation that produced the chunk key.
        writeFile(path("a.enc"), lw::streamHeader(lw::StreamHeader::SaltLastThenBlankLine, ".pdf", 10, k.saltLine()) + chunk);

        QVERIFY(_service.isStreamingEncryptedFile(path("a.enc")));
        _service.decryptFileStreaming(path("a.enc"), path("out.pdf"), kPassword);
        QCOMPARE(readFile(path("out.pdf")), plain);
        // Masking the output's permissions with the group and other read bits must leave nothing,
        // so only the owner can read the decrypted file.
        QCOMPARE(QFile::permissions(path("out.pdf")) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }

    void headerRules_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("salt");  // "-" for none
        QTest::addColumn<qint64>("bodyAt"); // where the chunks start

        // This body follows every header below. The reader must stop before it, and the buffer
        // position compared with bodyAt in headerRules() checks that it does.
        const QByteArray chunk = QByteArray("\x00\x00\x00\x1a", 4) + QByteArray(38, 'c');
        const QByteArray a = lw::lines({"EXT:.pdf", "SIZE:10", "STREAMED:true", "SALT:c2FsdA==", ""});
        // bodyAt is the full size of the header bytes, trailing empty line included, so the reader
        // consumes that empty line and nothing of the chunk.
        QTest::newRow("salt last, empty line") << a + chunk << true << qint64(10) << ".pdf" << "c2FsdA==" << qint64(a.size());
        const QByteArray b = lw::lines({"EXT:.pdf", "SIZE:10", "SALT:c2FsdA==", "STREAMED:true"});
        // Here the lines end with STREAMED and no empty line, and the reader still stops exactly
        // at the chunk.
        QTest::newRow("salt before streamed, no empty line") << b + chunk << true << qint64(10) << ".pdf" << "c2FsdA==" << qint64(b.size());
        const QByteArray c = lw::lines({" EXT: .txt ", "SIZE: 7 ", "STREAMED: TRUE", "X-OTHER:1", "SALT:c2FsdA==", ""});
        // A line that does not start with its key is not that key.
        QTest::newRow("blanks, case, unknown line") << c + chunk << true << qint64(7) << "" << "c2FsdA==" << qint64(c.size());
        const QByteArray d = lw::lines({"EXT:.txt", "SIZE:7", "STREAMED:True", "SALT:c2FsdA==", ""});
        QTest::newRow("marker in any case") << d + chunk << true << qint64(7) << ".txt" << "c2FsdA==" << qint64(d.size());
        const QByteArray e = lw::lines({"EXT:.bin", "STREAMED:true", "SALT:c2FsdA==", ""});
        // With no SIZE line the size reads as 0.
        QTest::newRow("no size: ends at the empty line") << e + chunk << true << qint64(0) << ".bin" << "c2FsdA==" << qint64(e.size());
        const QByteArray f = lw::lines({"EXT:.bin", "SIZE:abc", "STREAMED:false", ""});
        // A SIZE that is not a number also reads as 0, STREAMED:false gives false, and with no
        // SALT line the salt is absent ("-").
        QTest::newRow("size not a number, not streamed") << f + chunk << false << qint64(0) << ".bin" << "-" << qint64(f.size());
        const QByteArray g = lw::lines({"EXT:.bin", "SIZE:5", "STREAMED:true", "SALT:"});
        // An empty value after "SALT:" is a salt that is present but empty, which differs from the
        // "-" of no salt at all.
        QTest::newRow("empty salt value") << g + chunk << true << qint64(5) << ".bin" << "" << qint64(g.size());
        const QByteArray h = "EXT:.\xff\xfe\n" + lw::lines({"SIZE:3", "STREAMED:true"});
        // Each of the two bytes that are not valid UTF-8 becomes its own replacement character, so
        // the expected extension holds two of them. With no body, bodyAt is the end of the data.
        QTest::newRow("malformed UTF-8 replaced") << h << true << qint64(3) << QString::fromUtf8(".\xef\xbf\xbd\xef\xbf\xbd") << "-" << qint64(h.size());
    }

    void headerRules()
    {
        QFETCH(QByteArray, bytes);
        // readHeader is static and reads from any QIODevice, so a QBuffer over the row's bytes is
        // enough and no file is written.
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const StreamingHeader header = StreamingEncryptionService::readHeader(buffer);
        QFETCH(bool, streamed);
        QFETCH(qint64, size);
        QFETCH(QString, extension);
        QFETCH(QString, salt);
        QFETCH(qint64, bodyAt);
        QCOMPARE(header.streamed, streamed);
        QCOMPARE(header.size, size);
        QCOMPARE(header.extension, extension);
        QCOMPARE(header.salt.has_value(), salt != QLatin1String("-"));
        if (header.salt)
            QCOMPARE(*header.salt, salt);
        // The buffer position must equal the start of the chunks. A reader that took one line too
        // many or too few fails here.
        QCOMPARE(buffer.pos(), bodyAt);
    }

    void notAStreamedFile()
    {
        // 5000 bytes with no line feed: the check finds no header, and decryption fails with the
        // missing-header key.
        writeFile(path("nolf.enc"), QByteArray(5000, 'x'));
        QVERIFY(!_service.isStreamingEncryptedFile(path("nolf.enc")));
        QCOMPARE(errorKey([&] { _service.decryptFileStreaming(path("nolf.enc"), path("o"), kPassword); }),
                 QStringLiteral("svc_streaming_missing_header"));
        // A line feed beyond the first 4096 bytes is not seen.
        writeFile(path("late.enc"), QByteArray(4096, 'x') + "\nSTREAMED:true\n");
        // The line feed sits at offset 4096, just past the first 4096 bytes that are examined, so
        // the STREAMED marker behind it is not seen.
        QVERIFY(!_service.isStreamingEncryptedFile(path("late.enc")));
        // For the check a missing file is simply not streamed, while decryption reports its own
        // not-found key.
        QVERIFY(!_service.isStreamingEncryptedFile(path("missing.enc")));
        QCOMPARE(errorKey([&] { _service.decryptFileStreaming(path("missing.enc"), path("o"), kPassword); }),
                 QStringLiteral("svc_streaming_encrypted_file_not_found"));
        // Only the two written inputs remain, so neither failed decryption left an output named
        // "o".
        QCOMPARE(entries(_dir.path()), QStringList({"late.enc", "nolf.enc"}));
    }

    // Both header layouts, chunk sizes that do and do not divide the size,
    // and a missing or zero SIZE (read to the end).
    void roundTrips_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<QByteArray>("sizeLine"); // replaces "SIZE:n" when set
        // 100000 bytes in 4096-byte chunks: 24 full chunks cover 98304 bytes, which leaves a short
        // last chunk of 1696.
        QTest::newRow("blank-line layout, uneven") << int(lw::StreamHeader::SaltLastThenBlankLine) << qint64(100000) << qint64(4096) << QByteArray();
        // Three full chunks of 65536 bytes with no remainder.
        QTest::newRow("salt-before layout, even") << int(lw::StreamHeader::SaltBeforeStreamed) << qint64(3 * 65536) << qint64(65536) << QByteArray();
        // A single byte with a 65536-byte chunk size makes one short chunk.
        QTest::newRow("one byte") << int(lw::StreamHeader::SaltBeforeStreamed) << qint64(1) << qint64(65536) << QByteArray();
        QTest::newRow("SIZE:0 reads to the end") << int(lw::StreamHeader::SaltLastThenBlankLine) << qint64(50000) << qint64(7000) << QByteArray("SIZE:0");
        QTest::newRow("no SIZE reads to the end") << int(lw::StreamHeader::SaltLastThenBlankLine) << qint64(50000) << qint64(7000) << QByteArray("X-NOTE:none");
    }

    void roundTrips()
    {
        QFETCH(int, layout);
        QFETCH(qint64, size);
        QFETCH(qint64, chunk);
        QFETCH(QByteArray, sizeLine);
        const QByteArray plain = patternBytes(size);
        QByteArray file = lw::encStreamed(_aes, kPassword, plain, ".bin", chunk, lw::StreamHeader(layout));
        if (!sizeLine.isEmpty())
            file.replace("SIZE:" + QByteArray::number(size), sizeLine);
        writeFile(path("r.enc"), file);
        QList<double> fractions;
        // The progress callback records each fraction in the order it is reported.
        _service.decryptFileStreaming(path("r.enc"), path("r.bin"), kPassword, [&](double f) { fractions << f; });
        QCOMPARE(readFile(path("r.bin")), plain);
        QVERIFY(!fractions.isEmpty());
        // Progress never moves backwards and ends at exactly 1.0.
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        QCOMPARE(fractions.last(), 1.0);
    }

    void failures_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<QStringList>("keys"); // the error and what it wraps
        QTest::addColumn<QString>("index");    // {index} of a chunk failure

        const QStringList aes{"svc_streaming_failed_to_decrypt_chunk", "svc_aes_data_decryption_failed"};
        auto chunkError = [](const char* inner) { return QStringList{"svc_streaming_failed_to_decrypt_chunk", inner}; };
        // This is the byte length of one encrypted chunk of 1000 plaintext bytes. The cuts below
        // put the nonce after the 4-byte length field and the MAC after the nonce. The 3000-byte
        // plaintext makes three such chunks, 3096 bytes in all.
        const qint64 box = 4 + 28 + 1000;
        // Both 0 and 15 are refused as chunk sizes before any payload is used, and the error's
        // index names chunk 0.
        QTest::newRow("length 0") << Mutation([](const QByteArray& h, const QByteArray&) { return h + lw::lengthField(0) + QByteArray(40, 'x'); })
                                  << chunkError("svc_streaming_invalid_chunk_size") << "0";
        QTest::newRow("length 15") << Mutation([](const QByteArray& h, const QByteArray&) { return h + lw::lengthField(15) + QByteArray(40, 'x'); })
                                   << chunkError("svc_streaming_invalid_chunk_size") << "0";
        // 8388709 is 8 MiB + 101, one past the bound. The rest of the real first chunk follows the
        // forged length.
        QTest::newRow("length above 8 MiB + 100") << Mutation([](const QByteArray& h, const QByteArray& c) { return h + lw::lengthField(8388709) + c.mid(4); })
                                                  << chunkError("svc_streaming_invalid_chunk_size") << "0";
        QTest::newRow("tampered chunk after a good one") << Mutation([=](const QByteArray& h, const QByteArray& c) {
            // Offset box + 40 falls inside the second chunk's encrypted data. One flipped bit
            // there fails authentication, so chunk 1 is reported while chunk 0 has already
            // decrypted.
            QByteArray t = c; t[box + 40] = char(t[box + 40] ^ 0x01); return h + t; }) << aes << "1";
        QTest::newRow("chunks swapped") << Mutation([=](const QByteArray& h, const QByteArray& c) {
            // Swapping the first two whole chunks leaves every chunk intact. The empty key list
            // sends failures() down the path that expects decryption to succeed.
            return h + c.mid(box, box) + c.left(box) + c.mid(2 * box); }) << QStringList() << "";
        // Stopping after one whole chunk gives less than the declared 3000 bytes. This is reported
        // as its own error, not as a chunk error.
        QTest::newRow("cut after a whole chunk") << Mutation([=](const QByteArray& h, const QByteArray& c) { return h + c.left(box); })
                                                 << QStringList{"svc_streaming_truncated"} << "";
        // Each cut ends the file inside chunk 1: 2 bytes into its length field, 10 into the nonce,
        // 20 into the MAC, or one byte before its end. Each cut has its own inner key.
        QTest::newRow("cut inside the length field") << Mutation([=](const QByteArray& h, const QByteArray& c) { return h + c.left(box + 2); })
                                                     << chunkError("svc_streaming_byte_array_must_contain_4_bytes") << "1";
        QTest::newRow("cut inside the nonce") << Mutation([=](const QByteArray& h, const QByteArray& c) { return h + c.left(box + 10); })
                                              << chunkError("svc_streaming_incomplete_nonce") << "1";
        QTest::newRow("cut inside the MAC") << Mutation([=](const QByteArray& h, const QByteArray& c) { return h + c.left(box + 20); })
                                            << chunkError("svc_streaming_incomplete_mac") << "1";
        QTest::newRow("cut inside the ciphertext") << Mutation([=](const QByteArray& h, const QByteArray& c) { return h + c.left(2 * box - 1); })
                                                   << chunkError("svc_streaming_incomplete_encrypted_payload") << "1";
        QTest::newRow("not streamed") << Mutation([](const QByteArray& h, const QByteArray& c) {
            // Any marker value other than true means the file is not streamed.
            QByteArray t = h; t.replace("STREAMED:true", "STREAMED:no"); return t + c; })
                                      << QStringList{"svc_streaming_file_not_streaming_encrypted"} << "";
        QTest::newRow("no salt") << Mutation([](const QByteArray& h, const QByteArray& c) {
            // Renaming the key removes the SALT line. "SALT:*" keeps the line but starts the value
            // with a character outside base64, which fails with the codec's key and no wrapping.
            QByteArray t = h; t.replace("SALT:", "PEPPER:"); return t + c; })
                                 << QStringList{"svc_streaming_salt_for_decryption_not_found"} << "";
        QTest::newRow("salt not base64") << Mutation([](const QByteArray& h, const QByteArray& c) {
            QByteArray t = h; t.replace("SALT:", "SALT:*"); return t + c; })
                                         << QStringList{"svc_codec_base64_invalid"} << "";
    }

    void failures()
    {
        QFETCH(Mutation, mutate);
        QFETCH(QStringList, keys);
        QFETCH(QString, index);
        const lw::DerivedKey k = lw::deriveKey(_aes, kPassword);
        const QByteArray plain = patternBytes(3000);
        // The header and the chunks come from one derivation, so only the mutation can make
        // decryption fail.
        const QByteArray header = lw::streamHeader(lw::StreamHeader::SaltLastThenBlankLine, ".bin", plain.size(), k.saltLine());
        writeFile(path("f.enc"), mutate(header, lw::streamChunks(_aes, k.key, plain, 1000)));
        // An output file already exists under the target name. After a failure it must be
        // unchanged.
        writeFile(path("f.bin"), "an older file of the same name");

        const auto run = [&] { _service.decryptFileStreaming(path("f.enc"), path("f.bin"), kPassword); };
        if (keys.isEmpty()) {
            // Nothing binds a chunk to its place: reordered chunks open, in the wrong order.
            run();
            QCOMPARE(readFile(path("f.bin")).size(), plain.size());
            QVERIFY(readFile(path("f.bin")) != plain);
            return;
        }
        QStringList got = errorKeys(run);
        // Only as many keys as the row expects are compared, so errors nested deeper are ignored.
        if (got.size() > keys.size())
            got = got.mid(0, keys.size());
        QCOMPARE(got, keys);
        if (!index.isEmpty()) {
            // The failing run is repeated to inspect the outer error's parameters. index is the
            // 0-based number of the failing chunk, and error carries the inner message.
            try {
                run();
            } catch (const LocalizedError& e) {
                QCOMPARE(param(e, "index"), index);
                QVERIFY(!param(e, "error").isEmpty());
            }
        }
        // After every failure the earlier file is intact byte for byte, and no other file was left
        // in the directory.
        QCOMPARE(readFile(path("f.bin")), QByteArray("an older file of the same name"));
        QCOMPARE(entries(_dir.path()), QStringList({"f.bin", "f.enc"}));
    }

    void wrongPassword()
    {
        // 5000 bytes in 1000-byte chunks.
        writeFile(path("w.enc"), lw::encStreamed(_aes, kPassword, patternBytes(5000), ".txt", 1000));
        // A different password derives a different key, so chunk decryption fails with the AES
        // failure wrapped inside the chunk error.
        const QStringList keys = errorKeys([&] { _service.decryptFileStreaming(path("w.enc"), path("w.txt"), "Other&Secret1"); });
        QCOMPARE(keys.mid(0, 2), QStringList({"svc_streaming_failed_to_decrypt_chunk", "svc_aes_data_decryption_failed"}));
        // An empty password fails earlier, at key derivation.
        QCOMPARE(errorKey([&] { _service.decryptFileStreaming(path("w.enc"), path("w.txt"), QString()); }),
                 QStringLiteral("svc_aes_error_deriving_key"));
        // Neither attempt left a w.txt behind.
        QCOMPARE(entries(_dir.path()), QStringList({"w.enc"}));
    }

    // Conversion of the length field.
    void lengthBytes()
    {
        // The bytes are read big-endian: 0x00800064 is 8388708, the 8 MiB + 100 bound that the
        // failure rows go one past.
        QCOMPARE(StreamingEncryptionService::bytesToUint32(QByteArray::fromHex("0080 0064")), 8388708u);
        // All four bytes set give the largest unsigned value, with no sign taken.
        QCOMPARE(StreamingEncryptionService::bytesToUint32(QByteArray::fromHex("ffffffff")), 0xffffffffu);
        // Exactly four bytes are required; three and five are refused with the same key.
        QCOMPARE(errorKey([] { StreamingEncryptionService::bytesToUint32(QByteArray(3, 0)); }),
                 QStringLiteral("svc_streaming_byte_array_must_contain_4_bytes"));
        QCOMPARE(errorKey([] { StreamingEncryptionService::bytesToUint32(QByteArray(5, 0)); }),
                 QStringLiteral("svc_streaming_byte_array_must_contain_4_bytes"));
    }
};

QTEST_GUILESS_MAIN(TestStreaming)
#include "tst_streaming.moc"
