/*
 * Tests AESService and PasswordHasher. It covers Argon2id key derivation from a password and salt,
 * and how password text becomes bytes before hashing. It covers an optional deposit callback that
 * receives each derived key. It covers the secret box that encrypt, decrypt and their flat forms
 * build from a 12-byte nonce, a 16-byte MAC and the ciphertext. kFast cuts Argon2 to one iteration
 * over 64 KiB so most tests run quickly, and failures are checked through the thrown
 * LocalizedError's key, category and cause.
 */
#include "core/crypto/AESService.h"
#include "core/text/LocalizedError.h"
#include "core/text/Localization.h"
#include "core/crypto/CryptoTestSupport.h"
#include "support/Fakes.h"

#include <QtTest>

using namespace quillora;

namespace {

// One iteration over 64 KiB with a 32-byte output. Derivation stays deterministic for a given
// password and salt, only cheaper.
const crypto::Argon2Params kFast{.iterations = 1, .memoryKiB = 64, .lanes = 4, .outputLength = 32, .threads = 0};

// A fixed 32-byte salt counting up from zero, so known answers and repeated derivations can be
// compared.
QByteArray countingSalt()
{
    QByteArray salt;
    for (int i = 0; i < 32; ++i)
        salt.append(char(i));
    return salt;
}

} // namespace

class TestAesService : public QObject {
    Q_OBJECT

private slots:
    // The two known answers computed with two independent Argon2 libraries;
    // the only tests here that pay for the real 64 MiB parameters.
    void realParametersKnownAnswers()
    {
        // The salt is always passed in, so the random source plays no part in these answers.
        SystemRandom random;
        AESService aes(random);
        QCOMPARE(aes.deriveKeyFromPassword(QStringLiteral("password"), countingSalt()).toHex(),
                 QByteArray("74ed3a2d9ce786bcff70336ea666b9acaee4cfc2ce826b28133b70b617983d52"));
        const QByteArray cyrillic = aes.deriveKeyFromPassword(QStringLiteral("Pa\u0430ss"), countingSalt());
        QCOMPARE(cyrillic.toHex(), QByteArray("a0b5dd2780bcc352d09a207a37e6366a8765a5c6f13b98159ff120c4e3461d87"));
        QCOMPARE(PasswordHasher().hashPassword(QStringLiteral("Pa0ss"), countingSalt()), cyrillic);
    }

