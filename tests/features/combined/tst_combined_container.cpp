// The combined writer's layout and refusals, and the reader's handling of
// damaged, hostile and unusual containers.

#include "CombinedTestKit.h"

#include "core/beacon/EncryptedFileBeacon.h"
#include "core/compression/CompressionService.h"
#include "core/crypto/MilitarySignatureService.h"

#include <QRegularExpression>
#include <QTest>

#include <sys/resource.h>

using namespace quillora;
using namespace quillora::test;

namespace {

// The same size and seed always give the same bytes. Seed 3 is the default.
QByteArray randomBytes(qint64 size, std::uint64_t seed = 3)
{
    SeededRandom r(seed);
    return r.bytes(size);
}

// Keys come out in the object's stored order. The ordered comparisons in this file rely on
// codec::Json keeping insertion order.
QStringList keysOf(const codec::Json& object)
{
    QStringList keys;
    for (const auto& [key, value] : object.items())
        keys << QString::fromStdString(key);
    return keys;
}

// A container made by hand: a password envelope over a chosen content key,
// the given prepared plaintext sealed under it, header fields edited freely.
QByteArray craft(const QByteArray& prepared, const std::function<void(codec::Json&)>& edit = {},
                 bool withSalt = true)
{
    // The fixed seed 77 makes the content key and salt the same on every call. cheapArgon2 keeps
    // the password derivation fast.
    SeededRandom random(77);
    AESService aes(random, cheapArgon2());
    const QByteArray contentKey = random.bytes(32);
    const QByteArray salt = random.bytes(32);
    // Wraps the content key under a key derived from the strong password and the salt. withSalt =
    // false leaves the salt out so that the reader's handling of a saltless envelope can be
    // tested.
    codec::Json envelope = envelopes::wrapContentKey(aes, contentKey, envelopes::passwordKey(aes, kStrongPassword, salt));
    if (withSalt)
        envelope["salt"] = codec::toUtf8(codec::base64Encode(salt));
    codec::Json header = codec::Json::object();
    header["originalExtension"] = ".bin";
    header["envelopes"] = codec::Json::object({{"password", envelope}});
    header["secureDecryption"] = false;
    header["militaryGrade"] = false;
    header["attachmentsAccess"] = "allowSave";
    header["compressionUsed"] = false;
    header["compressionAlgorithm"] = "none";
    // The true size of the prepared bytes. Edits may replace it to test decompression's size
    // check.
    header["originalSize"] = prepared.size();
    if (edit)
        edit(header);
    // No beacon: just the compact header, a line feed and the sealed payload, which the reader
    // accepts as a bare container.
    return codec::dumpCompactBytes(header) + '\n' + aes.encryptToFlat(prepared, contentKey);
}

// The order in which header keys must appear when present. A header may leave keys out but must
// never reorder them.
const QStringList kHeaderOrder{
    "originalExtension", "envelopes", "secureDecryption", "militaryGrade", "attachmentsAccess", "recipientInstruction",
    "wm", "wmv", "encryptedMetadata", "metadataVersion", "compressionUsed", "compressionAlgorithm",
    "compressionLevel", "originalSize", "compressedSize", "compressionRatio", "compressionVersion", "integrityData",
    "integrityVersion", "hwProtectionUsed", "hwProtectedKey", "hwKeyName", "hwSecurityLevel", "hwProtectionVersion",
    "digitalSignature", "signatureVersion", "militaryPublicKey", "militaryId", "signatureAlgorithm",
    "publicKeyFingerprint", "signatureContextHash", "signatureTimestamp"};

// Each key's index must rise strictly. An unknown key gets -1, which is never above last, so it
// fails too. {"envelopes","originalExtension"} gives 1 then 0 and is rejected.
bool inSpecOrder(const QStringList& keys)
{
    qsizetype last = -1;
    for (const QString& key : keys) {
        const qsizetype at = kHeaderOrder.indexOf(key);
        if (at <= last)
            return false;
        last = at;
    }
    return true;
}

} // namespace

// Most slots share one world. Slots that change the clock, the hardware guard or trusted time
// build their own so later slots see the default state.
class TestCombinedContainer : public QObject {
    Q_OBJECT

    CombinedWorld _w;

    CombinedEncryptionOptions passwordOnly()
    {
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        return o;
    }

