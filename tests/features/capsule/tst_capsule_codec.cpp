/*
 * Unit tests of the capsule file codec, run in a fixed CapsuleWorld. Each test builds capsules
 * under chosen conditions, opens them with good or deliberately broken inputs, and compares the
 * outcome with an expected translation key. build and openKey turn a build into bytes and an open
 * into a single string ("opened" or the error key). splitCapsule and joinCapsule let a test edit
 * the header and reassemble the file. A time-only capsule's content key can be rebuilt from its
 * header alone, so timeContentKey and sealBody let tests seal forged payloads that pass
 * authentication and reach the payload parser. Tests create their own Fixture and worlds, so
 * changes to trusted time or position never leak between cases.
 */
#include "CapsuleTestKit.h"

#include "core/codec/Base64.h"
#include "core/crypto/CryptoTestSupport.h"
#include "core/crypto/Primitives.h"
#include "core/storage/AtomicWriter.h"
#include "core/unlock/ContentKeyEnvelopes.h"

#include <QtTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// protectionFor pads this password with spaces when building, while goodInputs passes it bare.
// Round trips therefore only pass if the surrounding spaces are not part of the key.
const QString kPassword = QStringLiteral("Kx7#mQ2!vLp9");
// goodInputs reports exactly this point, and the header stores it rounded to four decimals.
constexpr CapsuleGeoPoint kTarget{55.755814, 37.617635};

// Two images that unlock, and a third with a different seed that does not. All three live in the
// fixture's temporary folder and disappear with it.
struct Fixture {
    QTemporaryDir dir;
    QStringList images;
    QStringList otherImages;
    Fixture()
    {
        images = {writeTemp(dir, "a.png", makeImage(1)), writeTemp(dir, "b.png", makeImage(2))};
        otherImages = {writeTemp(dir, "c.png", makeImage(3))};
    }
};

// Maps the mask bits to conditions. The time window runs one hour either side of the world's fixed
// clock, so the default trusted time falls inside it. Geo uses a 250 m radius around kTarget.
// Saving attachments is allowed, so the access setting never refuses an open.
CapsuleProtection protectionFor(int mask, DecryptionMode mode, const Fixture& f, const CapsuleWorld& w)
{
    CapsuleProtection p;
    p.mode = mode;
    p.attachmentsAccess = CapsuleAttachmentAccess::allowSave;
    if (mask & capsule_bits::kPassword)
        p.password = QStringLiteral("  ") + kPassword + QStringLiteral(" ");
    if (mask & capsule_bits::kTime) {
        p.notBefore = codec::IsoTime::fromMicros(w.clock.nowMicros() - 3600'000'000LL, false);
        p.notAfter = codec::IsoTime::fromMicros(w.clock.nowMicros() + 3600'000'000LL, false);
    }
    if (mask & capsule_bits::kGeo) {
        p.target = kTarget;
        p.radiusMeters = 250.0;
    }
    if (mask & capsule_bits::kImages)
        p.imagePaths = f.images;
    return p;
}

// Inputs that satisfy every condition protectionFor can set. Time needs no input: the codec reads
// it from the world's trusted clock.
CapsuleOpenInputs goodInputs(const Fixture& f)
{
    CapsuleOpenInputs in;
    in.password = kPassword;
    in.imagePaths = f.images;
    in.location = kTarget;
    return in;
}

// Covers a plain name, a non-ASCII name and an unnamed zero-length entry, so round trips exercise
// empty attachments too.
QList<CapsuleAttachment> sampleAttachments()
{
    return {{QStringLiteral("report.pdf"), QByteArray("%PDF-1.4 body", 13)},
            {QStringLiteral("фото 1.png"), makeImage(9)},
            {QString(), QByteArray()}};
}

// The id, message and recipient instruction are fixed, createdAt comes from the fixed clock, and
// the title doubles as the visual label. Two worlds built the same way therefore produce identical
// bytes, which attachmentsGivenByPath and streamedIntoAWriter rely on.
QByteArray build(CapsuleWorld& w, const CapsuleProtection& p, const QList<CapsuleAttachment>& attachments = sampleAttachments(),
                 const QString& title = QStringLiteral("Report"))
{
    CapsuleVisualIdentity identity;
    identity.visualLabel = title;
    identity.visualEmoji = QStringLiteral("🔒");
    return w.codec().buildEncryptedFileBytes(attachments, QStringLiteral("k3v9q0w2m7ax_1734170000000"), title,
                                             w.clock.isoNowLocal(), QStringLiteral("Привет, world"), p,
                                             QStringLiteral("read me"), true, identity);
}

// Folds both outcomes into one string, so data tables compare a single column. Any exception other
// than LocalizedError propagates and fails the test.
QString openKey(CapsuleWorld& w, const QByteArray& file, const CapsuleOpenInputs& in)
{
    try {
        w.codec().openEncryptedFileBytes(file, in);
        return QStringLiteral("opened");
    } catch (const LocalizedError& e) {
        return e.key();
    }
}

// A time-only capsule's content key can be rebuilt from its header; tests use
// it to seal bodies of their own.
QByteArray timeContentKey(const codec::Json& header)
{
    const codec::Json& e = header["envelopes"]["time"];
    // Both bounds are converted to UTC before the time text is formed. notAfter is optional, and a
    // file without it uses an open-ended text.
    const auto start = codec::IsoTime::parse(QString::fromStdString(e["notBefore"].get<std::string>()))->toUtc();
    std::optional<codec::IsoTime> end;
    if (e.contains("notAfter"))
        end = codec::IsoTime::parse(QString::fromStdString(e["notAfter"].get<std::string>()))->toUtc();
    const QByteArray salt = *codec::base64DecodeStrict(QString::fromStdString(e["timeSalt"].get<std::string>()));
    SystemRandom random;
    AESService aes(random);
    // Nothing secret goes into this unwrap: the key comes from the time text and the salt, both
    // stored in clear in the header.
    return *envelopes::unwrapContentKey(aes, e, envelopes::timeKey(envelopes::timeText(start, end), salt));
}

