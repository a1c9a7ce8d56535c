/*
 * Tests three integrity services against real temporary files, with a fake clock and a seeded
 * random source. IntegrityVerificationService builds a digest record of a file and verifies a file
 * against it. MetadataProtectionService derives a metadata key from a content key, encrypts a
 * file's metadata into a binary record and decrypts it. FileValidationService checks encrypted
 * files and passwords. Many checks fix exact formats (JSON key order, the byte layout of the
 * binary record, the English message texts), so changes to any of these show up here.
 */
#include "core/codec/IsoTime.h"
#include "core/crypto/Primitives.h"
#include "core/integrity/FileValidationService.h"
#include "core/integrity/IntegrityVerificationService.h"
#include "core/integrity/MetadataProtectionService.h"
#include "core/text/LocalizedError.h"
#include "core/crypto/CryptoTestSupport.h"
#include "support/Fakes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

namespace {

// Creates or truncates the file in the temporary directory. The data is flushed when f goes out of
// scope, before the caller reads the file. A failure to open aborts the whole run, since every
// later check depends on the file.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(content);
    return path;
}

} // namespace

class TestIntegrity : public QObject {
    Q_OBJECT

private slots:
    // Makes messages come out in English, so the texts compared in the password and file checks
    // match.
    void initTestCase() { test::useEnglishTexts(); }

    void integrityRecord()
    {
        QTemporaryDir dir;
        const QByteArray content = "the contents of a source file\n";
        const QString path = writeFile(dir, "report.txt", content);
        test::FakeClock clock;
        const FileIntegrityData d = IntegrityVerificationService::createFileIntegrity(path, clock);
        QCOMPARE(d.sha256Hash, crypto::sha256(content));
        QCOMPARE(d.sha512Hash, crypto::sha512(content));
        QCOMPARE(d.blake2bHash, crypto::blake2b512(content));
        QCOMPARE(d.fileSize, content.size());
        QCOMPARE(d.timestamp, clock.isoNowLocal().toIsoString());
        QCOMPARE(d.version, QStringLiteral("1.0"));
        QCOMPARE(QString::fromStdString((*d.metadata)["fileName"].get<std::string>()), QStringLiteral("report.txt"));

        // Key order and the master digest written out by hand.
        const codec::Json j = d.toJson();
        // masterHash must be the first key of the compact dump, not just present.
        QCOMPARE(QString::fromStdString(codec::dumpCompact(j)).left(14), QStringLiteral("{\"masterHash\":"));
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys, (std::vector<std::string>{"masterHash", "sha256Hash", "sha512Hash", "blake2bHash", "fileSize",
                                                 "timestamp", "metadata", "version"}));
        std::vector<std::string> metaKeys;
        for (auto it = j["metadata"].begin(); it != j["metadata"].end(); ++it)
            metaKeys.push_back(it.key());
        QCOMPARE(metaKeys, (std::vector<std::string>{"fileName", "fileSize", "lastModified", "created", "permissions"}));
        // The master digest is SHA-256 over the three digests, the decimal size, the timestamp
        // text and the compact metadata JSON, in that order. For the 30-byte content the size part
        // is the text "30".
        const QByteArray master = crypto::sha256(d.sha256Hash + d.sha512Hash + d.blake2bHash
                                                 + QByteArray::number(d.fileSize) + d.timestamp.toUtf8()
                                                 + codec::dumpCompactBytes(j["metadata"]));
        QCOMPARE(d.masterHash, master);