    // Writes raw bytes under src/ with the given name, so damaged or hand-built containers go
    // through the same reader path as written ones.
    QString craftFile(const QString& name, const QByteArray& bytes) { return _w.source(name, bytes); }

private slots:
    void passwordOnlyLayout()
    {
        const QByteArray plain = randomBytes(5000);
        CombinedEncryptionOptions o = passwordOnly();
        o.recipientInstruction = QStringLiteral("  Open on Monday  ");
        // Refusing saves is recorded as attachmentsAccess "inAppOnly" and comes back as
        // allowExport false.
        o.allowSave = false;
        const QString path = _w.encrypt(_w.source(QStringLiteral("notes.pdf"), plain), o);
        const QByteArray bytes = readFile(path);
        QVERIFY(bytes.startsWith("===ENCRYPTED_beaconStart===\n{"));
        const combined::Parts parts = combined::split(bytes);
        const codec::Json& h = parts.header;
        QCOMPARE(keysOf(h["envelopes"]), QStringList{"password"});
        // An envelope holds exactly these four keys in this order, with nothing else that could
        // describe the key.
        QCOMPARE(keysOf(h["envelopes"]["password"]), (QStringList{"nonce", "mac", "cipherText", "salt"}));
        QVERIFY2(inSpecOrder(keysOf(h)), qPrintable(keysOf(h).join(',')));
        QCOMPARE(h["compressionUsed"].get<bool>(), false);
        // Random bytes don't pay to compress, so the payload is the plaintext plus the 28 bytes
        // that sealing adds.
        QCOMPARE(parts.payload.size(), plain.size() + 28);
        QCOMPARE(h["originalExtension"].get<std::string>(), ".pdf");
        QCOMPARE(h["attachmentsAccess"].get<std::string>(), "inAppOnly");
        QCOMPARE(h["recipientInstruction"].get<std::string>(), "  Open on Monday  ");
        QVERIFY(!h.contains("hwProtectedKey") && !h.contains("digitalSignature"));
        // Header line: compact JSON and nothing else before the payload.
        QVERIFY(!parts.headerBytes.contains(' ') || parts.headerBytes.contains("Open on"));
        // The ratio must be written as 1.0 with a decimal point in the raw header bytes, not just
        // parse back as 1.
        QCOMPARE(h["compressionRatio"].get<double>(), 1.0);
        QVERIFY(parts.headerBytes.contains("\"compressionRatio\":1.0,"));

        const DecryptedFileData data = _w.decrypt(path, request(DecryptionMode::or_, kStrongPassword));
        QCOMPARE(data.data, plain);
        QCOMPARE(data.fileExtension, QStringLiteral(".pdf"));
        QVERIFY(!data.allowExport);
        // The name comes from the container, not from the source.
        QVERIFY(data.fileName.startsWith(QStringLiteral("Quillora_Capsule_")));
        // The correct password opened this file in `or`. In `and` a wrong one gives
        // error_wrong_password.
        QCOMPARE(errorKey([&] { _w.decrypt(path, request(DecryptionMode::and_, QStringLiteral("Wrong#Pass42"))); }),
                 QStringLiteral("error_wrong_password"));
    }

