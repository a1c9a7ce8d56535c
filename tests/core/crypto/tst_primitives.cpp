/*
 * Checks the crypto primitives against fixed published test vectors and against their own edge
 * cases: digests and incremental hashing, HMAC, HKDF, PBKDF2, Argon2id, the two AEAD ciphers,
 * Ed25519, and the helpers for comparing, wiping and base64. Each data-driven slot pairs a _data
 * table with a test that replays one row at a time. Refusals are checked by the LocalizedError key
 * that errorKeyOf catches, and by an output variable that must stay untouched when the call
 * throws. SecretBytes is tested for shared ownership, where only the last owner to release wipes,
 * including releases that race on two threads. appendWiping is tested for leaving intact any
 * buffer still shared with another array.
 */
#include "core/crypto/Primitives.h"
#include "core/text/LocalizedError.h"
#include "core/crypto/CryptoTestSupport.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace quillora;
using namespace quillora::crypto;

namespace {

// Turns hex text into bytes, which keeps the long vector tables readable.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

} // namespace

class TestPrimitives : public QObject {
    Q_OBJECT

private slots:
    void digests()
    {
        QCOMPARE(sha256("abc").toHex(), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(sha512("abc").toHex(),
                 QByteArray("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
        // RFC 7693 appendix A.
        QCOMPARE(blake2b512("abc").toHex(),
                 QByteArray("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"));
        // Feeding the input in pieces, including an empty piece, must give the same digest as
        // hashing it in one call.
        Hasher h(Hash::Blake2b512);
        h.update("a");
        h.update("");
        h.update("bc");
        QCOMPARE(h.finish(), blake2b512("abc"));
    }

    void hmacRfc4231()
    {
        const QByteArray key(20, '\x0b');
        QCOMPARE(hmac(Hash::Sha256, key, "Hi There").toHex(),
                 QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
        QCOMPARE(hmac(Hash::Sha512, key, "Hi There").toHex(),
                 QByteArray("87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
                            "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"));
    }

    void hkdfRfc5869_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("okm");
        // Row columns: input key material, salt, info, output length in bytes, and expected
        // output.
        QTest::newRow("case 1") << QByteArray(22, '\x0b') << hex("000102030405060708090a0b0c")
                                << hex("f0f1f2f3f4f5f6f7f8f9") << 42
                                << hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                                       "34007208d5b887185865");
        // Case 2 uses 80-byte inputs counting up by one from 0x00, 0x60 and 0xb0; its 82 output
        // bytes take three 32-byte expand blocks.
        QByteArray ikm2, salt2, info2;
        for (int i = 0; i < 80; ++i) {
            ikm2.append(char(i));
            salt2.append(char(0x60 + i));
            info2.append(char(0xb0 + i));
        }
        QTest::newRow("case 2") << ikm2 << salt2 << info2 << 82
                                << hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                                       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                                       "cc30c58179ec3e87c14c01d5c1f3434f1d87");
        // Empty salt and info must be accepted, not refused.
        QTest::newRow("case 3, empty salt and info")
            << QByteArray(22, '\x0b') << QByteArray() << QByteArray() << 42
            << hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    }

    void hkdfRfc5869()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(int, length);
        QFETCH(QByteArray, okm);
        // Compared as hex so that a failure prints readable values.
        QCOMPARE(hkdf(Hash::Sha256, ikm, salt, info, length).toHex(), okm.toHex());
    }

    void pbkdf2Vectors()
    {
        QCOMPARE(pbkdf2(Hash::Sha256, "password", "salt", 1, 32).toHex(),
                 QByteArray("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"));
        // The result differs from the single-iteration case, which shows the iteration count is
        // applied.
        QCOMPARE(pbkdf2(Hash::Sha256, "password", "salt", 4096, 32).toHex(),
                 QByteArray("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"));
        QCOMPARE(pbkdf2(Hash::Sha512, "password", "salt", 1, 64).toHex(),
                 QByteArray("867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
                            "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"));
    }