        // A round trip through compact text must give back an identical record that still verifies
        // against the file.
        const FileIntegrityData back = FileIntegrityData::fromJson(codec::parseJsonObject(codec::dumpCompact(j)));
        QCOMPARE(back.toJson(), j);
        QVERIFY(IntegrityVerificationService::verifyFileIntegrity(path, back).isValid);
    }

    void verificationFailures_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("content changed, same size") << "content";
        QTest::newRow("content grown") << "grow";
        QTest::newRow("file renamed") << "rename";
        QTest::newRow("file missing") << "missing";
        QTest::newRow("stored size wrong") << "size";
        QTest::newRow("stored digest truncated") << "digest";
        QTest::newRow("stored timestamp changed") << "timestamp";
        QTest::newRow("stored metadata changed") << "metadata";
        QTest::newRow("master digest wrong") << "master";
    }

    // Each row changes either the file after the record was made or one field of the record, and
    // any single change must fail verification. 'content' keeps all ten bytes, so only the digests
    // can catch it. A renamed file with identical bytes must fail too. 'timestamp' and 'metadata'
    // change parts that feed the master digest.
    void verificationFailures()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        QString path = writeFile(dir, "a.bin", "0123456789");
        test::FakeClock clock;
        FileIntegrityData d = IntegrityVerificationService::createFileIntegrity(path, clock);
        if (change == "content")
            writeFile(dir, "a.bin", "0123456780");
        else if (change == "grow")
            writeFile(dir, "a.bin", "0123456789!");
        else if (change == "rename") {
            QFile::rename(path, dir.filePath("b.bin"));
            path = dir.filePath("b.bin");
        } else if (change == "missing")
            QFile::remove(path);
        else if (change == "size")
            d.fileSize = 11;
        else if (change == "digest")
            d.sha512Hash.chop(1);
        else if (change == "timestamp")
            d.timestamp = "2020-01-01T00:00:00.000";
        else if (change == "metadata")
            (*d.metadata)["permissions"] = 0;
        else if (change == "master")
            d.masterHash[0] = char(d.masterHash[0] ^ 1);
        QVERIFY(!IntegrityVerificationService::verifyFileIntegrity(path, d).isValid);
    }

    void integrityErrors()
    {
        test::FakeClock clock;
        QCOMPARE(test::errorKeyOf([&] { IntegrityVerificationService::createFileIntegrity("/nonexistent/x", clock); }),
                 QStringLiteral("svc_integrity_file_not_found"));
        // A record holding only an undecodable masterHash is refused as invalid, not partly read.
        QCOMPARE(test::errorKeyOf([&] { FileIntegrityData::fromJson(codec::parseJsonObject(R"({"masterHash":"!!"})")); }),
                 QStringLiteral("svc_integrity_invalid_record"));
    }

    void metadataKeyAndRecord()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, "holiday.JPG", QByteArray(1234, 'j'));
        test::SeededRandom random;
        test::FakeClock clock;
        MetadataProtectionService service(random, clock);
        const QByteArray contentKey(32, '\x42');
        const QByteArray key = MetadataProtectionService::deriveMetadataKey(contentKey);
        // HKDF-SHA-256 with an empty salt is HMAC over a zero salt of 32 bytes.
        const QByteArray prk = crypto::hmac(crypto::Hash::Sha256, QByteArray(32, '\0'), contentKey);
        // The expand step for a 32-byte output takes one HMAC block over the info text plus
        // counter byte 1.
        QCOMPARE(key, crypto::hmac(crypto::Hash::Sha256, prk, QByteArray("METADATA_PROTECTION_V1") + '\x01'));
        // Derivation is deterministic: the same content key always yields the same metadata key.
        QCOMPARE(MetadataProtectionService::deriveMetadataKey(contentKey), key);

        const EncryptedMetadata record = service.encryptFileMetadata(path, key);
        QCOMPARE(record.nonce.size(), 12);
        QCOMPARE(record.mac.size(), 16);
        QCOMPARE(record.timestamp, clock.isoNowLocal().toIsoString());
        const QByteArray bytes = record.toBytes();
        // The record is a 16-byte header, then ciphertext, a 12-byte nonce and a 16-byte MAC, then
        // the timestamp text. The header's second 32-bit little-endian field is the nonce length,
        // 12.
        QCOMPARE(bytes.size(), 16 + record.cipherText.size() + 12 + 16 + record.timestamp.toUtf8().size());
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), 12u);

        const FileMetadata m = service.decryptFileMetadata(EncryptedMetadata::fromBytes(bytes), key);
        QCOMPARE(m.originalFileName, QStringLiteral("holiday.JPG"));
        QCOMPARE(m.originalFileSize, 1234);
        // The extension keeps its original case, while the MIME lookup still finds image/jpeg.
        QCOMPARE(m.fileExtension, QStringLiteral(".JPG"));
        QCOMPARE(m.mimeType, QStringLiteral("image/jpeg"));
        QVERIFY(codec::IsoTime::parse(m.modifiedAt).has_value());
        std::vector<std::string> keys;
        const codec::Json j = m.toJson();
        for (auto it = j.begin(); it != j.end(); ++it)
            keys.push_back(it.key());
        // The decrypted metadata serialises its keys in this fixed order.
        QCOMPARE(keys, (std::vector<std::string>{"originalFileName", "originalFileSize", "createdAt", "modifiedAt",
                                                 "accessedAt", "mimeType", "fileExtension", "directoryPath"}));
        QCOMPARE(test::errorKeyOf([&] { service.encryptFileMetadata(dir.filePath("none"), key); }),
                 QStringLiteral("svc_metadata_file_not_found"));
    }

    void redactionAndMime()
    {
        QCOMPARE(MetadataProtectionService::redactDirectory(R"(C:\Users\anna\Documents\Reports)"),
                 QStringLiteral(R"(C:\Users/[USER]\[DOCS]\Reports)"));
        // The expected strings fix the exact text redactDirectory returns, separators included,
        // for a Windows profile path and two home paths.
        QCOMPARE(MetadataProtectionService::redactDirectory("/home/anna/Downloads/Desktop/Pictures"),
                 QStringLiteral("/home/anna/[DOWNLOADS]/[DESKTOP]/[PICTURES]"));
        QCOMPARE(MetadataProtectionService::redactDirectory("/home/user/x"), QStringLiteral("/home/Users/[USER]"));
        // The MIME lookup ignores case; unknown and empty extensions fall back to
        // application/octet-stream.
        QCOMPARE(MetadataProtectionService::mimeTypeFor(".DOCX"),
                 QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
        QCOMPARE(MetadataProtectionService::mimeTypeFor(".combined"), QStringLiteral("application/zip"));
        QCOMPARE(MetadataProtectionService::mimeTypeFor(".xyz"), QStringLiteral("application/octet-stream"));
        QCOMPARE(MetadataProtectionService::mimeTypeFor(""), QStringLiteral("application/octet-stream"));
    }

    // Every way the binary record can be wrong fails with its own key and
    // yields no metadata.
    void metadataTamperTable_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("flipByte");
        QTest::addColumn<QString>("key");
        // Flipping a byte at offsets 0, 3, 6, 9, 12 and 15 touches each part of the 16-byte
        // header, and each must fail the format check before any decryption.
        for (int i = 0; i < 16; i += 3)
            QTest::addRow("length field byte %d", i) << "" << i << "svc_metadata_invalid_encrypted_format";
        // Byte 20 lies past the header, so the layout still parses and only authentication can
        // catch the change.
        QTest::newRow("ciphertext bit") << "" << 20 << "svc_aes_data_decryption_failed";
        QTest::newRow("nonce bit") << "nonce" << -1 << "svc_aes_data_decryption_failed";
        QTest::newRow("mac bit") << "mac" << -1 << "svc_aes_data_decryption_failed";
        QTest::newRow("wrong key") << "key" << -1 << "svc_aes_data_decryption_failed";
        // 15 bytes cannot even hold the header.
        QTest::newRow("short input") << "short" << -1 << "svc_metadata_not_enough_data_to_restore";
        // An all-zero header passes as a layout; the failure comes from the timestamp check
        // instead.
        QTest::newRow("16 zero bytes") << "zeros" << -1 << "svc_metadata_invalid_timestamp";
        QTest::newRow("one byte missing") << "chop" << -1 << "svc_metadata_invalid_encrypted_format";
        // Summing lengths near 4 GiB must not wrap around into a small total; the record is
        // refused rather than read past its 100 bytes.
        QTest::newRow("lengths near 4 GiB each") << "huge" << -1 << "svc_metadata_invalid_encrypted_format";
        // A nonce or MAC cut by one byte still serialises into a valid layout, so the refusal
        // comes from decryption.
        QTest::newRow("11-byte nonce") << "nonce11" << -1 << "svc_aes_data_decryption_failed";
        QTest::newRow("15-byte mac") << "mac15" << -1 << "svc_aes_data_decryption_failed";
        QTest::newRow("timestamp not a time") << "time" << -1 << "svc_metadata_invalid_timestamp";
    }

    void metadataTamperTable()
    {
        QFETCH(QString, change);
        QFETCH(int, flipByte);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString path = writeFile(dir, "a.txt", "abc");
        test::SeededRandom random;
        test::FakeClock clock;
        MetadataProtectionService service(random, clock);
        QByteArray k = MetadataProtectionService::deriveMetadataKey(QByteArray(32, '\x01'));
        EncryptedMetadata record = service.encryptFileMetadata(path, k);
        if (change == "nonce")
            record.nonce[0] = char(record.nonce[0] ^ 1);
        else if (change == "mac")
            record.mac[0] = char(record.mac[0] ^ 1);
        else if (change == "key")
            k[0] = char(k[0] ^ 1);
        else if (change == "nonce11")
            record.nonce.chop(1);
        else if (change == "mac15")
            record.mac.chop(1);
        else if (change == "time")
            record.timestamp = "yesterday";
        // Record-level changes happen before serialising and byte-level ones after, so each row
        // damages exactly one thing.
        QByteArray bytes = record.toBytes();
        if (flipByte >= 0)
            bytes[flipByte] = char(bytes[flipByte] ^ 0x10);
        if (change == "short")
            bytes = bytes.left(15);
        else if (change == "zeros")
            bytes = QByteArray(16, '\0');
        else if (change == "chop")
            bytes.chop(1);
        else if (change == "huge")
            bytes = QByteArray(16, '\xff') + QByteArray(100, 'x');

        std::optional<FileMetadata> result;
        // The assignment inside the lambda never runs when decryption throws, so the empty result
        // shows no partial metadata escapes.
        QCOMPARE(test::errorKeyOf([&] { result = service.decryptFileMetadata(EncryptedMetadata::fromBytes(bytes), k); }), key);
        QVERIFY(!result);
    }

    // A flipped bit in any byte before the timestamp text is refused. The
    // timestamp itself lies outside the authenticated part in this format.
    void metadataEveryByte()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, "a.txt", "abc");
        test::SeededRandom random;
        test::FakeClock clock;
        MetadataProtectionService service(random, clock);
        const QByteArray k = MetadataProtectionService::deriveMetadataKey(QByteArray(32, '\x01'));
        const EncryptedMetadata record = service.encryptFileMetadata(path, k);
        const QByteArray bytes = record.toBytes();
        // 28 is the 12-byte nonce plus the 16-byte MAC, so sealedEnd is the offset where the
        // timestamp text begins.
        const qsizetype sealedEnd = 16 + record.cipherText.size() + 28;
        for (qsizetype i = 0; i < sealedEnd; ++i) {
            QByteArray bad = bytes;
            // The flipped bit moves with i, for example byte 9 gets bit 1, so every bit position
            // is tried across the header and the sealed part.
            bad[i] = char(bad[i] ^ (1 << (i % 8)));
            const QString key = test::errorKeyOf([&] { service.decryptFileMetadata(EncryptedMetadata::fromBytes(bad), k); });
            // Header bytes must fail the format check; every later byte up to the timestamp must
            // fail authentication.
            QCOMPARE(key, QString(i < 16 ? "svc_metadata_invalid_encrypted_format" : "svc_aes_data_decryption_failed"));
        }
    }

    // The rows follow the validation order: existence, a 50-byte minimum, a supported extension, a
    // header line, the EXT: prefix, and at least 28 bytes after the header.
    void decryptionSideFileCheck_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        const QByteArray body(50, 'b');
        QTest::newRow("missing") << "" << QByteArray() << "Encrypted file not found at the specified path:\n%1";
        // 49 bytes is one short of the 50-byte minimum.
        QTest::newRow("49 bytes, right extension") << "x.enc" << QByteArray(49, 'E')
                                                   << "File is too small to be a valid encrypted file:\nx.enc";
        QTest::newRow("wrong extension") << "x.txt" << QByteArray("EXT:.pdf\n" + body)
                                         << "Unsupported encrypted file format:\nExtension: .txt\nSupported: .enc, "
                                            ".encrypted, .simple, .combined, .imgenc, .timeenc, .geoenc\nFile: x.txt";
        // The upper-case .ENC extension is accepted; what fails is the missing newline.
        QTest::newRow("no line feed") << "x.ENC" << QByteArray(60, 'E') << "Corrupted encrypted file: missing header";
        QTest::newRow("bad header") << "x.timeenc" << QByteArray("EXT .pdf\n" + body)
                                    << "Invalid encrypted file format: bad header";
        // 27 bytes after the header line is one short of the 28 required.
        QTest::newRow("27 bytes after header") << "x.simple" << QByteArray("EXT:" + QByteArray(20, 'p') + "\n"
                                                                          + QByteArray(27, 'd'))
                                               << "Corrupted encrypted file: insufficient data";
        QTest::newRow("valid") << "x.geoenc" << QByteArray("EXT:.pdf\n" + body) << "";
        // The newline of a 100,000-byte header line is still found, and 28 bytes after it is the
        // least that passes.
        QByteArray longHeader = "EXT:" + QByteArray(100000, 'h') + "\n" + QByteArray(28, 'd');
        QTest::newRow("header longer than a read") << "x.enc" << longHeader << "";
    }

    void decryptionSideFileCheck()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // An empty name leaves the file uncreated, which gives the missing-file case.
        const QString path = name.isEmpty() ? dir.filePath("gone.enc") : writeFile(dir, name, content);
        const FileValidationResult r = FileValidationService::validateForDecryption(path);
        QCOMPARE(r.isValid, message.isEmpty());
        // Only the missing-file message embeds the full path, through the %1 placeholder.
        QCOMPARE(r.message, message.contains("%1") ? message.arg(path) : message);
    }

    void passwordCheck_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString classes = "Password must contain:\n\u2022 Lowercase letters (a-z)\n\u2022 Uppercase letters "
                                "(A-Z)\n\u2022 Digits (0-9)\n\u2022 Special characters (@$!%*?&)";
        // 4 + 124 = 128 characters, exactly the maximum.
        QString max = "Aa1!" + QString(124, 'x');
        QTest::newRow("empty") << "" << "Password cannot be empty";
        QTest::newRow("7 chars") << "Aa1!xyz" << "Password is too short. Minimum 8 characters.";
        QTest::newRow("128 chars pass") << max << "";
        QTest::newRow("129 chars") << max + "x" << "Password is too long. Maximum 128 characters.";
        QTest::newRow("no digit") << "Abcdefg!" << classes;
        QTest::newRow("no special") << "Abcdefg1" << classes;
        // '#' is not among the accepted special characters @$!%*?&.
        QTest::newRow("only other specials") << "Abcdef1#" << classes;
        // Refused as common even though its letter case differs, so the comparison ignores case.
        QTest::newRow("common, other case") << "p@SSW0RD" << "Password is too common. Use a stronger one.";
        QTest::newRow("common") << "Welcome@123" << "Password is too common. Use a stronger one.";
        QTest::newRow("good") << "Tr0ub4dor&3" << "";
        // Length counts UTF-16 code units: a character outside the BMP is two.
        QTest::newRow("surrogates count twice") << "Aa1!xy" + QString::fromUcs4(U"\U0001F600") << "";
    }

    void passwordCheck()
    {
        QFETCH(QString, password);
        QFETCH(QString, message);
        const FileValidationResult r = FileValidationService::validatePassword(password);
        QCOMPARE(r.message, message);
        // A result counts as valid exactly when its message is empty.
        QCOMPARE(r.isValid, message.isEmpty());
    }
};

// Starts the test runner without a GUI application.
QTEST_GUILESS_MAIN(TestIntegrity)
#include "tst_integrity.moc"