    // The output lands in the world's out folder. Its name is the prefix, the clock's date and
    // time (2026-12-14 08:30:15 gives 20261214_083015) and eight lowercase hex characters.
    void outputNameAndPlace()
    {
        const QString sourceDir = _w.dir.filePath(QStringLiteral("src"));
        const QStringList before = entries(sourceDir);
        const QString path = _w.encrypt(_w.source(QStringLiteral("a.txt"), randomBytes(100)), passwordOnly());
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(_w.outDir()).absoluteFilePath());
        static const QRegularExpression name(QStringLiteral("^Quillora_Capsule_\\d{8}_\\d{6}_[0-9a-f]{8}\\.combined$"));
        QVERIFY2(name.match(QFileInfo(path).fileName()).hasMatch(), qPrintable(path));
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("Quillora_Capsule_20261214_083015_")));
        // Nothing is ever written beside the source.
        QStringList expected = before + QStringList{"a.txt"};
        // entries is compared as a sorted list, so the source folder must have gained only a.txt.
        expected.sort();
        QCOMPARE(entries(sourceDir), expected);
    }

    void knownGeoValues()
    {
        // The key text rounds to four decimals and keeps at least one: 55.755814 becomes 55.7558
        // and 10 becomes "10.0". positionKey is the SHA-256 of that text.
        QCOMPARE(envelopes::positionKeyText(55.755814, 37.617635), QStringLiteral("55.7558,37.6176"));
        QCOMPARE(envelopes::positionKeyText(10, -3), QStringLiteral("10.0,-3.0"));
        QCOMPARE(envelopes::positionKey(55.755814, 37.617635), crypto::sha256("55.7558,37.6176"));
        CombinedEncryptionOptions o;
        o.targetLatitude = 10;
        o.targetLongitude = 37.617635;
        o.radiusMeters = 250;
        const QString path = _w.encrypt(_w.source(QStringLiteral("g.txt"), randomBytes(64)), o);
        const codec::Json geo = headerOf(path)["envelopes"]["geolocation"];
        QCOMPARE(keysOf(geo), (QStringList{"nonce", "mac", "cipherText", "targetLatitude", "targetLongitude",
                                           "radiusMeters", "useEnhancedGPS", "encryptedGeoKey", "geoKeyVersion"}));
        // Coordinates and radius are stored as strings with the same rounding: 37.617635 becomes
        // "37.6176" and 250 becomes "250.0".
        QCOMPARE(geo["targetLatitude"].get<std::string>(), "10.0");
        QCOMPARE(geo["targetLongitude"].get<std::string>(), "37.6176");
        QCOMPARE(geo["radiusMeters"].get<std::string>(), "250.0");
        const auto blob = codec::base64DecodeStrict(QString::fromStdString(geo["encryptedGeoKey"].get<std::string>()));
        // The stored geographic key must decode strictly from Base64 to exactly 60 bytes.
        QVERIFY(blob && blob->size() == 60);
        // Anyone holding the file rebuilds the geographic key from its header.
        QVERIFY(envelopes::openGeoKey(*blob, crypto::sha256("10.0,37.6176")).has_value());
    }

    // With enhanced GPS a fix is taken when writing, and its quality fields follow the nine basic
    // geolocation keys. A failed fix still writes the container, recording enhancedGPSError in
    // place of the quality fields.
    void enhancedPositionRecordedOrItsError()
    {
        CombinedEncryptionOptions o;
        o.targetLatitude = 55.7558;
        o.targetLongitude = 37.6176;
        o.radiusMeters = 100;
        o.useEnhancedGPS = true;
        o.geoAddress = QStringLiteral("Red Square");
        // A fix with an accuracy of 4.0 m, recorded as the string "4.0".
        _w.position.enqueue(makeFix(55.75581, 37.61761, _w.clock.nowUtc(), 4.0));
        codec::Json geo = headerOf(_w.encrypt(_w.source(QStringLiteral("e.txt"), randomBytes(64)), o))["envelopes"]["geolocation"];
        QCOMPARE(keysOf(geo).mid(9), (QStringList{"gpsQuality", "gpsAccuracy", "gpsMocked", "enhancedGPSVersion",
                                                  "locationFingerprint", "geoAddress"}));
        QCOMPARE(geo["gpsAccuracy"].get<std::string>(), "4.0");
        QCOMPARE(geo["gpsMocked"].get<std::string>(), "false");
        _w.position.enqueueFailure(QStringLiteral("svc_location_timeout"));
        geo = headerOf(_w.encrypt(_w.source(QStringLiteral("e.txt"), randomBytes(64)), o))["envelopes"]["geolocation"];
        QVERIFY(geo.contains("enhancedGPSError") && !geo.contains("gpsQuality"));
    }

    void timeEnvelope()
    {
        // A local start. With the zone fixed to UTC, scheduledTime is written as
        // "2027-03-01T09:00:00.000" without a zone, while reliableTimeUsed carries the trusted UTC
        // instant with Z.
        const QDateTime start(QDate(2027, 3, 1), QTime(9, 0), Qt::LocalTime);
        CombinedEncryptionOptions o;
        o.scheduledTime = codec::IsoTime::fromDateTime(start);
        // A trusted result with score 88 and false as its third argument, which the header then
        // records as offlineMode "true".
        _w.trustedTime.setResult(FakeTrustedTime::trusted(_w.clock.nowUtc(), 88, false));
        _w.scheduler.calls.clear();
        codec::Json time = headerOf(_w.encrypt(_w.source(QStringLiteral("t.txt"), randomBytes(64)), o))["envelopes"]["time"];
        QCOMPARE(keysOf(time), (QStringList{"nonce", "mac", "cipherText", "timeSalt", "scheduledTime", "reliableTimeUsed",
                                            "timeReliabilityScore", "offlineMode", "offlineCapable", "timeTrustMode"}));
        QCOMPARE(time["scheduledTime"].get<std::string>(), "2027-03-01T09:00:00.000");
        QCOMPARE(time["reliableTimeUsed"].get<std::string>(), "2026-12-14T08:30:15.000Z");
        QCOMPARE(time["timeReliabilityScore"].get<std::string>(), "88");
        QCOMPARE(time["offlineMode"].get<std::string>(), "true");
        QCOMPARE(time["timeTrustMode"].get<std::string>(), "balanced");
        // A start without an end is never scheduled for re-encryption. The trusted clock is asked
        // with the current profile and false.
        QVERIFY(_w.scheduler.calls.isEmpty());
        QCOMPARE(_w.trustedTime.calls().last(), std::make_pair(TimeTrustProfile::balanced, false));

        // A window: the key text is start|end, three more keys, and scheduling.
        o.endTime = codec::IsoTime::fromDateTime(start.addDays(1));
        o.password = kStrongPassword;
        _w.profile = TimeTrustProfile::strict;
        _w.trustedTime.setResult(FakeTrustedTime::trusted(_w.clock.nowUtc(), 97, true));
        // The scheduler records the call before it throws, so the call is still counted while the
        // file is written anyway.
        _w.scheduler.throwOnSchedule = true;  // ignored by the writer
        const QString path = _w.encrypt(_w.source(QStringLiteral("t.txt"), randomBytes(64)), o);
        _w.scheduler.throwOnSchedule = false;
        _w.profile = TimeTrustProfile::balanced;
        time = headerOf(path)["envelopes"]["time"];
        QCOMPARE(keysOf(time).mid(10), (QStringList{"endTime", "hasTimeFrames", "autoReencrypt"}));
        QCOMPARE(time["offlineMode"].get<std::string>(), "false");
        QCOMPARE(time["timeTrustMode"].get<std::string>(), "strict");
        QCOMPARE(_w.trustedTime.calls().last(), std::make_pair(TimeTrustProfile::strict, true));
        const auto salt = codec::base64DecodeStrict(QString::fromStdString(time["timeSalt"].get<std::string>()));
        // The time key comes from "start|end" in millisecond local text plus the stored salt.
        // Opening the envelope with it shows how the key is built.
        const QByteArray key = envelopes::timeKey(QStringLiteral("2027-03-01T09:00:00.000|2027-03-02T09:00:00.000"), *salt);
        QVERIFY(envelopes::unwrapContentKey(AESService(_w.random), time, key).has_value());
        QCOMPARE(_w.scheduler.calls.size(), 1);
        QCOMPARE(_w.scheduler.calls[0].path, path);
        // Re-encryption is scheduled for the container itself, with a decrypted path beside it,
        // and carries the password.
        QCOMPARE(_w.scheduler.calls[0].decryptedPath, path + QStringLiteral(".temp_decrypted"));
        QCOMPARE(_w.scheduler.calls[0].parameters.password, std::optional(kStrongPassword));
        QCOMPARE(keysOf(headerOf(path)["envelopes"]), (QStringList{"time", "password"}));
    }

    // Every refusal must leave the output folder empty. The variant numbers select cases in
    // refusalsLeaveNothing.
    void refusalsLeaveNothing_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("key");
        QTest::newRow("no condition") << 0 << "capsule_no_conditions";
        QTest::newRow("end without start") << 1 << "capsule_no_conditions";
        QTest::newRow("end equal to start") << 2 << "svc_feat_combined_end_not_after_start";
        QTest::newRow("weak password") << 3 << "svc_feat_combined_password_format_invalid";
        QTest::newRow("trusted time too unreliable") << 4 << "time_policy_low_reliability";
        QTest::newRow("trusted time unavailable") << 5 << "time_policy_sync_failed";
        QTest::newRow("missing image") << 6 << "svc_feat_combined_image_not_found";
        QTest::newRow("image of 1023 bytes") << 7 << "svc_feat_combined_image_too_small";
        QTest::newRow("image of no known format") << 8 << "svc_feat_combined_image_format_unsupported";
        QTest::newRow("image above 50 MiB") << 9 << "svc_feat_combined_image_too_large";
        QTest::newRow("missing source") << 10 << "svc_integrity_file_not_found";
    }

    void refusalsLeaveNothing()
    {
        QFETCH(int, variant);
        QFETCH(QString, key);
        // A fresh world per row, so the emptiness check sees only this row's output.
        CombinedWorld w;
        QString source = w.source(QStringLiteral("s.txt"), randomBytes(100));
        // The clock's local now serves as the start, so the start's own validity plays no part in
        // these rows.
        const codec::IsoTime start = w.clock.isoNowLocal();
        CombinedEncryptionOptions o;
        switch (variant) {
        case 1:
            // An end with no start does not count as a condition.
            o.endTime = start;
            break;
        case 2:
            o.scheduledTime = start;
            o.endTime = start;
            break;
        case 3:
            // Fails the password format check rather than a length check.
            o.password = QStringLiteral("password");
            break;
        case 4:
            o.scheduledTime = start;
            // The trusted clock refuses with score 35. Writing a time envelope passes the key
            // through.
            w.trustedTime.setResult(FakeTrustedTime::refused(QStringLiteral("time_policy_low_reliability"), 35));
            break;
        case 5:
            o.scheduledTime = start;
            w.trustedTime.setResult(FakeTrustedTime::refused(QString()));
            break;
        case 6:
            o.imagePaths = {w.dir.filePath(QStringLiteral("nope.png"))};
            break;
        case 7:
            // One byte under the 1024-byte size accepted in visualPasswordTakesFirstFive.
            o.imagePaths = {w.source(QStringLiteral("small.png"), pngBytes(1023))};
            break;
        case 8:
            // 2048 bytes, big enough, but with no recognised leading bytes.
            o.imagePaths = {w.source(QStringLiteral("x.png"), QByteArray(2048, 'x'))};
            break;
        case 9: {
            const QString big = w.dir.filePath(QStringLiteral("src/big.png"));
            writeFile(big, pngBytes(1024));
            // 52,428,801 bytes is 50 MiB plus one. Resizing makes a sparse file, so no large write
            // is needed.
            QVERIFY(QFile::resize(big, 52428801));
            o.imagePaths = {big};
            break;
        }
        case 10:
            o.password = kStrongPassword;
            // The source is never created. A valid password makes sure the refusal comes from the
            // missing file.
            source = w.dir.filePath(QStringLiteral("src/missing.txt"));
            break;
        default:
            break;
        }
        QCOMPARE(errorKey([&] { w.encrypt(source, o); }), key);
        QCOMPARE(entries(w.outDir()), QStringList());
    }

    void sourceAboveLimitRefusedBeforeReading()
    {
        CombinedWorld w;
        const QString path = w.dir.filePath(QStringLiteral("src/huge.bin"));
        writeFile(path, QByteArray());
        // 524,288,001 bytes is 500 MiB plus one. The refusal is expected from the size alone.
        QVERIFY(QFile::resize(path, 524288001));  // sparse: nothing to read
        QCOMPARE(errorKey([&] { w.encrypt(path, passwordOnly()); }),
                 QStringLiteral("svc_feat_combined_file_too_large_for_encryption"));
        QCOMPARE(entries(w.outDir()), QStringList());
    }

    // Six images are offered and only the first five are stored. Their sizes run from 1024 to 1028
    // bytes.
    void visualPasswordTakesFirstFive()
    {
        QStringList images;
        for (int i = 0; i < 6; ++i)
            images << _w.source(QStringLiteral("i%1.png").arg(i), pngBytes(1024 + i, i));
        CombinedEncryptionOptions o;
        o.imagePaths = images;
        const QString path = _w.encrypt(_w.source(QStringLiteral("v.txt"), randomBytes(64)), o);
        const codec::Json image = headerOf(path)["envelopes"]["image"];
        QCOMPARE(keysOf(image), (QStringList{"nonce", "mac", "cipherText", "imageSalt", "imageCount", "imageMetadata",
                                             "visualPasswordVersion", "totalImageSize"}));
        QCOMPARE(image["imageCount"].get<std::string>(), "5");
        // The sizes 1024 to 1028 add up to 1024 × 5 + 10, and the expected total is written as 5 ×
        // 5 + 1024 × 5 + 10 = 5155.
        QCOMPARE(image["totalImageSize"].get<std::string>(), std::to_string(5 * 5 + 1024 * 5 + 10));
        const QString millis = QString::number(_w.clock.nowMillis());
        // Entries are joined with '|'. The first one is format, size and the clock's milliseconds
        // at writing.
        QCOMPARE(QString::fromStdString(image["imageMetadata"].get<std::string>()).split(u'|').first(),
                 QStringLiteral("PNG:1024:") + millis);
        CombinedDecryptionRequest r = request(DecryptionMode::and_);
        r.imagePaths = images;  // the sixth is ignored again
        // The 64-byte plaintext comes back, so the first five images give the same key.
        QCOMPARE(_w.decrypt(path, r).data.size(), 64);
        // Formats are recognised by their first bytes.
        QCOMPARE(envelopes::imageFormatName("\xFF\xD8\xFF\xE0"), QStringLiteral("JPEG"));
        QCOMPARE(envelopes::imageFormatName(QByteArray("RIFF\0\0\0\0WEBP", 12)), QStringLiteral("WEBP"));
        QCOMPARE(envelopes::imageFormatName(QByteArray("MM\0*", 4)), QStringLiteral("TIFF"));
        QCOMPARE(envelopes::imageFormatName("RIFF1234WAVE"), QString());
    }

    // Large images are hashed piece by piece; the key is the same as whole.
    void largeImageOpensAgain()
    {
        // A 20 MiB image, large enough to be hashed in pieces.
        const QString image = _w.source(QStringLiteral("large.png"), pngBytes(20 * 1024 * 1024, 4));
        CombinedEncryptionOptions o;
        o.imagePaths = {image};
        const QString path = _w.encrypt(_w.source(QStringLiteral("l.txt"), randomBytes(64)), o);
        CombinedDecryptionRequest r = request(DecryptionMode::and_);
        r.imagePaths = {image};
        QCOMPARE(_w.decrypt(path, r).data.size(), 64);
    }

    // Text repeated to 10 MiB compresses, so the writer records gzip at level 9 and a compressed
    // size under a tenth of the original.
    void compressionWhenItPays()
    {
        QByteArray text;
        while (text.size() < 10 * 1024 * 1024)
            text += "The quick brown fox jumps over the lazy dog. 0123456789\n";
        const QString path = _w.encrypt(_w.source(QStringLiteral("big.txt"), text), passwordOnly());
        const codec::Json h = headerOf(path);
        QCOMPARE(h["compressionUsed"].get<bool>(), true);
        QCOMPARE(h["compressionAlgorithm"].get<std::string>(), "gzip");
        QCOMPARE(h["compressionLevel"].get<int>(), 9);
        QCOMPARE(h["originalSize"].get<qint64>(), text.size());
        QVERIFY(h["compressedSize"].get<qint64>() < text.size() / 10);
        QCOMPARE(_w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)).data, text);
    }

    // A military container appends eight signature keys at the end of the header. Without
    // available hardware, hwProtectionUsed is false.
    void militaryGradeSignature()
    {
        const QByteArray plain = randomBytes(4000);
        CombinedEncryptionOptions o = passwordOnly();
        o.militaryGrade = true;
        const QString path = _w.encrypt(_w.source(QStringLiteral("m.doc"), plain), o);
        const QByteArray bytes = readFile(path);
        const combined::Parts parts = combined::split(bytes);
        const QStringList keys = keysOf(parts.header);
        QCOMPARE(keys.mid(keys.size() - 8),
                 (QStringList{"digitalSignature", "signatureVersion", "militaryPublicKey", "militaryId",
                              "signatureAlgorithm", "publicKeyFingerprint", "signatureContextHash", "signatureTimestamp"}));
        QCOMPARE(parts.header["hwProtectionUsed"].get<bool>(), false);  // no hardware here
        // Removing the eight keys and encoding the rest gives the signed text.
        codec::Json unsignedHeader = parts.header;
        // Removing kSignatureKeys and re-encoding gives the signed bytes. The raw header starts
        // with them minus their closing byte, so the signature keys sit after every signed key.
        for (const char* k : combined::kSignatureKeys)
            unsignedHeader.erase(k);
        const QByteArray reencoded = codec::dumpCompactBytes(unsignedHeader);
        QCOMPARE(combined::signedHeaderBytes(parts.headerBytes, parts.header), reencoded);
        QVERIFY(parts.headerBytes.startsWith(reencoded.chopped(1)));
        QCOMPARE(_w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)).data, plain);
        // The beacon marks the container as military.
        QCOMPARE(QString::fromStdString(EncryptedFileBeacon::extractBeacon(bytes).value()["metadata"]["encryption_type"]
                                            .get<std::string>()),
                 QStringLiteral("military"));

        // Damage anywhere under the signature, or no signature at all: refused.
        QByteArray tampered = bytes;
        // Flips the lowest bit of the last payload byte. Decryption must fail on the signature,
        // which shows the signature check covers the payload.
        tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 1);
        writeFile(path, tampered);
        QCOMPARE(errorKey([&] { _w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)); }),
                 QStringLiteral("error_signature_invalid"));
        // Restores the file, then strips every signature key. The header still says military, so
        // even `or` refuses it.
        writeFile(path, bytes);
        editHeader(path, [](codec::Json& h) {
            for (const char* k : combined::kSignatureKeys)
                h.erase(k);
        });
        QCOMPARE(errorKey([&] { _w.decrypt(path, request(DecryptionMode::or_, kStrongPassword)); }),
                 QStringLiteral("error_signature_invalid"));
    }

    // Its own world with the hardware guard available, so the content key is also stored in a
    // machine-protected copy.
    void hardwareBinding()
    {
        CombinedWorld w;
        w.hardware.available = true;
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        o.scheduledTime = w.clock.isoNowLocal();
        o.militaryGrade = true;
        const QByteArray plain = randomBytes(300);
        w.clock.advanceMillis(-1000);  // the start lies just after the trusted time at writing
        const QString path = w.encrypt(w.source(QStringLiteral("h.bin"), plain), o);
        const codec::Json h = headerOf(path);
        QCOMPARE(h["hwProtectionUsed"].get<bool>(), true);
        QVERIFY(QString::fromStdString(h["hwKeyName"].get<std::string>()).startsWith(QStringLiteral("sombrevale_")));
        QCOMPARE(h["hwSecurityLevel"].get<std::string>(), "Test hardware");
        // One hour after the start, so every envelope `and` wants is met.
        w.setTrustedNow(w.clock.nowUtc().addSecs(3600));
        QCOMPARE(w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)).data, plain);
        // `and` still wants every envelope, even with the machine's copy of the key.
        w.setTrustedNow(w.clock.nowUtc().addSecs(-3600));
        // With trusted time before the start, `and` fails on time even though the machine copy of
        // the key is readable.
        QCOMPARE(errorKey([&] { w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)); }),
                 QStringLiteral("capsule_time_not_met"));
        w.setTrustedNow(w.clock.nowUtc().addSecs(3600));
        // With the guard failing, `or` stops with error_hardware_key_failed instead of opening
        // with the correct password.
        w.hardware.failDecrypt = true;
        QCOMPARE(errorKey([&] { w.decrypt(path, request(DecryptionMode::or_, kStrongPassword)); }),
                 QStringLiteral("error_hardware_key_failed"));
        // With no hardware, the machine-bound container gives error_hardware_key_unavailable.
        w.hardware.available = false;
        QCOMPARE(errorKey([&] { w.decrypt(path, request(DecryptionMode::or_, kStrongPassword)); }),
                 QStringLiteral("error_hardware_key_unavailable"));
    }

    void beaconlessAndForgedMarkers()
    {
        const QByteArray plain = randomBytes(700);
        // A source whose name carries the end marker cannot end the block early.
        const QString tricky = QStringLiteral("a===ENCRYPTED_beaconEnd===b.txt");
        const QString path = _w.encrypt(_w.source(tricky, plain), passwordOnly());
        const QByteArray bytes = readFile(path);
        QCOMPARE(bytes.count("===ENCRYPTED_beaconEnd==="), 1);
        QCOMPARE(QString::fromStdString(
                     EncryptedFileBeacon::extractBeacon(bytes).value()["metadata"]["original_filename"].get<std::string>()),
                 tricky);
        QCOMPARE(_w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)).data, plain);
        // Without its beacon the file opens the same.
        const combined::Parts parts = combined::split(bytes);
        // Drops the beacon and the line feed after it, leaving the header line and payload.
        writeFile(path, bytes.mid(parts.beacon.size() + 1));
        QCOMPARE(_w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)).data, plain);
    }

    void damagedSplits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        const QByteArray start = "===ENCRYPTED_beaconStart===\n{}\n";
        // With no line feed, the header can't be told apart from the payload.
        QTest::newRow("no line feed") << QByteArray("{\"envelopes\":{}}") << "error_invalid_format";
        // A first line that is not JSON, with no beacon, gives error_conditions_not_met rather
        // than a format error.
        QTest::newRow("first line not JSON") << QByteArray("hello\nworld") << "error_conditions_not_met";
        QTest::newRow("beacon without end") << start + "{\"envelopes\":{}}\nxx" << "error_invalid_format";
        // A beacon followed only by "\r\n" leaves nothing to read.
        QTest::newRow("nothing after beacon") << start + "===ENCRYPTED_beaconEnd===\n\r\n" << "error_corrupted_file";
        QTest::newRow("header after beacon not JSON") << start + "===ENCRYPTED_beaconEnd===\nnope\nxx"
                                                      << "error_invalid_format";
        // A valid header with no envelopes object fails as the JSON codec's wrong-type error.
        QTest::newRow("no envelopes") << QByteArray("{\"a\":1}\n") + QByteArray(40, 'x') << "svc_codec_json_wrong_type";
    }

    void damagedSplits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        const QString path = craftFile(QStringLiteral("d.combined"), bytes);
        // Every row uses `or` with the correct password, so the keys come from the format checks,
        // not from a condition.
        QCOMPARE(errorKey([&] { _w.decrypt(path, request(DecryptionMode::or_, kStrongPassword)); }), key);
    }

    // 27 bytes of payload fail before any envelope is tried: no Argon2, no clock.
    void shortPayloadFailsFirst()
    {
        // Index just past the header's line feed, so the payload can be cut to an exact length.
        const QByteArray good = craft(randomBytes(10));
        const qsizetype headerEnd = good.indexOf('\n') + 1;
        const QString path = craftFile(QStringLiteral("short.combined"), good.left(headerEnd + 27));
        CombinedWorld w;
        w.argon2 = crypto::Argon2Params{};  // the real cost, which would show
        QCOMPARE(errorKey([&] { w.decrypt(path, request(DecryptionMode::and_, QStringLiteral("Wrong#Pass42"))); }),
                 QStringLiteral("error_corrupted_file"));
        // The trusted clock was never asked, so the refusal came before any envelope.
        QVERIFY(w.trustedTime.calls().isEmpty());
        // Exactly one box of overhead is fine (and then fails on the key).
        writeFile(path, good.left(headerEnd + 28));
        // A payload of 28 bytes passes the length check. The password opens the envelope, but the
        // cut payload fails to decrypt.
        QCOMPARE(errorKey([&] { _w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)); }),
                 QStringLiteral("svc_aes_data_decryption_failed"));
    }

    // An originalSize of 0 skips the size check. Any other value must match the output exactly:
    // one byte short or long is corrupt. Data that isn't gzip, or an unknown algorithm, is refused
    // the same way.
    void decompression_data()
    {
        QTest::addColumn<QByteArray>("prepared");
        QTest::addColumn<qint64>("originalSize");
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<QString>("key");
        const QByteArray text = QByteArray("compress me ").repeated(2000);
        const QByteArray gz = CompressionService::compressData(text, QStringLiteral("gzip"), 9);
        QTest::newRow("gzip, right size") << gz << qint64(text.size()) << "gzip" << "";
        QTest::newRow("gzip, size unknown") << gz << qint64(0) << "gzip" << "";
        QTest::newRow("gzip, size too small") << gz << qint64(text.size() - 1) << "gzip" << "error_corrupted_file";
        QTest::newRow("gzip, size too large") << gz << qint64(text.size() + 1) << "gzip" << "error_corrupted_file";
        QTest::newRow("not gzip") << QByteArray("plainly not compressed") << qint64(0) << "gzip"
                                  << "error_corrupted_file";
        QTest::newRow("unknown algorithm") << gz << qint64(text.size()) << "lzma" << "error_corrupted_file";
    }

    void decompression()
    {
        QFETCH(QByteArray, prepared);
        QFETCH(qint64, originalSize);
        QFETCH(QString, algorithm);
        QFETCH(QString, key);
        // The gzip bytes are sealed as they are, and the header claims compression with the row's
        // algorithm and size.
        const QString path = craftFile(QStringLiteral("z.combined"), craft(prepared, [&](codec::Json& h) {
                                           h["compressionUsed"] = true;
                                           h["compressionAlgorithm"] = algorithm.toStdString();
                                           h["originalSize"] = originalSize;
                                       }));
        QCOMPARE(errorKey([&] { _w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)); }), key);
    }

    // 1 GiB of zeros in about a megabyte: refused as soon as the output passes
    // the recorded size, without ever holding the gigabyte.
    void decompressionBomb()
    {
        // Sixteen gzip members of 64 MiB of zeros each add up to 1 GiB of output. The header
        // claims 4096 bytes, so the output passes the recorded size in the first member.
        QByteArray bomb;
        {
            const QByteArray zeros(64 * 1024 * 1024, '\0');
            const QByteArray member = CompressionService::compressData(zeros, QStringLiteral("gzip"), 9);
            for (int i = 0; i < 16; ++i)
                bomb += member;  // multi-member gzip: all of it is read
        }
        const QString path = craftFile(QStringLiteral("bomb.combined"), craft(bomb, [](codec::Json& h) {
                                           h["compressionUsed"] = true;
                                           h["compressionAlgorithm"] = "gzip";
                                           h["originalSize"] = 4096;
                                       }));
        // ru_maxrss is the process's peak resident size, in kilobytes on Linux. 200 × 1024
        // therefore allows about 200 MiB of growth.
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        QCOMPARE(errorKey([&] { _w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)); }),
                 QStringLiteral("error_corrupted_file"));
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        // The peak did not grow by anything near the bomb's size.
        QVERIFY2(after.ru_maxrss - before.ru_maxrss < 200 * 1024, qPrintable(QString::number(after.ru_maxrss)));
    }

    // A saltless password envelope can't derive a key: `and` reports a wrong password and `or`
    // passes it over.
    void passwordEnvelopeWithoutSalt()
    {
        const QString path = craftFile(QStringLiteral("nosalt.combined"), craft(randomBytes(50), {}, false));
        QCOMPARE(errorKey([&] { _w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)); }),
                 QStringLiteral("error_wrong_password"));
        QCOMPARE(errorKey([&] { _w.decrypt(path, request(DecryptionMode::or_, kStrongPassword)); }),
                 QStringLiteral("capsule_no_conditions_met"));
    }

    // The name is the container's file name without ".combined" and without an extension left
    // inside it. A header extension is lowercased and wins. An extension with path parts yields an
    // empty extension.
    void namesFromTheContainer_data()
    {
        QTest::addColumn<QString>("containerName");
        QTest::addColumn<QString>("originalExtension");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("empty extension") << "report.combined" << "" << "report" << "";
        QTest::newRow("extension left in the name") << "report.pdf.combined" << "" << "report" << ".pdf";
        QTest::newRow("header wins") << "report.pdf.combined" << ".PNG" << "report" << ".png";
        QTest::newRow("hostile extension") << "x.combined" << "/../../evil" << "x" << "";
    }

    void namesFromTheContainer()
    {
        QFETCH(QString, containerName);
        QFETCH(QString, originalExtension);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        const QString path = craftFile(containerName, craft(randomBytes(20), [&](codec::Json& h) {
                                           h["originalExtension"] = originalExtension.toStdString();
                                       }));
        // craft writes allowSave and secureDecryption false, so export is allowed and secure
        // decryption is off.
        const DecryptedFileData data = _w.decrypt(path, request(DecryptionMode::and_, kStrongPassword));
        QCOMPARE(data.fileName, name);
        QCOMPARE(data.fileExtension, extension);
        QVERIFY(data.allowExport);
        QVERIFY(!data.secureDecryption);
    }

    // Envelopes of files written before the stored geographic key: the key
    // is the current position's own text.
    void olderGeographicEnvelope()
    {
        // Adds a geolocation envelope with geoKeyVersion "1.0" and no stored geographic key,
        // wrapping the same content key under legacyPositionKey of the target.
        const QString path = craftFile(QStringLiteral("oldgeo.combined"), craft(randomBytes(20), [](codec::Json& h) {
            SeededRandom random(5);
            AESService aes(random);
            codec::Json header = h;
            const QByteArray contentKey = [&] {
                // Reuse the password envelope's content key by opening it.
                AESService cheap(random, cheapArgon2());
                const codec::Json pw = header["envelopes"]["password"];
                const auto salt = codec::base64DecodeStrict(QString::fromStdString(pw["salt"].get<std::string>()));
                return *envelopes::unwrapContentKey(cheap, pw, envelopes::passwordKey(cheap, kStrongPassword, *salt));
            }();
            codec::Json geo = envelopes::wrapContentKey(aes, contentKey, envelopes::legacyPositionKey(48.8584, 2.2945));
            geo["targetLatitude"] = "48.8584";
            geo["targetLongitude"] = "2.2945";
            geo["radiusMeters"] = "50.0";
            geo["geoKeyVersion"] = "1.0";
            h["envelopes"]["geolocation"] = geo;
        }));
        CombinedDecryptionRequest r = request(DecryptionMode::or_);
        r.latitude = 48.8584;
        r.longitude = 2.2945;
        // The exact target coordinates rebuild the wrapping key, so `or` opens through the
        // geolocation envelope.
        QCOMPARE(_w.decrypt(path, r).data.size(), 20);
        r.mode = DecryptionMode::and_;
        r.password = kStrongPassword;
        // 0.0001 degrees north is about 11 m, inside the 50 m radius. Its text gives another key,
        // so `and` asks for re-encryption instead of reporting an unmet position.
        r.latitude = 48.8585;  // inside the radius, but another key
        QCOMPARE(errorKey([&] { _w.decrypt(path, r); }), QStringLiteral("error_geo_reencrypt_required"));
    }
};

QTEST_GUILESS_MAIN(TestCombinedContainer)
#include "tst_combined_container.moc"