    // The expected bytes fit keeping the low byte of each UTF-16 code unit. U+00E9 gives 0xE9 and
    // U+0430 gives 0x30, which is '0'. U+10000 is the surrogate pair D800 DC00 and gives two zero
    // bytes.
    void passwordEncoding_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii is its utf-8") << QStringLiteral("Secret1!") << QByteArray("Secret1!");
        QTest::newRow("latin-1 one byte") << QStringLiteral("\u00e9") << QByteArray("\xe9");
        QTest::newRow("cyrillic a is zero") << QStringLiteral("\u0430") << QByteArray("0");
        QTest::newRow("outside the BMP, two units") << QString::fromUcs4(U"\U00010000")
                                                    << QByteArray("\x00\x00", 2);
        QTest::newRow("no trimming") << QStringLiteral(" a ") << QByteArray(" a ");
    }

    void passwordEncoding()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, bytes);
        QCOMPARE(PasswordHasher::encodePassword(password), bytes);
        // The zero bytes count: the derivation differs from a shorter password.
        PasswordHasher fast(kFast);
        // The hash must equal argon2id over the expected bytes, which shows that the encoding is
        // exactly what gets hashed.
        QCOMPARE(fast.hashPassword(password, countingSalt()), crypto::argon2id(bytes, countingSalt(), kFast));
    }

    void derivation()
    {
        test::SeededRandom random;
        AESService aes(random, kFast);
        const QByteArray a = aes.deriveKeyFromPassword(QStringLiteral("pw"), countingSalt());
        // 32 bytes, the output length that kFast asks for.
        QCOMPARE(a.size(), 32);
        QCOMPARE(aes.deriveKeyFromPassword(QStringLiteral("pw"), countingSalt()), a);
        QVERIFY(aes.deriveKeyFromPassword(QStringLiteral("pw"), QByteArray(32, 'x')) != a);
        // Without a salt a fresh one is drawn each time.
        QVERIFY(aes.deriveKeyFromPassword(QStringLiteral("pw")) != aes.deriveKeyFromPassword(QStringLiteral("pw")));

        const LocalizedError empty = test::caughtError([&] { aes.deriveKeyFromPassword(QString(), countingSalt()); });
        QCOMPARE(empty.key(), QStringLiteral("svc_aes_error_deriving_key"));
        // An empty password is wrapped in the derivation key with category Refused, and the cause
        // carries the hasher's own message.
        QCOMPARE(empty.category(), ErrorCategory::Refused);
        QCOMPARE(test::innerErrorText(empty), L::get(QStringLiteral("svc_pbkdf2_password_must_not_be_empty")));
        // Called directly, the password hash reports its own key unwrapped.
        QCOMPARE(test::caughtError([&] { aes.passwordHasher().hashPassword(QString(), countingSalt()); }).key(),
                 QStringLiteral("svc_pbkdf2_password_must_not_be_empty"));
    }

    void depositNeverChangesTheResult()
    {
        test::SeededRandom random;
        int calls = 0;
        QByteArray deposited;
        // The third constructor argument is called with each derived key. This one counts the
        // calls, keeps the key and then throws.
        AESService failing(random, kFast, [&](const QByteArray& key) {
            ++calls;
            deposited = key;
            throw LocalizedError::io(QStringLiteral("svc_secure_storage_store_key_failed"));
        });
        AESService plain(random, kFast);
        const QByteArray key = failing.deriveKeyFromPassword(QStringLiteral("pw"), countingSalt());
        // The exception from the deposit does not reach the caller: the key still equals that of a
        // service without a deposit.
        QCOMPARE(key, plain.deriveKeyFromPassword(QStringLiteral("pw"), countingSalt()));
        QCOMPARE(calls, 1);
        QCOMPARE(deposited, key);
        // No deposit for a failed derivation.
        test::caughtError([&] { failing.deriveKeyFromPassword(QString()); });
        // The empty password fails before any deposit, so the count stays at 1.
        QCOMPARE(calls, 1);
    }

    void encryption()
    {
        test::SeededRandom random;
        // Default parameters are used here, since the key is given directly and nothing is
        // derived.
        AESService aes(random);
        const QByteArray key(32, 'k');
        const SecretBox one = aes.encrypt("x", key);
        // One byte of data gives 12 nonce + 16 MAC + 1 ciphertext byte, 29 bytes in the flat form.
        QCOMPARE(one.toFlat().size(), 29);
        QCOMPARE(one.nonce.size(), 12);
        QCOMPARE(one.mac.size(), 16);
        QCOMPARE(one.cipherText.size(), 1);
        QCOMPARE(aes.decrypt(one, key), QByteArray("x"));
        QCOMPARE(aes.decryptFlat(one.toFlat(), key), QByteArray("x"));
        const QByteArray flatOne = aes.encryptToFlat("x", key);
        QCOMPARE(flatOne.size(), 29);
        QCOMPARE(aes.decryptFlat(flatOne, key), QByteArray("x"));
        // The flat form refuses empty input just as encrypt does.
        QCOMPARE(test::caughtError([&] { aes.encryptToFlat({}, key); }).key(),
                 QStringLiteral("svc_aes_data_encryption_failed"));

        const SecretBox a = aes.encrypt("same data", key);
        const SecretBox b = aes.encrypt("same data", key);
        // Each call draws a fresh nonce from the random source, so equal plaintexts give different
        // boxes.
        QVERIFY(a.nonce != b.nonce);
        QVERIFY(a.cipherText != b.cipherText);

        const LocalizedError empty = test::caughtError([&] { aes.encrypt(QByteArray(), key); });
        QCOMPARE(empty.key(), QStringLiteral("svc_aes_data_encryption_failed"));
        // The outer key names the operation, and the cause's key names the reason.
        QCOMPARE(empty.cause()->key(), QStringLiteral("svc_aes_encryption_input_data_empty"));
        // A 16-byte key is refused; only 32-byte keys are shown to work.
        QCOMPARE(test::caughtError([&] { aes.encrypt("data", QByteArray(16, 'k')); }).key(),
                 QStringLiteral("svc_aes_data_encryption_failed"));

        // The flat form splits at 12 and 28.
        const QByteArray flat = a.toFlat();
        QCOMPARE(flat.left(12), a.nonce);
        QCOMPARE(flat.mid(12, 16), a.mac);
        QCOMPARE(flat.mid(28), a.cipherText);
    }

    // Every way a flat secret box can be wrong ends in the one wrapped key
    // and hands back nothing.
    void flatBoxTamperTable_data()
    {
        QTest::addColumn<int>("flipBit");    // bit index into the flat box, -1 none
        QTest::addColumn<QString>("change");
        // The box for the 20-byte message is 28 + 20 = 48 bytes, that is 384 bits.
        const int totalBits = (28 + 20) * 8;
        // One bit in every byte: nonce, MAC and ciphertext alike.
        for (int byte = 0; byte < totalBits / 8; ++byte)
            QTest::addRow("bit %d", byte * 8 + byte % 8) << byte * 8 + byte % 8 << QString();
        QTest::newRow("wrong key") << -1 << "key";
        QTest::newRow("key from another password") << -1 << "password";
        // 27 bytes is one short of the 28 that the nonce and MAC need.
        QTest::newRow("short input") << -1 << "short";
        QTest::newRow("empty input") << -1 << "empty";
        QTest::newRow("11-byte nonce") << -1 << "nonce11";
        QTest::newRow("15-byte mac") << -1 << "mac15";
    }

    void flatBoxTamperTable()
    {
        QFETCH(int, flipBit);
        QFETCH(QString, change);
        test::SeededRandom random;
        AESService aes(random, kFast);
        QByteArray key = aes.deriveKeyFromPassword(QStringLiteral("right"), countingSalt());
        const SecretBox box = aes.encrypt("twenty bytes of data", key);
        QByteArray flat = box.toFlat();
        if (flipBit >= 0)
            flat[flipBit / 8] = char(flat[flipBit / 8] ^ (1 << (flipBit % 8)));
        if (change == "key")
            key[0] = char(key[0] ^ 1);
        if (change == "password")
            key = aes.deriveKeyFromPassword(QStringLiteral("wrong"), countingSalt());
        if (change == "short")
            flat = flat.left(27);
        if (change == "empty")
            flat.clear();

        // The sentinel proves that no failing call assigned a partial result.
        QByteArray result = "untouched";
        LocalizedError e = LocalizedError::internal(QString());
        // A short nonce or MAC can only be built on a SecretBox, because the flat form has fixed
        // offsets.
        if (change == "nonce11" || change == "mac15") {
            SecretBox bad = box;
            (change == "nonce11" ? bad.nonce : bad.mac).chop(1);
            e = test::caughtError([&] { result = aes.decrypt(bad, key); });
        } else {
            e = test::caughtError([&] { result = aes.decryptFlat(flat, key); });
        }
        QCOMPARE(e.key(), QStringLiteral("svc_aes_data_decryption_failed"));
        QVERIFY(e.cause());
        // Only a box that does not open is a refusal; a cut one is damage or our own fault.
        QCOMPARE(e.category() == ErrorCategory::Refused,
                 e.cause()->key() == QLatin1String("svc_crypto_authentication_failed"));
        QCOMPARE(result, QByteArray("untouched"));
    }
};

QTEST_GUILESS_MAIN(TestAesService)
#include "tst_aes_service.moc"
