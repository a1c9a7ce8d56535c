/*
 * Tests two services through their public calls: the cascade cipher, which wraps AES-256-GCM
 * output inside a ChaCha20-Poly1305 layer, and the Ed25519 signature service with its signer ids,
 * fingerprints, context text and age limit. Random sources and the clock are injected, so nonces,
 * keys and time are fixed for each test, which lets the tests rebuild layouts and boundaries by
 * hand. Failures are caught as LocalizedError and checked by outer key and inner text. Each test
 * also checks that the output variable keeps its old value when decryption throws.
 */
#include "core/crypto/MilitaryAESService.h"
#include "core/crypto/MilitarySignatureService.h"
#include "core/text/LocalizedError.h"
#include "core/crypto/CryptoTestSupport.h"
#include "support/Fakes.h"

#include <QtTest>

using namespace quillora;

namespace {

} // namespace

class TestMilitary : public QObject {
    Q_OBJECT

private slots:
    // Fixes the text language so the error texts compared in the tamper table come from one known
    // set.
    void initTestCase() { test::useEnglishTexts(); }

    void cascadeLayout()
    {
        // CountingRandom makes the nonces predictable; the comment below reads them as consecutive
        // byte values, with the inner nonce drawn first.
        test::CountingRandom random;
        MilitaryAESService service(random);
        const QByteArray key(32, '\x07');
        const QByteArray data(100, 'd');
        const QByteArray out = service.encryptCascade(data, key);
        // 156 = 100 data bytes + 12 inner nonce + 16 inner tag (the 128 checked below) + 12 outer
        // nonce + 16 outer tag.
        QCOMPARE(out.size(), 156);
        QCOMPARE(service.decryptCascade(out, key), data);

        // Take the layers off by hand: the first nonce drawn is the inner
        // AES one (00..0b), the second the outer ChaCha20 one (0c..17).
        QCOMPARE(out.left(12).toHex(), QByteArray("0c0d0e0f1011121314151617"));
        // The ChaCha20 key is not the raw key: it is the first 32 characters of the key's base64
        // text, taken as bytes; a 32-byte key encodes to 44 characters, so 12 are dropped.
        const QByteArray chachaKey = crypto::base64(key).left(32).toLatin1();
        QCOMPARE(MilitaryAESService::chachaKey(key), chachaKey);
        // Outer box layout: nonce at the front, tag in the last 16 bytes and ciphertext between
        // them, so 156 − 28 = 128 ciphertext bytes.
        const QByteArray inner = crypto::aeadDecrypt(crypto::Aead::ChaCha20Poly1305, chachaKey, out.left(12),
                                                     out.mid(12, out.size() - 28), out.right(16));
        QCOMPARE(inner.size(), 128);
        QCOMPARE(inner.left(12).toHex(), QByteArray("000102030405060708090a0b"));
        // The inner box has the same nonce, ciphertext, tag order, but under the raw key.
        QCOMPARE(crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, key, inner.left(12), inner.mid(12, 100), inner.right(16)),
                 data);
    }

    void cascadeTamperTable_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("inner");
        // 20 is the length of the plaintext used below and 56 is the cascade overhead (12 + 16,
        // twice), so each of the 76 output bytes gets its own row.
        const int total = 20 + 56;
        for (int byte = 0; byte < total; ++byte)
            QTest::addRow("flipped bit in byte %d", byte) << QString("flip:%1").arg(byte) << "svc_crypto_authentication_failed";
        QTest::newRow("wrong key") << "key" << "svc_crypto_authentication_failed";
        // 27 bytes is one short of a 12-byte nonce plus a 16-byte tag, so the outer layer is
        // refused as corrupted instead of failing authentication.
        QTest::newRow("27 bytes") << "short27" << "svc_military_aes_corrupted_military_payload";
        QTest::newRow("empty") << "empty" << "svc_military_aes_corrupted_military_payload";
        // Here the outer layer authenticates, but it holds 27 bytes, one short of an inner nonce
        // plus tag.
        QTest::newRow("inner box too short") << "innershort" << "svc_military_aes_corrupted_aes_payload";
    }

    void cascadeTamperTable()
    {
        QFETCH(QString, change);
        QFETCH(QString, inner);
        // SeededRandom supplies both the key and the nonces, so every row encrypts the same bytes
        // before making its one change.
        test::SeededRandom random;
        MilitaryAESService service(random);
        QByteArray key = random.bytes(32);
        QByteArray out = service.encryptCascade("twenty bytes of data", key);
        if (change.startsWith("flip:")) {
            const int at = change.mid(5).toInt();
            // XOR with 0x20 flips one bit; whether it lands in a nonce, ciphertext or tag,
            // authentication must then fail.
            out[at] = char(out[at] ^ 0x20);
        } else if (change == "key") {
            key[5] = char(key[5] ^ 1);
        } else if (change == "short27") {
            out = out.left(27);
        } else if (change == "empty") {
            out.clear();
        } else if (change == "innershort") {
            // A well-formed outer layer around 27 bytes.
            const QByteArray nonce(12, 'n');
            const crypto::Sealed s = crypto::aeadEncrypt(crypto::Aead::ChaCha20Poly1305,
                                                         MilitaryAESService::chachaKey(key), nonce, QByteArray(27, 'i'));
            // Laid out the way decryptCascade reads it: nonce, ciphertext, tag.
            out = nonce + s.ciphertext + s.mac;
        }
        QByteArray result = "untouched";
        // Every failure comes wrapped: the outer key is always the decryption-failed one, and the
        // specific cause sits in the inner error.
        const LocalizedError e = test::caughtError([&] { result = service.decryptCascade(out, key); });
        QCOMPARE(e.key(), QStringLiteral("svc_military_aes_decryption_failed"));
        QCOMPARE(test::innerErrorText(e), L::get(inner));
        // The throw comes before the assignment, so no partial plaintext reaches the caller's
        // variable.
        QCOMPARE(result, QByteArray("untouched"));
    }

    void keyPairsAndFingerprint()
    {
        // Real randomness is enough here, because the test only needs the two key pairs to differ.
        SystemRandom random;
        test::FakeClock clock;
        MilitarySignatureService service(random, clock);
        const MilitaryKeyPair a = service.generateMilitaryKeyPair();
        const MilitaryKeyPair b = service.generateMilitaryKeyPair();
        QVERIFY(a.publicKey != b.publicKey);
        QVERIFY(a.signerId != b.signerId);
        QVERIFY(a.fingerprint != b.fingerprint);
        QCOMPARE(a.signerId.size(), 24);
        QVERIFY(a.signerId.startsWith("MIL_"));
        // 39 = 8 groups of 4 hex characters plus 7 colons.
        QCOMPARE(a.fingerprint.size(), 39);

        // RFC 8032 test 1's public key, digest taken by hand.
        const QByteArray pub = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
        // Fingerprint recipe: SHA-256 of the public key, first 16 bytes, upper-case hex (32
        // characters), split into groups of 4 joined by ':'.
        const QByteArray d = crypto::sha256(pub).left(16).toHex().toUpper();
        QStringList groups;
        for (int i = 0; i < 32; i += 4)
            groups << QString::fromLatin1(d.mid(i, 4));
        QCOMPARE(MilitarySignatureService::calculateKeyFingerprint(pub), groups.join(':'));
    }

    void signatureAndItsBoundaries()
    {
        test::SeededRandom random;
        test::FakeClock clock;
        // The milliseconds (123) must appear in the context timestamp checked below.
        clock.setUtc(QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 123), Qt::UTC));
        MilitarySignatureService service(random, clock);
        const MilitaryKeyPair pair = service.generateMilitaryKeyPair();
        const QByteArray header = R"({"version":"1.0","militaryGrade":true})";
        const QByteArray payload = "payload bytes";
        const MilitarySignature sig = service.signMilitaryContent(header + payload, pair);
        QCOMPARE(sig.timestampMillis, clock.nowMillis());
        QCOMPARE(sig.signature.size(), 64);
        // The signed context is built from fixed tags, the signer id and the signing time as UTC
        // ISO text with milliseconds and a trailing Z.
        const QString context = "MILITARY_CONTENT|" + pair.signerId + "|topSecret|classified|v1.0|2026-03-01T12:00:00.123Z";
        QCOMPARE(MilitarySignatureService::contextText(pair.signerId, sig.timestampMillis), context);
        QCOMPARE(sig.contextHash, crypto::sha256(context.toUtf8()));
        // The signature covers the context bytes followed by the content, not the content alone.
        QVERIFY(crypto::ed25519Verify(pair.publicKey, context.toUtf8() + header + payload, sig.signature));

        const QList<QByteArray> trusted{pair.publicKey};
        const auto valid = [&](const QByteArray& content, const MilitarySignature& s, const QList<QByteArray>& keys) {
            return service.verifyMilitarySignature(content, s, keys).isValid;
        };
        QVERIFY(valid(header + payload, sig, trusted));

        // A changed header byte or payload byte breaks it.
        QByteArray changedHeader = header + payload;
        changedHeader[3] = 'V';
        QVERIFY(!valid(changedHeader, sig, trusted));
        QVERIFY(!valid(header + "payload bytez", sig, trusted));
        // Record fields.
        MilitarySignature v2 = sig;
        v2.version = "v2.0";
        QVERIFY(!valid(header + payload, v2, trusted));
        MilitarySignature otherId = sig;
        otherId.signerId = "MIL_someoneelse";
        QVERIFY(!valid(header + payload, otherId, trusted));
        MilitarySignature shortHash = sig;
        shortHash.contextHash.chop(1);
        QVERIFY(!valid(header + payload, shortHash, trusted));
        // Only keys in the trusted list count, and an empty list rejects everything.
        const MilitaryKeyPair stranger = service.generateMilitaryKeyPair();
        QVERIFY(!valid(header + payload, sig, {stranger.publicKey}));
        QVERIFY(!valid(header + payload, sig, {}));

        // The 30-day boundary with the injected clock.
        const qint64 signedAt = clock.nowMicros();
        // The limit is exclusive: a signature is still valid one second before 30 days, but at
        // exactly 30 days it is already rejected.
        clock.setMicros(signedAt + (29LL * 86400) * 1'000'000);
        QVERIFY(valid(header + payload, sig, trusted));
        clock.setMicros(signedAt + (30LL * 86400 - 1) * 1'000'000);
        QVERIFY(valid(header + payload, sig, trusted));
        clock.setMicros(signedAt + (30LL * 86400) * 1'000'000);
        QVERIFY(!valid(header + payload, sig, trusted));
        clock.setMicros(signedAt + (30LL * 86400 + 1) * 1'000'000);
        QVERIFY(!valid(header + payload, sig, trusted));
        // Signed in the future: passes the age check.
        clock.setMicros(signedAt - 3600LL * 1'000'000);
        QVERIFY(valid(header + payload, sig, trusted));
    }

    void signingErrors()
    {
        test::SeededRandom random;
        test::FakeClock clock;
        MilitarySignatureService service(random, clock);
        MilitaryKeyPair broken = service.generateMilitaryKeyPair();
        // A seed one byte short makes signing throw instead of producing a signature.
        broken.privateSeed.chop(1);
        QCOMPARE(test::caughtError([&] { service.signMilitaryContent("x", broken); }).key(),
                 QStringLiteral("svc_military_sig_create_failed"));
    }
};

// Runs the slots without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMilitary)
#include "tst_military.moc"
