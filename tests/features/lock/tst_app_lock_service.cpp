// The app lock's store: how a PIN is kept, how an older record is taken and
// replaced, what wrong PINs cost (also across a restart), and the rules the
// gate decides by.

#include "core/codec/Base64.h"
#include "core/platform/CredentialStore.h"
#include "features/lock/AppLockGateLogic.h"
#include "features/lock/AppLockService.h"
#include "features/lock/BiometricAuth.h"
#include "support/FailingKeysStore.h"
#include "support/Fakes.h"

#include <QRegularExpression>
#include <QtTest>

using namespace quillora;
using test::FailingKeysStore;
using test::FakeClock;
using test::SeededRandom;

namespace {

// Tests the lock service and the rules around it against an in-memory credential store, with a
// seeded or system random source and a FakeClock passed in, so salts and waits are predictable.
// Each test builds its own store and service. A second service built over the same store acts as a
// restart, so anything expected to survive must be in the store rather than in the service object.
// The pure rules (PIN problems, throttle waits, relock timing) are table-driven, and the gate's
// settings reader runs over a store that fails reads of chosen keys. kCheap keeps hashing fast,
// and records made with it carry m=64,t=1,p=4.
const crypto::Argon2Params kCheap{1, 64, 4, 32, 1};
// The namespace that holds every lock key. Tests read and write raw keys under it to plant or
// inspect records.
const QString kNs = QString::fromLatin1(AppLockService::kNamespace);

QString stored(CredentialStore& store, const char* key)
{
    // An absent key reads as an empty string, so a missing value and a stored empty one look the
    // same to callers.
    return store.read(kNs, QString::fromLatin1(key)).value_or(QString());
}

// Counts calls to isAvailable so a test can tell whether the settings reader asked about the
// reader at all. authenticate always fails, so nothing here can unlock.
class CountingBiometrics final : public BiometricAuth {
public:
    bool available = true;
    int asked = 0;
    bool isAvailable() override
    {
        ++asked;
        return available;
    }
    bool authenticate(const QString&) override { return false; }
};

} // namespace