// Lays out the body as nonce (12 bytes), then MAC (16), then ciphertext. Readers in these tests
// split it with first(12), mid(12, 16) and mid(28), so any body under 28 bytes cannot be valid.
QByteArray sealBody(const QByteArray& key, const QByteArray& payload)
{
    const QByteArray nonce(12, '\x05');
    const auto sealed = crypto::aeadEncrypt(crypto::Aead::Aes256Gcm, key, nonce, payload);
    return nonce + sealed.mac + sealed.ciphertext;
}

// Writes v big-endian into exactly n bytes, dropping higher bytes. For example, be(258, 2) gives
// 0x01 0x02, and be(0xFFFFFFFF, 4) gives four 0xFF bytes.
QByteArray be(quint64 v, int n)
{
    QByteArray out(n, '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        out[i] = char(v & 0xFF);
    return out;
}

} // namespace

class TestCapsuleCodec : public QObject {
    Q_OBJECT

private slots:
    void roundTripEveryConditionSet_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("andMode");
        // The 15 non-empty masks times two modes give 30 rows.
        for (int mask = 1; mask <= 15; ++mask)
            for (bool andMode : {true, false})
                QTest::addRow("mask%d-%s", mask, andMode ? "and" : "or") << mask << andMode;
    }
    void roundTripEveryConditionSet()
    {
        QFETCH(int, mask);
        QFETCH(bool, andMode);
        Fixture f;
        CapsuleWorld w;
        const auto mode = andMode ? DecryptionMode::and_ : DecryptionMode::or_;
        const CapsuleProtection p = protectionFor(mask, mode, f, w);
        const QByteArray file = build(w, p);
        const CapsuleOpenResult r = w.codec().openEncryptedFileBytes(file, goodInputs(f));
        QCOMPARE(r.message, QStringLiteral("Привет, world"));
        QCOMPARE(r.attachments, sampleAttachments());
        QCOMPARE(r.id, QStringLiteral("k3v9q0w2m7ax_1734170000000"));
        QCOMPARE(r.policyMask, mask);
        // policyOp is 0 for a single condition, whatever the mode. With two or more it is 1 for
        // "and" and 2 for "or". For example, mask 6 in "and" gives 1, and mask 4 gives 0 in both
        // modes.
        const int bits = std::popcount(unsigned(mask));
        QCOMPARE(r.policyOp, bits < 2 ? 0 : (andMode ? 1 : 2));
        // The protection's own summary keeps the chosen mode even when only one condition is set,
        // unlike the opened result above.
        QCOMPARE(p.toSummary().op, andMode ? 1 : 2);
        QCOMPARE(r.attachmentsAccess, CapsuleAttachmentAccess::allowSave);
        QCOMPARE(r.visualEmoji, QStringLiteral("🔒"));
        // createdAt round-trips exactly to the fixed clock's microseconds.
        QCOMPARE(r.createdAt.microsSinceEpoch(), w.clock.nowMicros());

        // Each condition failing on its own: "and" names it, "or" passes over
        // it silently as long as another condition holds.
        struct Breaker {
            int bit;
            const char* key;
            std::function<void(CapsuleOpenInputs&, CapsuleWorld&)> breakIt;
        };
        const QList<Breaker> breakers{
            {capsule_bits::kPassword, "capsule_password_invalid", [](CapsuleOpenInputs& in, CapsuleWorld&) { in.password = QStringLiteral("wrong"); }},
            {capsule_bits::kTime, "capsule_time_not_met", [](CapsuleOpenInputs&, CapsuleWorld& ww) {
                 // Two hours after the fixed time is past the one-hour notAfter set by
                 // protectionFor.
                 ww.trustedTime.setResult(FakeTrustedTime::trusted(QDateTime::fromMSecsSinceEpoch(kNowMs + 7200'000, Qt::UTC)));
             }},
            {capsule_bits::kGeo, "capsule_geo_not_met", [](CapsuleOpenInputs& in, CapsuleWorld&) { in.location = CapsuleGeoPoint{55.8, 37.7}; }},
            {capsule_bits::kImages, "capsule_images_invalid", [&f](CapsuleOpenInputs& in, CapsuleWorld&) { in.imagePaths = f.otherImages; }},
        };
        for (const Breaker& b : breakers) {
            if (!(mask & b.bit))
                continue;
            CapsuleOpenInputs in = goodInputs(f);
            // A fresh world per breaker, so a changed trusted time affects only this attempt.
            CapsuleWorld broken;
            b.breakIt(in, broken);
            // In "and" mode the breaker's own key is expected. In "or" mode, a lone condition
            // gives no_conditions_met, and otherwise another condition opens the capsule. For
            // example, mask 3 in "or" with a wrong password still opens through time.
            const QString expected = andMode ? QString::fromLatin1(b.key)
                                             : (mask == b.bit ? QStringLiteral("capsule_no_conditions_met") : QStringLiteral("opened"));
            QCOMPARE(openKey(broken, file, in), expected);
        }
    }

    void refusalsOfTheReader_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("andMode");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("key");
        // Masks use 1 for password, 2 for time, 4 for geo and 8 for images, matching the
        // capsule_bits values in protectionFor.
        QTest::newRow("no password") << 1 << true << "no-password" << "capsule_password_required";
        QTest::newRow("blank password") << 1 << true << "blank-password" << "capsule_password_required";
        QTest::newRow("no images") << 8 << true << "no-images" << "capsule_images_required";
        // A refusal from the trusted clock surfaces its own key, while an empty result just means
        // the time is not met.
        QTest::newRow("trusted clock refuses") << 2 << true << "time-refused" << "time_policy_sync_failed";
        QTest::newRow("trusted clock without a key") << 2 << true << "time-silent" << "capsule_time_not_met";
        QTest::newRow("measured position outside") << 4 << true << "fix-outside" << "capsule_geo_not_met";
        // A simulated fix at the exact target still fails the geo condition.
        QTest::newRow("simulated position") << 4 << true << "fix-mocked" << "capsule_geo_not_met";
        QTest::newRow("no position") << 4 << true << "fix-none" << "capsule_geo_not_met";
        QTest::newRow("wrong password before images") << 9 << true << "wrong-password" << "capsule_password_invalid";
        QTest::newRow("or: nothing met") << 9 << false << "no-password-no-images" << "capsule_no_conditions_met";
        QTest::newRow("measured position inside") << 4 << true << "fix-inside" << "opened";
        // In "or" mode a refusing trusted clock does not block the password from opening.
        QTest::newRow("or: clock refuses, password opens") << 3 << false << "time-refused" << "opened";
        // In "or" mode an image path that cannot be read is still an error, even though the
        // password alone would open.
        QTest::newRow("or: unreadable image is still an error") << 9 << false << "missing-image" << "svc_io_file_not_found";
    }
    void refusalsOfTheReader()
    {
        QFETCH(int, mask);
        QFETCH(bool, andMode);
        QFETCH(QString, change);
        QFETCH(QString, key);
        Fixture f;
        CapsuleWorld w;
        const QByteArray file = build(w, protectionFor(mask, andMode ? DecryptionMode::and_ : DecryptionMode::or_, f, w));
        CapsuleOpenInputs in = goodInputs(f);
        // contains() also matches "no-password-no-images", which clears both inputs. The image
        // check below works the same way.
        if (change.contains(QLatin1String("no-password")))
            in.password.reset();
        if (change == QLatin1String("blank-password"))
            in.password = QStringLiteral("   ");
        if (change == QLatin1String("wrong-password"))
            in.password = QStringLiteral("nope");
        if (change.contains(QLatin1String("no-images")))
            in.imagePaths.clear();
        if (change == QLatin1String("missing-image"))
            in.imagePaths = {f.dir.filePath("gone.png")};
        if (change == QLatin1String("time-refused"))
            w.trustedTime.setResult(FakeTrustedTime::refused(QStringLiteral("time_policy_sync_failed")));
        if (change == QLatin1String("time-silent"))
            w.trustedTime.setResult(TrustedTimeResult{});
        if (change.startsWith(QLatin1String("fix-"))) {
            // Without an explicit location the codec asks the position source. "fix-none" enqueues
            // nothing, so no fix is available.
            in.location.reset();
            if (change == QLatin1String("fix-outside"))
                w.position.enqueue(makeFix(55.80, 37.70, w.clock.nowUtc()));
            if (change == QLatin1String("fix-inside"))
                w.position.enqueue(makeFix(55.7560, 37.6180, w.clock.nowUtc()));
            if (change == QLatin1String("fix-mocked")) {
                PositionFix fix = makeFix(kTarget.latitude, kTarget.longitude, w.clock.nowUtc());
                fix.isMocked = true;
                w.position.enqueue(fix);
            }
        }
        QCOMPARE(openKey(w, file, in), key);
    }

    void timeWindowBoundsAndClockChoice()
    {
        Fixture f;
        CapsuleWorld w;
        CapsuleProtection p;
        p.mode = DecryptionMode::and_;
        // Microseconds survive the header text and the key is rebuilt from it.
        p.notBefore = codec::IsoTime::fromMicros(w.clock.nowMicros() - 123456, false);
        p.notAfter = codec::IsoTime::fromMicros(w.clock.nowMicros() + 654321, false);
        QByteArray file = build(w, p);
        auto [header, body] = splitCapsule(file);
        // The fraction .876544 is one second minus 0.123456 s, which shows the microsecond offset
        // survives in the stored text.
        QCOMPARE(header["envelopes"]["time"]["notBefore"].get<std::string>(), std::string("2026-12-14T08:30:14.876544Z"));
        // The world's default profile is written into the time envelope.
        QCOMPARE(header["envelopes"]["time"]["timeTrustMode"].get<std::string>(), std::string("balanced"));
        // Empty inputs suffice, because time is the only condition and it needs no input.
        QCOMPARE(openKey(w, file, {}), QStringLiteral("opened"));

        // Both bounds are inclusive.
        for (qint64 now : {w.clock.nowMicros() - 123456, w.clock.nowMicros() + 654321}) {
            CapsuleWorld edge;
            // The trusted clock has millisecond precision, so these exact microsecond edges are
            // checked on the local clock instead.
            edge.trustedTime.setResult(FakeTrustedTime::trusted(QDateTime::fromMSecsSinceEpoch(now / 1000, Qt::UTC)));
            // Milliseconds only on the trusted clock: check the edges on the local clock.
            header["envelopes"]["time"].erase("timeTrustMode");
            edge.clock.setMicros(now);
            QCOMPARE(openKey(edge, joinCapsule(header, body), {}), QStringLiteral("opened"));
            // One microsecond outside either bound must fail, which together with the line above
            // shows both bounds are inclusive.
            edge.clock.setMicros(now < w.clock.nowMicros() ? now - 1 : now + 1);
            QCOMPARE(openKey(edge, joinCapsule(header, body), {}), QStringLiteral("capsule_time_not_met"));
            QVERIFY(edge.trustedTime.calls().isEmpty());
        }
        // Strict files force a synchronisation.
        w.profile = TimeTrustProfile::strict;
        file = build(w, p);
        CapsuleWorld reader;
        QCOMPARE(openKey(reader, file, {}), QStringLiteral("opened"));
        // The reader's world keeps the balanced profile, yet the strict file still triggers
        // exactly one call, passing strict and true.
        QCOMPARE(reader.trustedTime.calls().size(), 1);
        QCOMPARE(reader.trustedTime.calls().first(), std::pair(TimeTrustProfile::strict, true));
    }

    void headerAndPayloadForm()
    {
        Fixture f;
        CapsuleWorld w;
        CapsuleProtection p = protectionFor(15, DecryptionMode::and_, f, w);
        // A five-decimal latitude is stored rounded to four decimals, and the whole-number
        // longitude is still written as "10.0".
        p.target = CapsuleGeoPoint{55.75583, 10.0};
        // Adds four more images to the two from the fixture, six in total.
        for (int i = 0; i < 4; ++i)
            p.imagePaths << writeTemp(f.dir, QStringLiteral("x%1.png").arg(i), makeImage(20 + i));
        const QByteArray file = build(w, p);
        QVERIFY(file.startsWith("QZCAPS1 {\"v\":2,\"suite\":\"aes-256-gcm\",\"mode\":\"and\",\"envelopes\":{\"password\":{\"nonce\":"));
        const auto [header, body] = splitCapsule(file);
        QStringList keys;
        for (const auto& [k, v] : header.items())
            keys << QString::fromStdString(k);
        QCOMPARE(keys, QStringList({"v", "suite", "mode", "envelopes", "createdAt", "title", "showUnlockTimer", "wm", "wmv"}));
        QStringList names;
        for (const auto& [k, v] : header["envelopes"].items())
            names << QString::fromStdString(k);
        QCOMPARE(names, QStringList({"password", "time", "image", "geolocation"}));
        const codec::Json& geo = header["envelopes"]["geolocation"];
        QCOMPARE(geo["targetLatitude"].get<std::string>(), std::string("55.7558"));
        QCOMPARE(geo["targetLongitude"].get<std::string>(), std::string("10.0"));
        QCOMPARE(geo["radiusMeters"].get<std::string>(), std::string("250.0"));
        // The geo key blob decodes to exactly 60 bytes. The damaged-file table shows that 59 and
        // 20 bytes are rejected with different keys.
        QCOMPARE(codec::base64DecodeStrict(QString::fromStdString(geo["encryptedGeoKey"].get<std::string>()))->size(), 60);
        // Only five of the six images are recorded in the count.
        QCOMPARE(header["envelopes"]["image"]["imageCount"].get<std::string>(), std::string("5"));
        QCOMPARE(header["createdAt"].get<std::string>(), std::string("2026-12-14T08:30:15.000Z"));
        // Only the first five images count.
        CapsuleOpenInputs in = goodInputs(f);
        // The opener supplies the rounded target, exactly as it appears in the header.
        in.location = CapsuleGeoPoint{55.7558, 10.0};
        // The first five images open the capsule, and four are not enough, so the sixth never
        // counts.
        in.imagePaths = p.imagePaths.mid(0, 5);
        QCOMPARE(openKey(w, file, in), QStringLiteral("opened"));
        in.imagePaths = p.imagePaths.mid(0, 4);
        QCOMPARE(openKey(w, file, in), QStringLiteral("capsule_images_invalid"));

        // The payload: magic, JSON in its order, then the entries; an empty
        // attachment is two and four zero bytes.
        const QByteArray key = [&] {
            CapsuleProtection t;
            t.notBefore = codec::IsoTime::fromMicros(0, true);
            const QByteArray timeOnly = build(w, t, {{QString(), QByteArray()}});
            const auto [h, b] = splitCapsule(timeOnly);
            const QByteArray k = timeContentKey(h);
            const QByteArray plain = crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, k, b.first(12), b.mid(28), b.mid(12, 16));
            // The JSON length is the 4-byte big-endian value at offsets 7 to 10, right after the
            // 7-byte magic, so the JSON starts at offset 11.
            const quint32 m = quint32(be(0, 0).size()) + quint32((uchar(plain[7]) << 24) | (uchar(plain[8]) << 16) | (uchar(plain[9]) << 8) | uchar(plain[10]));
            const QByteArray json = plain.mid(11, m);
            // The QVERIFY macros return early from the function they are in. This void lambda
            // keeps them out of the QByteArray-returning outer lambda.
            [&] {
                QVERIFY(plain.startsWith("QZCPLD1"));
                QVERIFY(json.startsWith("{\"id\":\"k3v9q0w2m7ax_1734170000000\",\"title\":\"Report\",\"createdAt\":"));
                // This protection never set an access value, and it is written as "inAppOnly". The
                // JSON fields come in this fixed order.
                QVERIFY(json.contains("\"message\":\"Привет, world\",\"attachmentsAccess\":\"inAppOnly\",\"recipientInstruction\":\"read me\",\"visualType\":\"document\",\"visualLabel\":\"Report\",\"visualCover\":null,\"visualCoverName\":null,\"visualEmoji\":\"🔒\",\"attachments\":[{\"name\":\"\",\"size\":0}]}"));
                // The bytes after the JSON are a 2-byte entry count of 1, then a 2-byte name
                // length of 0, then a 4-byte size of 0.
                QCOMPARE(plain.mid(11 + m), QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
            }();
            return k;
        }();
        // A 32-byte content key, the size AES-256-GCM needs.
        QCOMPARE(key.size(), 32);
    }

    void damagedFilesFailWithTheirKeys_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("key");
        QTest::newRow("no line feed") << "no-lf" << "invalid_capsule_format";
        QTest::newRow("line feed first") << "lf-first" << "invalid_capsule_format";
        QTest::newRow("wrong magic") << "magic" << "invalid_capsule_format";
        QTest::newRow("broken JSON") << "json" << "svc_codec_json_invalid";
        QTest::newRow("no envelopes") << "no-envelopes" << "invalid_capsule_format";
        QTest::newRow("empty envelopes") << "empty-envelopes" << "invalid_capsule_format";
        QTest::newRow("short nonce") << "nonce" << "capsule_envelope_field_invalid";
        QTest::newRow("long mac") << "mac" << "capsule_envelope_field_invalid";
        QTest::newRow("short wrapped key") << "cipher" << "capsule_envelope_field_invalid";
        QTest::newRow("geo key blob 59") << "geo59" << "capsule_envelope_field_invalid";
        // A 59-byte geo blob is a bad field, while a 20-byte one is treated as a broken file. The
        // sizes lead to different keys.
        QTest::newRow("geo key blob 20") << "geo20" << "invalid_capsule_format";
        QTest::newRow("radius not a number") << "radius" << "capsule_envelope_field_invalid";
        QTest::newRow("no notBefore") << "no-start" << "invalid_capsule_format";
        QTest::newRow("mistyped notBefore") << "bad-start" << "capsule_envelope_field_invalid";
        QTest::newRow("body too short") << "short-body" << "invalid_capsule_format";
        QTest::newRow("body altered") << "body" << "svc_aes_data_decryption_failed";
        // An envelope the reader does not know cannot be met, so "and" mode refuses with
        // all_conditions_required.
        QTest::newRow("extra envelope in and mode") << "extra" << "capsule_all_conditions_required";
        // Each build draws a new content key, so another capsule's time envelope unwraps a key
        // that does not match this body.
        QTest::newRow("wraps of other keys") << "mismatch" << "capsule_key_mismatch";
        QTest::newRow("payload magic") << "payload-magic" << "invalid_capsule_payload";
        QTest::newRow("payload JSON length past the end") << "payload-json-length" << "invalid_capsule_payload";
        QTest::newRow("attachment length past the end") << "payload-attachment" << "invalid_capsule_payload";
        QTest::newRow("attachment name not UTF-8") << "payload-name" << "invalid_capsule_payload";
        QTest::newRow("payload of a wrong type") << "payload-type" << "svc_codec_json_wrong_type";
        // Only the exact "inAppOnly" restricts; any other access value opens (as saving allowed).
        QTest::newRow("access of another type") << "payload-access" << "opened";
    }
    void damagedFilesFailWithTheirKeys()
    {
        QFETCH(QString, damage);
        QFETCH(QString, key);
        Fixture f;
        CapsuleWorld w;
        // The capsule is time plus geo in "and" mode. goodInputs satisfies both, so only the
        // damage decides the outcome.
        const QByteArray file = build(w, protectionFor(6, DecryptionMode::and_, f, w));
        auto [header, body] = splitCapsule(file);
        codec::Json& envs = header["envelopes"];
        QByteArray out;
        // The lambda captures the header by reference, so it seals under whatever header is
        // current when it is called. The payload branches replace the header first.
        const auto payload = [&](const QByteArray& plain) { return joinCapsule(header, sealBody(timeContentKey(header), plain)); };
        const QByteArray json = "{\"id\":\"x\"}";
        if (damage == QLatin1String("no-lf")) out = file.left(file.indexOf('\n'));
        else if (damage == QLatin1String("lf-first")) out = "\n" + file;
        else if (damage == QLatin1String("magic")) out = "QZCAPS2" + file.mid(7);
        else if (damage == QLatin1String("json")) out = "QZCAPS1 {\"v\":2,\n" + body;
        else if (damage == QLatin1String("no-envelopes")) { header.erase("envelopes"); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("empty-envelopes")) { envs = codec::Json::object(); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("nonce")) { envs["time"]["nonce"] = codec::toUtf8(codec::base64Encode(QByteArray(11, 'a'))); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("mac")) { envs["geolocation"]["mac"] = codec::toUtf8(codec::base64Encode(QByteArray(17, 'a'))); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("cipher")) { envs["time"]["cipherText"] = codec::toUtf8(codec::base64Encode(QByteArray(31, 'a'))); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("geo59")) { envs["geolocation"]["encryptedGeoKey"] = codec::toUtf8(codec::base64Encode(QByteArray(59, 'a'))); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("geo20")) { envs["geolocation"]["encryptedGeoKey"] = codec::toUtf8(codec::base64Encode(QByteArray(20, 'a'))); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("radius")) { envs["geolocation"]["radiusMeters"] = "wide"; out = joinCapsule(header, body); }
        else if (damage == QLatin1String("no-start")) { envs["time"].erase("notBefore"); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("bad-start")) { envs["time"]["notBefore"] = "soon"; out = joinCapsule(header, body); }
        else if (damage == QLatin1String("short-body")) out = joinCapsule(header, body.left(27));
        else if (damage == QLatin1String("body")) { body[body.size() - 1] = char(body.back() ^ 1); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("extra")) { envs["future"] = codec::Json::object(); out = joinCapsule(header, body); }
        else if (damage == QLatin1String("mismatch")) {
            const auto [other, otherBody] = splitCapsule(build(w, protectionFor(6, DecryptionMode::and_, f, w)));
            envs["time"] = other["envelopes"]["time"];
            out = joinCapsule(header, body);
        } else {
            // Bodies of our own under the rebuilt content key of a time-only capsule.
            header = splitCapsule(build(w, protectionFor(2, DecryptionMode::and_, f, w))).first;
            if (damage == QLatin1String("payload-magic")) out = payload("QZCPLD2" + be(json.size(), 4) + json + be(0, 2));
            else if (damage == QLatin1String("payload-json-length")) out = payload("QZCPLD1" + be(0xFFFFFFFF, 4) + json);
            else if (damage == QLatin1String("payload-attachment")) out = payload("QZCPLD1" + be(json.size(), 4) + json + be(1, 2) + be(1, 2) + "a" + be(0x7FFFFFFF, 4) + "xyz");
            else if (damage == QLatin1String("payload-name")) out = payload("QZCPLD1" + be(json.size(), 4) + json + be(1, 2) + be(2, 2) + "\xC3\x28" + be(0, 4));
            else if (damage == QLatin1String("payload-type")) { const QByteArray j = "{\"message\":5}"; out = payload("QZCPLD1" + be(j.size(), 4) + j + be(0, 2)); }
            else if (damage == QLatin1String("payload-access")) { const QByteArray j = "{\"attachmentsAccess\":false}"; out = payload("QZCPLD1" + be(j.size(), 4) + j + be(0, 2)); }
        }
        QCOMPARE(openKey(w, out, goodInputs(f)), key);
    }

    void noConditionsAndLimits()
    {
        CapsuleWorld w;
        CapsuleProtection p;
        // A password of only spaces does not count as a condition, so this protection has none.
        p.password = QStringLiteral("   ");
        try {
            build(w, p);
            QFAIL("built without conditions");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("capsule_no_conditions"));
        }
        // With a time condition added, the build gets as far as the attachment names.
        p.notBefore = w.clock.isoNowLocal();
        try {
            // The name is 70000 one-byte characters, more than the 2-byte name length in the
            // payload can hold.
            build(w, p, {{QString(70000, u'n'), QByteArray()}});
            QFAIL("name too long accepted");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("capsule_attachment_name_too_long"));
        }
    }

    // An attachment given by path is read straight into the capsule and makes
    // the same file as its bytes would; a file that changed size since it
    // was given is refused, and a missing one when it is given.
    void attachmentsGivenByPath()
    {
        Fixture f;
        const QByteArray content = makeImage(9);
        const QString path = writeTemp(f.dir, "by-path.bin", content);
        CapsuleWorld byBytes;
        CapsuleWorld byPath;
        // Both worlds start from the same seed, so building from bytes and from a path must give
        // byte-identical files.
        const CapsuleProtection p = protectionFor(capsule_bits::kTime, DecryptionMode::or_, f, byBytes);
        const CapsuleAttachment empty{QStringLiteral("empty"), QByteArray()};
        const QByteArray expected = build(byBytes, p, {{QStringLiteral("by-path.bin"), content}, empty});
        const QByteArray built =
            build(byPath, p, {CapsuleAttachment::fromFile(QStringLiteral("by-path.bin"), path), empty});
        QVERIFY(built == expected);

        // The snapshot is taken first, then the file is rewritten larger. The build must notice
        // the size change rather than include the new bytes.
        const CapsuleAttachment stale = CapsuleAttachment::fromFile(QStringLiteral("by-path.bin"), path);
        writeTemp(f.dir, "by-path.bin", content + "grown");
        try {
            build(byPath, p, {stale});
            QFAIL("an attachment that changed was built");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_io_read_failed"));
        }
        // A missing file is rejected when the attachment is created, before any build.
        QVERIFY_THROWS_EXCEPTION(LocalizedError,
                                 CapsuleAttachment::fromFile(QStringLiteral("x"), f.dir.filePath(QStringLiteral("none"))));
    }

    // Streamed into a file writer, attachments given by path and in memory
    // pass through in pieces: the file is the in-memory build to the byte,
    // and a refusal or a failed read leaves nothing in the folder.
    void streamedIntoAWriter()
    {
        Fixture f;
        const QByteArray large = test::SeededRandom(3).bytes(2 * 1024 * 1024 + 1234);  // crosses pieces
        const QByteArray small = makeImage(9);
        const QString largePath = writeTemp(f.dir, "large.bin", large);
        const QString smallPath = writeTemp(f.dir, "small.bin", small);
        const QString emptyPath = writeTemp(f.dir, "empty.bin", QByteArray());
        CapsuleWorld inMemory;
        CapsuleWorld streamed;
        const CapsuleProtection p = protectionFor(capsule_bits::kTime, DecryptionMode::or_, f, inMemory);
        const QList<CapsuleAttachment> given{{QStringLiteral("large.bin"), large},
                                             {QStringLiteral("small.bin"), small},
                                             {QStringLiteral("empty.bin"), QByteArray()},
                                             {QStringLiteral("kept.bin"), large.left(1024 * 1024 + 1)}};
        const QList<CapsuleAttachment> byPath{CapsuleAttachment::fromFile(QStringLiteral("large.bin"), largePath),
                                              CapsuleAttachment::fromFile(QStringLiteral("small.bin"), smallPath),
                                              CapsuleAttachment::fromFile(QStringLiteral("empty.bin"), emptyPath),
                                              given[3]};
        const QByteArray expected = build(inMemory, p, given);

        QTemporaryDir out;
        qint64 returned = -1;
        qint64 written = -1;
        // Streams into an atomic writer under a byte limit, records both the codec's returned size
        // and the writer's count, and commits to a fixed name.
        auto stream = [&](CapsuleWorld& w, const QList<CapsuleAttachment>& attachments, qint64 maxBytes) {
            AtomicFileWriter writer(out.path());
            CapsuleVisualIdentity identity;
            identity.visualLabel = QStringLiteral("Report");
            identity.visualEmoji = QStringLiteral("🔒");
            const qint64 size = w.codec().writeEncryptedFile(
                writer, maxBytes, attachments, QStringLiteral("k3v9q0w2m7ax_1734170000000"), QStringLiteral("Report"),
                w.clock.isoNowLocal(), QStringLiteral("Привет, world"), p, QStringLiteral("read me"), true, identity);
            returned = size;
            written = writer.bytesWritten();
            return writer.commitReplacing(out.filePath(QStringLiteral("streamed.qzcaps")));
        };
        // A limit equal to the exact file size is accepted.
        QFile file(stream(streamed, byPath, expected.size()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == expected);
        QCOMPARE(returned, qint64(expected.size()));
        QCOMPARE(written, qint64(expected.size()));
        file.close();
        QVERIFY(file.remove());
        const CapsuleOpenResult opened = inMemory.codec().openEncryptedFileBytes(expected, goodInputs(f));
        QCOMPARE(opened.attachments.size(), 4);
        QVERIFY(opened.attachments[0].bytes == large);

        auto refusal = [&](const QList<CapsuleAttachment>& attachments, qint64 maxBytes) {
            CapsuleWorld w;
            // Each refusal uses a fresh world with the same seed, so the file would be the same
            // size as the expected one.
            return test::caughtError([&] { stream(w, attachments, maxBytes); }).key();
        };
        // One byte under the final size is refused as too large.
        QCOMPARE(refusal(byPath, expected.size() - 1), QStringLiteral("capsule_too_large"));
        writeTemp(f.dir, "large.bin", large.left(large.size() - 1));  // shrank after it was given
        QCOMPARE(refusal(byPath, expected.size()), QStringLiteral("svc_io_read_failed"));
        writeTemp(f.dir, "large.bin", large + "grown");
        QCOMPARE(refusal(byPath, expected.size()), QStringLiteral("svc_io_read_failed"));
        // After the first file was removed, neither failed attempt may have left anything,
        // including hidden temporary files.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void undecodableImagesStillServeAsAVisualPassword()
    {
        QTemporaryDir dir;
        CapsuleWorld w;
        CapsuleProtection p;
        // Neither file decodes as a picture, yet both are accepted as image keys and used as raw
        // bytes.
        p.imagePaths = {writeTemp(dir, "notes.txt", "not a picture at all"), writeTemp(dir, "fake.png", "\x89PNG\r\n\x1A\nbroken")};
        const QByteArray file = build(w, p);
        CapsuleOpenInputs in;
        in.imagePaths = p.imagePaths;
        QCOMPARE(openKey(w, file, in), QStringLiteral("opened"));
        in.imagePaths = {p.imagePaths[0]};
        // With images as the only condition, a partial set opens nothing, while a missing path is
        // an I/O error.
        QCOMPARE(openKey(w, file, in), QStringLiteral("capsule_no_conditions_met"));
        in.imagePaths = {dir.filePath("missing.png")};
        QCOMPARE(openKey(w, file, in), QStringLiteral("svc_io_file_not_found"));
    }

    void olderPasswordOnlyFormTakesThePasswordAsGiven()
    {
        CapsuleWorld w;
        const QByteArray salt(16, '\x11');
        // These Argon2 parameters match those of CapsuleWorld::services, so the codec derives the
        // same key from the same password and salt.
        AESService aes(w.random, crypto::Argon2Params{1, 64, 1, 32, 1});
        const QByteArray key = aes.deriveKeyFromPassword(QStringLiteral("secret "), salt);
        // The header holds only a salt, and the payload has no access or visual fields. The
        // createdAt value "bad" opens as time zero, as asserted below.
        const QByteArray json = "{\"id\":\"old\",\"title\":\"Old\",\"createdAt\":\"bad\",\"message\":\"hi\"}";
        const QByteArray body = sealBody(key, "QZCPLD1" + be(json.size(), 4) + json + be(0, 2));
        const QByteArray file = "QZCAPS1 {\"salt\":\"" + salt.toBase64() + "\"}\n" + body;
        CapsuleOpenInputs in;
        in.password = QStringLiteral("secret ");
        const CapsuleOpenResult r = w.codec().openEncryptedFileBytes(file, in);
        QCOMPARE(r.message, QStringLiteral("hi"));
        QCOMPARE(r.policyMask, 1);
        QCOMPARE(r.policyOp, 0);
        QCOMPARE(r.visualLabel, QStringLiteral("Old"));
        QCOMPARE(r.attachmentsAccess, CapsuleAttachmentAccess::allowSave);
        QCOMPARE(r.createdAt.microsSinceEpoch(), 0);
        // This older form does not trim the password: without the trailing space the key differs
        // and decryption fails.
        in.password = QStringLiteral("secret");
        QCOMPARE(openKey(w, file, in), QStringLiteral("svc_aes_data_decryption_failed"));
        in.password.reset();
        // Without any password, a salt-only file cannot be opened at all and counts as a format
        // error.
        QCOMPARE(openKey(w, file, in), QStringLiteral("invalid_capsule_format"));
        const auto header = CapsuleFileCodec::readPublicHeader(file);
        QVERIFY(header && header->hasPassword && !header->hasTime);
    }

    void publicHeaderFromTheFirstLine()
    {
        Fixture f;
        CapsuleWorld w;
        CapsuleProtection p = protectionFor(6, DecryptionMode::and_, f, w);
        const QByteArray file = build(w, p, {}, QStringLiteral("  Trip  "));
        // The first line including its line feed is enough to read the public header.
        const auto h = CapsuleFileCodec::readPublicHeader(file.left(file.indexOf('\n') + 1));
        QVERIFY(h);
        // The title is trimmed of surrounding spaces.
        QCOMPARE(h->title, QStringLiteral("Trip"));
        QVERIFY(h->showUnlockTimer && h->hasTime && h->hasGeo && !h->hasPassword && !h->hasImage);
        QCOMPARE(h->mode, DecryptionMode::and_);
        QCOMPARE(h->notBefore->microsSinceEpoch(), p.notBefore->microsSinceEpoch());
        QCOMPARE(*h->targetLatitude, 55.7558);
        QCOMPARE(*h->radiusMeters, 250.0);
        // Without the line feed, or with a non-JSON header, there is no public header.
        QVERIFY(!CapsuleFileCodec::readPublicHeader(file.left(file.indexOf('\n'))));
        QVERIFY(!CapsuleFileCodec::readPublicHeader("QZCAPS1 not json\n"));
        // Numbers are accepted as JSON numbers too; a broken time leaves the envelope values out.
        const auto numeric = CapsuleFileCodec::readPublicHeader(
            "QZCAPS1 {\"envelopes\":{\"geolocation\":{\"targetLatitude\":1.5,\"targetLongitude\":\" 2.5 \",\"radiusMeters\":3},\"time\":{\"notBefore\":7}}}\n");
        QVERIFY(numeric && numeric->hasGeo && numeric->hasTime);
        // With no mode field, the header reports "or".
        QCOMPARE(numeric->mode, DecryptionMode::or_);
        // Both the geo and time envelopes are still recognised, but because the time is broken,
        // the envelope values (latitude and notBefore) are left unset.
        QVERIFY(!numeric->notBefore && !numeric->targetLatitude);
    }

    // Every mutant of a valid capsule either opens to the same content (the
    // header's free texts are not authenticated by the format) or fails
    // with a translation key; nothing else escapes and nothing crashes.
    void mutationLoop()
    {
        Fixture f;
        CapsuleWorld w;
        const QByteArray original = build(w, protectionFor(15, DecryptionMode::and_, f, w),
                                          {{QStringLiteral("a.txt"), "alpha"}, {QStringLiteral("b"), QByteArray(300, 'b')}});
        const CapsuleOpenInputs in = goodInputs(f);
        SeededRandom rng(99);
        // Draws a 32-bit value from the seeded generator and reduces it modulo bound. A bound of 0
        // returns 0, so an empty array never causes a division by zero.
        const auto pick = [&](quint32 bound) {
            quint32 v = 0;
            rng.fill(reinterpret_cast<std::uint8_t*>(&v), sizeof v);
            return bound ? v % bound : 0;
        };
        int refused = 0, opened = 0;
        for (int i = 0; i < 400; ++i) {
            QByteArray m = original;
            // Each mutant gets a single edit: overwrite a byte, truncate, insert a byte, or remove
            // 1 to 8 bytes.
            switch (pick(4)) {
            case 0: m[pick(m.size())] = char(pick(256)); break;
            case 1: m.truncate(pick(m.size())); break;
            case 2: m.insert(pick(m.size()), char(pick(256))); break;
            default: m.remove(pick(m.size()), 1 + pick(8)); break;
            }
            try {
                const CapsuleOpenResult r = w.codec().openEncryptedFileBytes(m, in);
                // A mutant that opens must yield the unchanged message, because the encrypted
                // content is authenticated.
                QCOMPARE(r.message, QStringLiteral("Привет, world"));
                ++opened;
            } catch (const LocalizedError& e) {
                QVERIFY(!e.key().isEmpty());
                ++refused;
            }
        }
        // Most of the 400 mutants must be refused. The log line reports the actual split.
        QVERIFY(refused > 300);
        qInfo("mutants refused %d, opened unchanged %d", refused, opened);

        // The payload is authenticated, so its parser only ever sees what a
        // key holder sealed: mutate the plaintext and seal it again under the
        // content key a time-only capsule gives away.
        CapsuleProtection timeOnly;
        timeOnly.notBefore = codec::IsoTime::fromMicros(0, true);
        // notBefore at time zero has already passed, so this capsule opens with empty inputs.
        const auto [header, body] = splitCapsule(build(w, timeOnly));
        const QByteArray key = timeContentKey(header);
        const QByteArray plain = crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, key, body.first(12), body.mid(28), body.mid(12, 16));
        int payloadRefused = 0;
        for (int i = 0; i < 300; ++i) {
            QByteArray m = plain;
            // One to three edits per mutant. Insertion may go at the end, hence the bound of size
            // + 1.
            for (quint32 n = 1 + pick(3); n > 0; --n) {
                switch (pick(3)) {
                case 0: m[pick(m.size())] = char(pick(256)); break;
                case 1: m.truncate(pick(m.size())); break;
                default: m.insert(pick(m.size() + 1), char(pick(256))); break;
                }
                // Stopping on an empty array avoids indexing it, since pick(0) returns 0.
                if (m.isEmpty())
                    break;
            }
            try {
                // Any non-LocalizedError exception from the payload parser escapes here and fails
                // the test.
                w.codec().openEncryptedFileBytes(joinCapsule(header, sealBody(key, m)), {});
            } catch (const LocalizedError& e) {
                QVERIFY(!e.key().isEmpty());
                ++payloadRefused;
            }
        }
        // At least 100 of the 300 resealed mutants must be refused by the payload parser.
        QVERIFY(payloadRefused > 100);
    }

    void capsuleIds()
    {
        SeededRandom r(3);
        const QString id = capsule::makeCapsuleId(r, 1734170000000);
        // Twelve lowercase letters or digits, an underscore, then the millisecond timestamp as
        // given.
        QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9]{12}_1734170000000$")).match(id).hasMatch());
        // The same timestamp still gives different ids, because the generator advances between
        // calls.
        QVERIFY(capsule::makeCapsuleId(r, 1) != capsule::makeCapsuleId(r, 1));
    }
};

QTEST_GUILESS_MAIN(TestCapsuleCodec)
#include "tst_capsule_codec.moc"