    // RFC 9106, the Argon2id test vector (5.3) with secret and associated data set.
    void argon2idRfc9106()
    {
        // threads is 0 here, and the tag must still match the vector.
        const Argon2Params p{.iterations = 3, .memoryKiB = 32, .lanes = 4, .outputLength = 32, .threads = 0};
        // The last two arguments carry the secret and the associated data, and both change the
        // tag.
        const QByteArray tag = argon2id(QByteArray(32, '\x01'), QByteArray(16, '\x02'), p, QByteArray(8, '\x03'),
                                        QByteArray(12, '\x04'));
        QCOMPARE(tag.toHex(), QByteArray("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
    }

    void argon2idSameForAnyThreadCount()
    {
        Argon2Params p{.iterations = 2, .memoryKiB = 256, .lanes = 4, .outputLength = 32, .threads = 1};
        // One thread gives the reference tag; with 4 lanes, 2, 3 and 4 threads must produce the
        // same tag.
        const QByteArray one = argon2id("pw", QByteArray(16, 's'), p);
        for (std::uint32_t t : {2u, 3u, 4u}) {
            p.threads = t;
            QCOMPARE(argon2id("pw", QByteArray(16, 's'), p), one);
        }
        // The length counts: a trailing zero byte is part of the password.
        QVERIFY(argon2id(QByteArray("pw\0", 3), QByteArray(16, 's'), p) != one);
        // A 5-byte salt is refused with the argon2 error key, while the 16-byte salts above pass.
        QCOMPARE(test::errorKeyOf([&] { argon2id("pw", "short", p); }), QStringLiteral("svc_crypto_argon2_failed"));
    }

    // The test cases 13 and 14 of the GCM submission (McGrew and Viega).
    void aesGcmVectors()
    {
        const QByteArray key(32, '\0');
        const QByteArray nonce(12, '\0');
        Sealed empty = aeadEncrypt(Aead::Aes256Gcm, key, nonce, {});
        QVERIFY(empty.ciphertext.isEmpty());
        QCOMPARE(empty.mac.toHex(), QByteArray("530f8afbc74536b9a963b4f1c4cb738b"));
        // A single 16-byte block gives ciphertext of the same length, because GCM adds no padding.
        Sealed block = aeadEncrypt(Aead::Aes256Gcm, key, nonce, QByteArray(16, '\0'));
        QCOMPARE(block.ciphertext.toHex(), QByteArray("cea7403d4d606b6e074ec5d3baf39d18"));
        QCOMPARE(block.mac.toHex(), QByteArray("d0d1c8a799996bf0265b98b5d48ab919"));
        QCOMPARE(aeadDecrypt(Aead::Aes256Gcm, key, nonce, block.ciphertext, block.mac), QByteArray(16, '\0'));
    }

    void chachaRfc8439()
    {
        QByteArray key;
        // Key bytes run from 0x80 to 0x9f.
        for (int i = 0; i < 32; ++i)
            key.append(char(0x80 + i));
        const QByteArray nonce = hex("070000004041424344454647");
        const QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
        const QByteArray plain = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                                 "the future, sunscreen would be it.";
        const QByteArray expected = hex(
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
            "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
            "3ff4def08e4b7a9de576d26586cec64b6116");
        // The additional data is authenticated but not encrypted, so it has to be passed again for
        // decryption.
        Sealed s = aeadEncrypt(Aead::ChaCha20Poly1305, key, nonce, plain, aad);
        QCOMPARE(s.ciphertext.toHex(), expected.toHex());
        QCOMPARE(s.mac.toHex(), QByteArray("1ae10b594f09e26a7e902ecbd0600691"));
        QCOMPARE(aeadDecrypt(Aead::ChaCha20Poly1305, key, nonce, s.ciphertext, s.mac, aad), plain);
    }

    void aeadRefusals_data()
    {
        QTest::addColumn<int>("aead");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("key");
        // Every row runs once per algorithm; the enum is passed as int because the table column is
        // int.
        for (int a : {int(Aead::Aes256Gcm), int(Aead::ChaCha20Poly1305)}) {
            const char* n = a == int(Aead::Aes256Gcm) ? "gcm" : "chacha";
            QTest::addRow("%s flipped ciphertext", n) << a << "ct" << "svc_crypto_authentication_failed";
            QTest::addRow("%s flipped mac", n) << a << "mac" << "svc_crypto_authentication_failed";
            QTest::addRow("%s flipped nonce", n) << a << "nonce" << "svc_crypto_authentication_failed";
            QTest::addRow("%s wrong key", n) << a << "key" << "svc_crypto_authentication_failed";
            QTest::addRow("%s wrong aad", n) << a << "aad" << "svc_crypto_authentication_failed";
            QTest::addRow("%s 11-byte nonce", n) << a << "nonce11" << "svc_crypto_invalid_nonce_length";
            QTest::addRow("%s 15-byte mac", n) << a << "mac15" << "svc_crypto_invalid_mac_length";
            // Length errors have their own keys and are raised instead of an authentication
            // failure.
            QTest::addRow("%s short key", n) << a << "key31" << "svc_crypto_invalid_key_length";
        }
    }

    void aeadRefusals()
    {
        QFETCH(int, aead);
        QFETCH(QString, damage);
        QFETCH(QString, key);
        // Every row encrypts with the same key, nonce and data, then changes exactly one input
        // before decrypting.
        QByteArray k(32, 'k'), nonce(12, 'n'), aad("ad");
        Sealed s = aeadEncrypt(Aead(aead), k, nonce, "attack at dawn", aad);
        if (damage == "ct")
            s.ciphertext[3] = char(s.ciphertext[3] ^ 0x01);
        else if (damage == "mac")
            s.mac[15] = char(s.mac[15] ^ 0x80);
        else if (damage == "nonce")
            nonce[0] = char(nonce[0] ^ 0x01);
        else if (damage == "key")
            k[31] = 'j';
        else if (damage == "aad")
            aad = "ae";
        else if (damage == "nonce11")
            nonce.chop(1);
        else if (damage == "mac15")
            s.mac.chop(1);
        else if (damage == "key31")
            k.chop(1);
        QByteArray result = "untouched";
        // result keeping its old value shows the throw happens before any plaintext is returned.
        QCOMPARE(test::errorKeyOf([&] { result = aeadDecrypt(Aead(aead), k, nonce, s.ciphertext, s.mac, aad); }), key);
        QCOMPARE(result, QByteArray("untouched"));
    }

    void ed25519Rfc8032_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("pub");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("test 1") << hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
                                << hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
                                << QByteArray()
                                << hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QTest::newRow("test 2") << hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")
                                << hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")
                                << hex("72")
                                << hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
        QTest::newRow("test 3") << hex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7")
                                << hex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025")
                                << hex("af82")
                                << hex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
                                       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");
    }

    void ed25519Rfc8032()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, pub);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        // The public key comes from the seed, then the signature; Ed25519 signing is
        // deterministic, so it must match byte for byte.
        QCOMPARE(ed25519PublicKey(seed).toHex(), pub.toHex());
        QCOMPARE(ed25519Sign(seed, message).toHex(), signature.toHex());
        QVERIFY(ed25519Verify(pub, message, signature));
        // Every wrong input returns false rather than throwing, including a 31-byte key and a
        // 63-byte signature.
        QVERIFY(!ed25519Verify(pub, message + "x", signature));
        QByteArray bad = signature;
        bad[10] = char(bad[10] ^ 0x04);
        QVERIFY(!ed25519Verify(pub, message, bad));
        QVERIFY(!ed25519Verify(pub.left(31), message, signature));
        QVERIFY(!ed25519Verify(pub, message, signature.left(63)));
    }

    void helpers()
    {
        // Inputs of unequal length compare unequal, and two empty inputs compare equal.
        QVERIFY(constantTimeEquals("abc", "abc"));
        QVERIFY(!constantTimeEquals("abc", "abd"));
        QVERIFY(!constantTimeEquals("abc", "ab"));
        QVERIFY(constantTimeEquals("", ""));
        QByteArray secret("secret");
        wipe(secret);
        QVERIFY(secret.isEmpty());
        QCOMPARE(base64(QByteArray("\xff\x00\x01", 3)), QStringLiteral("/wAB"));
        QCOMPARE(fromBase64(QStringLiteral("/wAB")).value(), QByteArray("\xff\x00\x01", 3));
        // Decoding is strict: a trailing newline gives no value instead of the decoded bytes.
        QVERIFY(!fromBase64(QStringLiteral("/wAB\n")).has_value());
    }

    // Owners let go on two threads at once: exactly one is the last and
    // wipes, whichever finishes first; until then every owner reads the bytes.
    void secretBytesLastOwnerWipesOnce_data()
    {
        QTest::addColumn<bool>("keepOneHere");
        QTest::newRow("the threads race to be last") << false;
        QTest::newRow("an owner here outlives the threads") << true;
    }
    void secretBytesLastOwnerWipesOnce()
    {
        QFETCH(bool, keepOneHere);
        const QByteArray plain(4096, 'p');
        // 200 rounds give the two threads many chances to interleave their releases.
        for (int round = 0; round < 200; ++round) {
            std::vector<SecretBytes> left;
            std::vector<SecretBytes> right;
            // Built from a pointer and a size, so SecretBytes gets its own copy, separate from
            // plain, which is compared later.
            SecretBytes here(QByteArray(plain.constData(), plain.size()));
            // 64 further owners, split evenly between the two threads.
            for (int i = 0; i < 32; ++i) {
                left.push_back(here);
                right.push_back(here);
            }
            if (!keepOneHere)
                QVERIFY(!here.release());
            std::atomic<int> ready{0};
            std::atomic<int> wipes{0};
            // Both threads increment ready and spin until it reaches 2, so their releases start
            // together; release returns true for the owner that wiped.
            const auto drop = [&](std::vector<SecretBytes>& owners) {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                for (SecretBytes& owner : owners)
                    wipes.fetch_add(owner.release() ? 1 : 0);
            };
            std::thread a(drop, std::ref(left));
            std::thread b(drop, std::ref(right));
            a.join();
            b.join();
            if (keepOneHere) {
                // While here still owns the bytes, no thread release is the last one, the bytes
                // stay readable, and here's own release is the one that wipes.
                QCOMPARE(wipes.load(), 0);
                QCOMPARE(here.bytes(), plain);
                QVERIFY(here.release());
            } else {
                // Without that owner, exactly one of the 64 thread releases wipes.
                QCOMPARE(wipes.load(), 1);
            }
            // In both cases a released owner reads as empty.
            QVERIFY(here.isEmpty());
        }
    }

    void secretBytesCopiesAndAssignments()
    {
        SecretBytes a(QByteArray("plain"));
        // b shares its bytes with a.
        SecretBytes b = a;
        a = a;  // never wipes the bytes it keeps
        QCOMPARE(a.bytes(), QByteArray("plain"));
        b = a;  // the same bytes again
        // a's release does not wipe, because b still owns the same bytes.
        QVERIFY(!a.release());
        QCOMPARE(b, QByteArray("plain"));
        // Moving leaves the source empty instead of sharing the bytes.
        SecretBytes c = std::move(b);
        QVERIFY(b.isEmpty());
        // Assigning a new value replaces c's old bytes.
        c = SecretBytes(QByteArray("other"));
        QCOMPARE(c, QByteArray("other"));
        wipe(c);
        QVERIFY(c.isEmpty());
        // A default-constructed SecretBytes reads as empty bytes.
        QVERIFY(SecretBytes().bytes().isEmpty());
    }

    // Growing moves the buffer: the old one is wiped, unless another array
    // still reads it.
    void appendWipingKeepsSharedCopies()
    {
        QByteArray grown;
        QByteArray expected;
        // 5000 one-byte appends make the array grow and move its buffer many times; the content
        // must still match plain appends.
        for (int i = 0; i < 5000; ++i) {
            const char c = char('a' + i % 26);
            appendWiping(grown, QByteArrayView(&c, 1));
            expected.append(c);
        }
        QCOMPARE(grown, expected);
        // other shares grown's buffer, so the next append must leave the old buffer intact for
        // other to read rather than wipe it.
        const QByteArray other = grown;
        appendWiping(grown, "tail");
        QCOMPARE(other, expected);
        QCOMPARE(grown, expected + "tail");
    }
};

// Runs the slots without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPrimitives)
#include "tst_primitives.moc"
