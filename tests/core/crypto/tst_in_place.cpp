// The calls that seal and open large payloads where they lie: each must give
// exactly the bytes of its copying counterpart, and a failure must leave no
// unverified plaintext behind.

#include "core/crypto/AESService.h"
#include "core/crypto/MilitaryAESService.h"
#include "core/crypto/MilitarySignatureService.h"
#include "core/crypto/CryptoTestSupport.h"
#include "support/Fakes.h"

#include <QtTest>

using namespace quillora;
using namespace quillora::crypto;

namespace {

// A writable view of a QByteArray's bytes for the in-place calls; it is valid only while the array
// is not resized.
std::span<char> spanOf(QByteArray& bytes)
{
    return {bytes.data(), std::size_t(bytes.size())};
}

// Copies a span's bytes into a QByteArray so it can be compared.
QByteArray bytesOf(std::span<const char> s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Sizes around the 16-byte block: empty, one byte, one short of a block, exactly a block, one past
// it, and just over 1 MiB with an odd tail.
void addSizes()
{
    QTest::addColumn<int>("size");
    for (int size : {0, 1, 15, 16, 17, 1024 * 1024 + 3})
        QTest::addRow("%d bytes", size) << size;
}

// One 32-byte key shared by all the AEAD checks.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

} // namespace

class TestInPlace : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test::useEnglishTexts(); }

    // The GCM submission's test case 14 and RFC 8439's AEAD example,
    // decrypted in place.
    void vectorsInPlace()
    {
        QByteArray block = QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18");
        // The ciphertext and the output are the same buffer, and the known plaintext here is 16
        // zero bytes.
        aeadDecryptInto(Aead::Aes256Gcm, QByteArray(32, '\0'), QByteArray(12, '\0'), block,
                        QByteArray::fromHex("d0d1c8a799996bf0265b98b5d48ab919"), {}, block.data());
        QCOMPARE(block, QByteArray(16, '\0'));

        QByteArray key;
        for (int i = 0; i < 32; ++i)
            key.append(char(0x80 + i));
        QByteArray text = QByteArray::fromHex(
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
            "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
            "3ff4def08e4b7a9de576d26586cec64b6116");
        // Nonce, ciphertext, MAC and associated data come from the example, and the output is
        // written over the ciphertext.
        aeadDecryptInto(Aead::ChaCha20Poly1305, key, QByteArray::fromHex("070000004041424344454647"), text,
                        QByteArray::fromHex("1ae10b594f09e26a7e902ecbd0600691"),
                        QByteArray::fromHex("50515253c0c1c2c3c4c5c6c7"), text.data());
        QCOMPARE(text, QByteArray("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                                  "the future, sunscreen would be it."));
    }

    void aeadInPlaceMatchesCopies_data() { addSizes(); }
    void aeadInPlaceMatchesCopies()
    {
        QFETCH(int, size);
        const QByteArray plain = test::SeededRandom(size).bytes(size);
        const QByteArray nonce(12, 'n');
        for (Aead aead : {Aead::Aes256Gcm, Aead::ChaCha20Poly1305}) {
            // The copying encryption with the same key, nonce and associated data "ad" serves as
            // the reference.
            const Sealed copied = aeadEncrypt(aead, kKey, nonce, plain, "ad");
            QByteArray buffer = plain;
            QByteArray mac(16, '\0');
            // The buffer is both input and output, and the MAC goes to a separate 16-byte array.
            aeadEncryptInto(aead, kKey, nonce, buffer, "ad", buffer.data(), mac.data());
            QCOMPARE(buffer, copied.ciphertext);
            QCOMPARE(mac, copied.mac);
            // Decrypting in place must restore the plaintext, and the copying decrypt must accept
            // the copying box.
            aeadDecryptInto(aead, kKey, nonce, buffer, mac, "ad", buffer.data());
            QCOMPARE(buffer, plain);
            QCOMPARE(aeadDecrypt(aead, kKey, nonce, copied.ciphertext, copied.mac, "ad"), plain);
        }
    }

    // Fed in pieces of any sizes (the streamed writers' way), the box is the
    // one-shot box to the byte.
    void aeadInPiecesMatchesOneShot_data() { addSizes(); }
    void aeadInPiecesMatchesOneShot()
    {
        QFETCH(int, size);
        const QByteArray plain = test::SeededRandom(size).bytes(size);
        const QByteArray nonce(12, 'p');
        for (Aead aead : {Aead::Aes256Gcm, Aead::ChaCha20Poly1305}) {
            const Sealed whole = aeadEncrypt(aead, kKey, nonce, plain, "ad");
            // Piece sizes below, at and above one block, up to 1 MiB. The last piece is whatever
            // remains; for example, 17 bytes in pieces of 7 go as 7, 7 and 3.
            for (int piece : {1, 7, 16, 4096, 1 << 20}) {
                AeadEncryptor box(aead, kKey, nonce, "ad");
                QByteArray out = plain;
                for (qsizetype done = 0; done < out.size(); done += piece) {
                    const qsizetype n = std::min<qsizetype>(piece, out.size() - done);
                    // Each piece is encrypted over its own bytes, in place.
                    box.update(QByteArrayView(out.constData() + done, n), out.data() + done);
                }
                QByteArray mac(16, '\0');
                // finish writes the MAC, and only after it can the result match the one-shot box.
                box.finish(mac.data());
                QCOMPARE(out, whole.ciphertext);
                QCOMPARE(mac, whole.mac);
                // A finished encryptor refuses both a second finish and further data.
                QVERIFY_THROWS_EXCEPTION(LocalizedError, box.finish(mac.data()));
                QVERIFY_THROWS_EXCEPTION(LocalizedError, box.update("x", mac.data()));
            }
        }
    }

    // A refused decryption wipes what it wrote; in place that is the whole
    // ciphertext, for the caller's buffer is given up either way.
    void aeadInPlaceFailureLeavesNothing()
    {
        for (Aead aead : {Aead::Aes256Gcm, Aead::ChaCha20Poly1305}) {
            const QByteArray plain(1000, 'p');
            const Sealed s = aeadEncrypt(aead, kKey, QByteArray(12, 'n'), plain);
            QByteArray buffer = s.ciphertext;
            QByteArray mac = s.mac;
            // One flipped MAC bit is enough to make authentication fail.
            mac[0] = char(mac[0] ^ 1);
            QCOMPARE(test::errorKeyOf([&] {
                         aeadDecryptInto(aead, kKey, QByteArray(12, 'n'), buffer, mac, {}, buffer.data());
                     }),
                     QStringLiteral("svc_crypto_authentication_failed"));
            // The failed call leaves all 1000 bytes zero, neither ciphertext nor partial
            // plaintext.
            QCOMPARE(buffer, QByteArray(1000, '\0'));
        }
    }

    // Output that starts inside the input, anywhere but at its start, would
    // overwrite bytes not yet read: refused before anything is written.
    void partialOverlapRefused()
    {
        QByteArray buffer(64, 'x');
        const QByteArray before(64, 'x');
        QByteArray mac(16, '\0');
        // The input is the first 48 bytes, and the output starts 8 bytes into it.
        const QByteArrayView input(buffer.constData(), 48);
        QCOMPARE(test::errorKeyOf([&] {
                     aeadEncryptInto(Aead::Aes256Gcm, kKey, QByteArray(12, 'n'), input, {}, buffer.data() + 8,
                                     mac.data());
                 }),
                 QStringLiteral("svc_crypto_operation_failed"));
        QCOMPARE(test::errorKeyOf([&] {
                     // The reverse shift, with input from byte 8 and output from byte 0, is
                     // refused too. It fails with operation_failed rather than an authentication
                     // error, so the overlap check comes before the MAC is looked at.
                     aeadDecryptInto(Aead::Aes256Gcm, kKey, QByteArray(12, 'n'), QByteArrayView(buffer).sliced(8, 48),
                                     mac, {}, buffer.data());
                 }),
                 QStringLiteral("svc_crypto_operation_failed"));
        // Neither refused call wrote a byte.
        QCOMPARE(buffer, before);
    }

    void flatBoxInPlace_data() { addSizes(); }
    void flatBoxInPlace()
    {
        QFETCH(int, size);
        const QByteArray plain = test::SeededRandom(size + 1).bytes(size);
        // Two generators with the same seed make the copying and in-place services draw the same
        // nonce.
        test::SeededRandom a(5), b(5);
        const AESService copying(a), inPlace(b);
        // kFlatHead bytes of room in front take the nonce and MAC that the in-place call writes.
        QByteArray flat = QByteArray(AESService::kFlatHead, '\0') + plain;
        // Empty content is refused with the same wrapped error as the copying encrypt.
        if (size == 0) {
            const LocalizedError e = test::caughtError([&] { inPlace.encryptFlatInPlace(spanOf(flat), kKey); });
            QCOMPARE(e.key(), QStringLiteral("svc_aes_data_encryption_failed"));
            QCOMPARE(test::innerErrorText(e), L::get(QStringLiteral("svc_aes_encryption_input_data_empty")));
            return;
        }
        inPlace.encryptFlatInPlace(spanOf(flat), kKey);
        QCOMPARE(flat, copying.encryptToFlat(plain, kKey));  // same random draws, same bytes
        // The returned span points into flat right after the head, not at a copy.
        const std::span<char> opened = inPlace.decryptFlatInPlace(spanOf(flat), kKey);
        QCOMPARE(opened.data(), flat.data() + AESService::kFlatHead);
        QCOMPARE(bytesOf(opened), plain);
    }

    void flatBoxInPlaceRefusals()
    {
        test::SeededRandom random;
        const AESService aes(random);
        // 27 bytes cannot hold a nonce and a MAC, and the refusal leaves the buffer as it was.
        QByteArray shortBox(27, 's');
        LocalizedError e = test::caughtError([&] { aes.decryptFlatInPlace(spanOf(shortBox), kKey); });
        QCOMPARE(e.key(), QStringLiteral("svc_aes_data_decryption_failed"));
        QCOMPARE(shortBox, QByteArray(27, 's'));

        QByteArray flat = aes.encryptToFlat("secret words", kKey);
        QByteArray otherKey = kKey;
        otherKey[0] = 'k';
        e = test::caughtError([&] { aes.decryptFlatInPlace(spanOf(flat), otherKey); });
        QCOMPARE(e.key(), QStringLiteral("svc_aes_data_decryption_failed"));
        QCOMPARE(test::innerErrorText(e), L::get(QStringLiteral("svc_crypto_authentication_failed")));
        // "secret words" is 12 bytes; after the failed authentication, zeros stand where its
        // plaintext would be.
        QCOMPARE(flat.sliced(AESService::kFlatHead), QByteArray(12, '\0'));
    }

    void cascadeInPlace_data() { addSizes(); }
    void cascadeInPlace()
    {
        QFETCH(int, size);
        const QByteArray plain = test::SeededRandom(size + 2).bytes(size);
        test::SeededRandom a(9), b(9);
        const MilitaryAESService copying(a), inPlace(b);
        // kCascadeHead and kCascadeTail bytes of room go around the content.
        QByteArray out = QByteArray(MilitaryAESService::kCascadeHead, '\0') + plain
                         + QByteArray(MilitaryAESService::kCascadeTail, '\0');
        inPlace.encryptCascadeInPlace(spanOf(out), kKey);
        const QByteArray expected = copying.encryptCascade(plain, kKey);
        // Every case grows by the same 56 bytes, size 0 included, which the cascade accepts though
        // the flat box refuses it.
        QCOMPARE(out.size(), size + 56);
        QCOMPARE(out, expected);
        QCOMPARE(copying.decryptCascade(expected, kKey), plain);
        const std::span<char> opened = inPlace.decryptCascadeInPlace(spanOf(out), kKey);
        QCOMPARE(opened.data(), out.data() + MilitaryAESService::kCascadeHead);
        QCOMPARE(bytesOf(opened), plain);
    }

    // The inner layer failing after the outer one opened: its bytes are wiped
    // too, and the errors are those of the copying call.
    void cascadeInPlaceRefusals()
    {
        test::SeededRandom random;
        const MilitaryAESService service(random);
        // 55 bytes, one less than head plus tail, so there is no room even for empty content.
        QByteArray tooShort(MilitaryAESService::kCascadeHead + MilitaryAESService::kCascadeTail - 1, '\0');
        LocalizedError e = test::caughtError([&] { service.encryptCascadeInPlace(spanOf(tooShort), kKey); });
        QCOMPARE(e.key(), QStringLiteral("svc_military_aes_encryption_failed"));

        QByteArray short27(27, 'x');
        e = test::caughtError([&] { service.decryptCascadeInPlace(spanOf(short27), kKey); });
        QCOMPARE(e.key(), QStringLiteral("svc_military_aes_decryption_failed"));
        // A 27-byte payload is reported as corrupted, not as an authentication failure.
        QCOMPARE(test::innerErrorText(e), L::get(QStringLiteral("svc_military_aes_corrupted_military_payload")));

        // A valid outer layer around an inner box sealed under another key.
        const QByteArray plain(300, 'q');
        QByteArray otherKey = kKey;
        otherKey[31] = 'z';
        const QByteArray innerNonce(12, 'i');
        const Sealed inner = aeadEncrypt(Aead::Aes256Gcm, otherKey, innerNonce, plain);
        const QByteArray outerNonce(12, 'o');
        // The outer layer is built by hand with ChaCha20-Poly1305 under chachaKey(kKey), around
        // the inner nonce, ciphertext and MAC; only the inner key is wrong.
        const Sealed outer = aeadEncrypt(Aead::ChaCha20Poly1305, MilitaryAESService::chachaKey(kKey), outerNonce,
                                         innerNonce + inner.ciphertext + inner.mac);
        QByteArray payload = outerNonce + outer.ciphertext + outer.mac;
        e = test::caughtError([&] { service.decryptCascadeInPlace(spanOf(payload), kKey); });
        // The outer layer opens, so the error comes from the inner authentication.
        QCOMPARE(test::innerErrorText(e), L::get(QStringLiteral("svc_crypto_authentication_failed")));
        // The 300 bytes from the head on, where the inner plaintext would land, are zero.
        QCOMPARE(payload.sliced(MilitaryAESService::kCascadeHead, plain.size()), QByteArray(plain.size(), '\0'));
    }

    // Room in front of the content: the same signature as over a copied
    // message, the content itself untouched; too little room falls back to a
    // copy and still verifies.
    void signatureWithRoom_data()
    {
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("size");
        for (int size : {0, 1, 17, 1024 * 1024 + 3}) {
            // Each content size is tried with 128 and 10 bytes of room and with none.
            QTest::addRow("room 128, %d bytes", size) << 128 << size;
            QTest::addRow("room 10, %d bytes", size) << 10 << size;
            QTest::addRow("no room, %d bytes", size) << 0 << size;
        }
    }
    void signatureWithRoom()
    {
        QFETCH(int, room);
        QFETCH(int, size);
        test::SeededRandom random;
        test::FakeClock clock;
        const MilitarySignatureService service(random, clock);
        const MilitaryKeyPair pair = service.generateMilitaryKeyPair();
        const QByteArray content = test::SeededRandom(size + 3).bytes(size);
        const MilitarySignature copied = service.signMilitaryContent(content, pair);

        // Filler bytes 'r' occupy the room in front of the content.
        QByteArray buffer = QByteArray(room, 'r') + content;
        // The second argument is the content's offset in the buffer, which is also the room that
        // may be used.
        const MilitarySignature inPlace = service.signMilitaryContent(spanOf(buffer), room, pair);
        QCOMPARE(inPlace.signature, copied.signature);  // Ed25519 is deterministic
        QCOMPARE(inPlace.contextHash, copied.contextHash);
        // Only the content part is checked for being unchanged; the room in front may be used.
        QCOMPARE(buffer.sliced(room), content);
        QVERIFY(service.verifyMilitarySignature(content, inPlace, {pair.publicKey}).isValid);

        buffer = QByteArray(room, 'r') + content;
        // A signature made over a copy must verify over the buffer with room.
        QVERIFY(service.verifyMilitarySignature(spanOf(buffer), room, copied, {pair.publicKey}).isValid);
        if (size > 0) {
            buffer = QByteArray(room, 'r') + content;
            // Flipping one bit of the last content byte must make verification fail.
            buffer[buffer.size() - 1] = char(buffer.back() ^ 1);
            QVERIFY(!service.verifyMilitarySignature(spanOf(buffer), room, copied, {pair.publicKey}).isValid);
        }
    }

    void signatureContentOutsideBuffer()
    {
        test::SeededRandom random;
        test::FakeClock clock;
        const MilitarySignatureService service(random, clock);
        const MilitaryKeyPair pair = service.generateMilitaryKeyPair();
        QByteArray buffer(10, 'b');
        // -1 and 11 both lie outside a 10-byte buffer; offset 10 would still be inside it, with
        // empty content.
        for (qsizetype at : {qsizetype(-1), qsizetype(11)}) {
            // Signing with an offset outside the buffer throws.
            QCOMPARE(test::errorKeyOf([&] { service.signMilitaryContent(spanOf(buffer), at, pair); }),
                     QStringLiteral("svc_military_sig_create_failed"));
            const MilitarySignature s = service.signMilitaryContent(buffer, pair);
            // Verifying with the same offsets returns invalid instead of throwing.
            QVERIFY(!service.verifyMilitarySignature(spanOf(buffer), at, s, {pair.publicKey}).isValid);
        }
    }
};

QTEST_GUILESS_MAIN(TestInPlace)
#include "tst_in_place.moc"