class TstAppLockService : public QObject {
    Q_OBJECT

private slots:
    // The PIN is trimmed first and must then be four to eight plain digits. Blanks alone trim to
    // empty and need a PIN. An inner blank, a letter, nine digits or digits of another script all
    // fail the length rule. An empty problem means the PIN is accepted.
    void pinRules_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty") << "" << "app_lock_pin_required";
        QTest::newRow("blanks only") << "   " << "app_lock_pin_required";
        QTest::newRow("three digits") << "123" << "app_lock_pin_length";
        QTest::newRow("four digits") << "1234" << "";
        QTest::newRow("four with blanks") << "  1234 " << "";
        QTest::newRow("eight digits") << "12345678" << "";
        QTest::newRow("nine digits") << "123456789" << "app_lock_pin_length";
        QTest::newRow("a letter") << "12a4" << "app_lock_pin_length";
        QTest::newRow("inner blank") << "12 34" << "app_lock_pin_length";
        QTest::newRow("other script digits") << QString::fromUtf8("١٢٣٤") << "app_lock_pin_length";
    }

    void pinRules()
    {
        QFETCH(QString, pin);
        QFETCH(QString, problem);
        QCOMPARE(pin_rules::problem(pin), problem);
    }

    // What lands in the store: a 16-byte salt as base64url with padding, and
    // a self-describing Argon2id record that checks the PIN.
    void storeFormat()
    {
        InMemoryCredentialStore store;
        SeededRandom random(7);
        FakeClock clock;
        AppLockService lock(store, random, clock, kCheap);
        QVERIFY(!lock.hasPin());
        lock.setPin(QStringLiteral(" 2468 "));
        QVERIFY(lock.hasPin());

        const QString salt = stored(store, AppLockService::kSaltKey);
        // 16 bytes encode to 22 base64 characters plus two padding characters, which gives the
        // size of 24 and the pattern below.
        QCOMPARE(salt.size(), 24);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{22}==$")).match(salt).hasMatch());
        QCOMPARE(QByteArray::fromBase64(salt.toLatin1(), QByteArray::Base64UrlEncoding).size(), 16);

        const QString record = stored(store, AppLockService::kHashKey);
        // Expected shape: algorithm, version 19, the kCheap cost, then salt and hash in standard
        // base64 without padding. Capture 1 is the salt and capture 2 is the hash.
        const auto m = QRegularExpression(QStringLiteral("^\\$argon2id\\$v=19\\$m=64,t=1,p=4\\$([A-Za-z0-9+/]+)\\$([A-Za-z0-9+/]+)$"))
                           .match(record);
        QVERIFY2(m.hasMatch(), qPrintable(record));
        // The record carries the same salt as the salt key.
        QCOMPARE(QByteArray::fromBase64(m.captured(1).toLatin1()),
                 QByteArray::fromBase64(salt.toLatin1(), QByteArray::Base64UrlEncoding));
        QCOMPARE(QByteArray::fromBase64(m.captured(2).toLatin1()).size(), 32);

        // The check trims its input as setPin did, so a trailing blank still matches while a fifth
        // digit does not.
        QVERIFY(lock.verifyPin(QStringLiteral("2468")));
        QVERIFY(lock.verifyPin(QStringLiteral("2468 ")));
        QVERIFY(!lock.verifyPin(QStringLiteral("2469")));
        QVERIFY(!lock.verifyPin(QStringLiteral("24680")));
    }

    void samePinTwiceGivesDifferentRecords()
    {
        InMemoryCredentialStore store;
        // SystemRandom rather than a seeded source, so each setPin draws a fresh salt. The record
        // changes with it even for the same PIN, and only the latest one is left to verify.
        SystemRandom random;
        FakeClock clock;
        AppLockService lock(store, random, clock, kCheap);
        lock.setPin(QStringLiteral("1357"));
        const QString salt1 = stored(store, AppLockService::kSaltKey), hash1 = stored(store, AppLockService::kHashKey);
        lock.setPin(QStringLiteral("1357"));
        QVERIFY(stored(store, AppLockService::kSaltKey) != salt1);
        QVERIFY(stored(store, AppLockService::kHashKey) != hash1);
        QVERIFY(lock.verifyPin(QStringLiteral("1357")));
    }

    // A record in the older form (hex SHA-256 of salt + ":" + PIN) opens with
    // the right PIN, is left alone by a wrong one and replaced by the right one.
    void olderRecordVerifiesAndIsUpgraded()
    {
        InMemoryCredentialStore store;
        SeededRandom random(1);
        FakeClock clock;
        // The salt stays an opaque string here, because the older form hashes its text together
        // with the PIN rather than decoded bytes.
        const QString salt = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");
        // sha256("AAECAwQFBgcICQoLDA0ODw==:4321"), worked out independently.
        const QString old = QString::fromLatin1(
            QCryptographicHash::hash("AAECAwQFBgcICQoLDA0ODw==:4321", QCryptographicHash::Sha256).toHex());
        // Pins legacyRecord to the lower-case hex digest from QCryptographicHash before that
        // record is planted in the store.
        QCOMPARE(AppLockService::legacyRecord(QStringLiteral("4321"), salt), old);
        store.write(kNs, QString::fromLatin1(AppLockService::kSaltKey), salt);
        store.write(kNs, QString::fromLatin1(AppLockService::kHashKey), old);
        // Built after the older salt and record are in place, so the service starts from them.
        AppLockService lock(store, random, clock, kCheap);

        QVERIFY(!lock.verifyPin(QStringLiteral("1234")));
        QCOMPARE(stored(store, AppLockService::kHashKey), old);
        QVERIFY(lock.verifyPin(QStringLiteral("4321")));
        const QString upgraded = stored(store, AppLockService::kHashKey);
        QVERIFY(upgraded.startsWith(QLatin1String("$argon2id$")));
        // The rewrite draws a new salt from the seeded source, so the salt key changes along with
        // the record.
        QVERIFY(stored(store, AppLockService::kSaltKey) != salt);
        // After the rewrite the same PIN still opens, now through the Argon2id record, and a wrong
        // one is still refused.
        QVERIFY(lock.verifyPin(QStringLiteral("4321")));
        QVERIFY(!lock.verifyPin(QStringLiteral("1234")));
    }

    // Records that cannot be what they claim never open, and never make the
    // check hang or crash.
    void brokenRecordsNeverMatch_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("salt");
        // A genuine record for PIN 1234 over a 16-byte salt. Each row below damages one part of
        // it, so any refusal comes from the damage and not from the PIN.
        const QString good = AppLockService::argon2Record(QStringLiteral("1234"), QByteArray(16, 'x'), kCheap);
        // The older record was made with salt "s" but is checked with an empty salt.
        QTest::newRow("older form without salt") << AppLockService::legacyRecord(QStringLiteral("1234"), QStringLiteral("s")) << "";
        // Upper-case hex of the right digest is refused, so the older form compares
        // case-sensitively.
        QTest::newRow("older form, upper-case hex")
            << AppLockService::legacyRecord(QStringLiteral("1234"), QStringLiteral("s")).toUpper() << "s";
        QTest::newRow("wrong algorithm") << QString(good).replace(QStringLiteral("argon2id"), QStringLiteral("argon2i")) << "";
        // Only the memory figure changes, from 64 to 99999999.
        QTest::newRow("huge memory") << QString(good).replace(QStringLiteral("m=64,"), QStringLiteral("m=99999999,")) << "";
        // section(0, 3) splits on '$' and keeps the empty lead field, argon2id, v=19 and the cost,
        // giving "$argon2id$v=19$m=64,t=1,p=4". Appending "$!!$AAAA" then supplies a salt with
        // characters outside base64.
        QTest::newRow("salt not base64") << QString(good).replace(QStringLiteral("$t=1"), QStringLiteral("$t=1")).section(QLatin1Char('$'), 0, 3) + QStringLiteral("$!!$AAAA") << "";
        // Fields 0 to 4 keep everything up to and including the salt, which drops the final hash
        // field.
        QTest::newRow("missing hash") << good.section(QLatin1Char('$'), 0, 4) << "";
        QTest::newRow("garbage") << "not a record" << "";
    }

    void brokenRecordsNeverMatch()
    {
        QFETCH(QString, record);
        QFETCH(QString, salt);
        // Every row checks PIN 1234, the one the good record was made for.
        QVERIFY(!AppLockService::matches(QStringLiteral("1234"), record, salt));
    }

    void enabledOnlyForExactlyTrue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("TRUE") << "TRUE" << false;
        QTest::newRow("1") << "1" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("empty") << "" << false;
    }

    void enabledOnlyForExactlyTrue()
    {
        QFETCH(QString, value);
        QFETCH(bool, enabled);
        InMemoryCredentialStore store;
        SeededRandom random;
        FakeClock clock;
        // The stored switch value is compared exactly: only lower-case "true" enables, while other
        // spellings and an empty value leave the lock off.
        store.write(kNs, QString::fromLatin1(AppLockService::kEnabledKey), value);
        QCOMPARE(AppLockService(store, random, clock, kCheap).isEnabled(), enabled);
    }

    // Up to four failures cost nothing. From the fifth, the wait doubles from 30 s with each
    // further failure (6 gives 60 s, 7 gives 120 s, 9 gives 480 s) and stops at 900 s. So ten
    // failures, which would double to 960 s, are held at 900 s, and so is any larger count.
    void throttleTable_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("waitMs");
        for (int n = 0; n <= 4; ++n)
            QTest::addRow("%d wrong", n) << n << qint64(0);
        QTest::newRow("5 wrong") << 5 << qint64(30'000);
        QTest::newRow("6 wrong") << 6 << qint64(60'000);
        QTest::newRow("7 wrong") << 7 << qint64(120'000);
        QTest::newRow("9 wrong") << 9 << qint64(480'000);
        QTest::newRow("10 wrong, capped") << 10 << qint64(900'000);
        QTest::newRow("40 wrong, capped") << 40 << qint64(900'000);
        QTest::newRow("a million wrong") << 1'000'000 << qint64(900'000);
    }

    void throttleTable()
    {
        QFETCH(int, failures);
        QFETCH(qint64, waitMs);
        QCOMPARE(pin_throttle::waitAfter(failures), waitMs);
    }

    // Five wrong PINs are free; the fifth starts a wait during which even the
    // right PIN is not checked; the wait and the count survive a restart
    // (a new service on the same store); the right PIN afterwards clears both.
    void wrongPinsCostTimeAcrossRestarts()
    {
        InMemoryCredentialStore store;
        SeededRandom random;
        FakeClock clock;
        {
            // The inner scope destroys this service before the restart, so the later service can
            // only learn the count and the deadline from the store.
            AppLockService lock(store, random, clock, kCheap);
            lock.setPin(QStringLiteral("1111"));
            for (int i = 1; i <= 4; ++i) {
                const PinCheck c = lock.checkPin(QStringLiteral("2222"));
                QCOMPARE(c.outcome, PinCheck::Outcome::wrong);
                QCOMPARE(c.waitMs, 0);
            }
            const PinCheck fifth = lock.checkPin(QStringLiteral("2222"));
            QCOMPARE(fifth.outcome, PinCheck::Outcome::wrong);
            QCOMPARE(fifth.waitMs, 30'000);
        }
        // 10 s of the 30 s wait pass, leaving 20 s for the new service to report.
        clock.advanceMillis(10'000);
        AppLockService restarted(store, random, clock, kCheap);
        QCOMPARE(restarted.failedAttempts(), 5);
        QCOMPARE(restarted.remainingWaitMs(), 20'000);
        // During the wait even the right PIN gets a waiting reply that carries the time still
        // left.
        const PinCheck early = restarted.checkPin(QStringLiteral("1111"));
        QCOMPARE(early.outcome, PinCheck::Outcome::waiting);
        QCOMPARE(early.waitMs, 20'000);

        // Moving exactly to the deadline ends the wait. The sixth wrong PIN then doubles it to 60
        // s.
        clock.advanceMillis(20'000);
        const PinCheck sixth = restarted.checkPin(QStringLiteral("2222"));
        QCOMPARE(sixth.outcome, PinCheck::Outcome::wrong);
        QCOMPARE(sixth.waitMs, 60'000);

        // A wall clock set back a day never makes the wait longer than its own length.
        clock.advanceMillis(-86'400'000);
        QCOMPARE(restarted.remainingWaitMs(), 60'000);
        // Undoing the day and adding 60 s reaches the deadline counted from the original time, so
        // the right PIN is checked again.
        clock.advanceMillis(86'400'000 + 60'000);
        QCOMPARE(restarted.checkPin(QStringLiteral("1111")).outcome, PinCheck::Outcome::right);
        QCOMPARE(restarted.failedAttempts(), 0);
        QCOMPARE(restarted.remainingWaitMs(), 0);
        // Clearing removes the wait-until key entirely rather than storing a zero.
        QVERIFY(store.read(kNs, QString::fromLatin1(AppLockService::kWaitUntilKey)) == std::nullopt);
    }

    void relockRule_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<qint64>("sinceUnlockMs");
        QTest::addColumn<bool>("due");
        // relockDue takes the unlock time, the current time (both in milliseconds) and the
        // auto-lock minutes. It is due once the gap reaches minutes × 60 000, so with 5 minutes it
        // is due at 300 000 ms but not at 299 999 ms, and with 0 it is never due.
        QTest::newRow("5 min, 4:59 later") << 5 << qint64(299'000) << false;
        QTest::newRow("5 min, 4:59.999 later") << 5 << qint64(299'999) << false;
        QTest::newRow("5 min, 5:00 later") << 5 << qint64(300'000) << true;
        QTest::newRow("1 min, 1:00 later") << 1 << qint64(60'000) << true;
        QTest::newRow("15 min, 14:59 later") << 15 << qint64(899'000) << false;
        QTest::newRow("never, a day later") << 0 << qint64(86'400'000) << false;
    }

    void relockRule()
    {
        QFETCH(int, minutes);
        QFETCH(qint64, sinceUnlockMs);
        QFETCH(bool, due);
        // The unlock sits at 1000 ms rather than zero, so the rule is shown to use the gap and not
        // the current time alone.
        QCOMPARE(relockDue(qint64(1000), 1000 + sinceUnlockMs, minutes), due);
    }

    void relockWithoutAnUnlockIsAtOnce()
    {
        // With no recorded unlock, any nonzero setting is due at once, while 0 (never) stays not
        // due.
        QVERIFY(relockDue(std::nullopt, 0, 5));
        QVERIFY(!relockDue(std::nullopt, 0, 0));
    }

    // What the gate reads: the switch, the PIN, whether the store can be read.
    void settingsAsTheGateReadsThem()
    {
        SeededRandom random;
        FakeClock clock;
        CountingBiometrics bio;
        const auto keyOf = [](const char* k) { return QString::fromLatin1(k); };
        {
            // Values are planted through inner, and reads of any key listed in failingReads fail.
            FailingKeysStore store;
            store.inner.write(kNs, keyOf(AppLockService::kEnabledKey), QStringLiteral("true"));
            const LockSettings s = readLockSettings(store, clock, random, bio);
            QVERIFY(s.enabled);
            QCOMPARE(s.pin, LockSettings::Pin::missing);
            QVERIFY(!s.lockActive());  // switched on, no PIN: the user is let in
            QVERIFY(!s.unreadable());
        }
        {
            FailingKeysStore store;
            store.inner.write(kNs, keyOf(AppLockService::kEnabledKey), QStringLiteral("true"));
            store.inner.write(kNs, keyOf(AppLockService::kHashKey), QStringLiteral("x"));
            // Only the PIN read fails while the switch reads as on. That makes the state
            // unreadable rather than missing, and the lock is not treated as active.
            store.failingReads = {keyOf(AppLockService::kHashKey)};
            const LockSettings s = readLockSettings(store, clock, random, bio);
            QVERIFY(s.unreadable());
            QVERIFY(!s.lockActive());
        }
        {
            FailingKeysStore store;
            // When the switch itself cannot be read it counts as off, and unlike a failing PIN
            // read this is not reported as unreadable.
            store.failingReads = {keyOf(AppLockService::kEnabledKey)};
            const LockSettings s = readLockSettings(store, clock, random, bio);
            QVERIFY(!s.enabled);
            QVERIFY(!s.unreadable());
        }
        {
            // The reader is asked only when the lock is active and the user allows it.
            FailingKeysStore store;
            store.inner.write(kNs, keyOf(AppLockService::kEnabledKey), QStringLiteral("true"));
            store.inner.write(kNs, keyOf(AppLockService::kHashKey), QStringLiteral("x"));
            LockSettings s = readLockSettings(store, clock, random, bio);
            QVERIFY(s.lockActive());
            // With no auto_lock_minutes in the settings namespace, the default is 5.
            QCOMPARE(s.autoLockMinutes, 5);
            QVERIFY(!s.biometricAvailable);
            // bio.available is true, yet the reader is not asked, because biometric_auth is not
            // yet set in settings.
            QCOMPARE(bio.asked, 0);
            store.inner.write(QStringLiteral("settings"), QStringLiteral("biometric_auth"), QStringLiteral("true"));
            store.inner.write(QStringLiteral("settings"), QStringLiteral("auto_lock_minutes"), QStringLiteral("15"));
            // A second read over the same store picks up both settings, and this time the reader
            // is asked exactly once.
            s = readLockSettings(store, clock, random, bio);
            QVERIFY(s.biometricAvailable);
            QCOMPARE(s.autoLockMinutes, 15);
            QCOMPARE(bio.asked, 1);
        }
    }
};

// No widgets are created in these tests, so a GUI-less application object is enough.
QTEST_GUILESS_MAIN(TstAppLockService)
#include "tst_app_lock_service.moc"
