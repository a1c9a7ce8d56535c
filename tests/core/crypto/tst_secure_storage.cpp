/*
 * Tests the secure key store end to end. A Rig wires a fake machine, a seeded random source, a
 * fake clock and a scriptable in-memory credential store into a MachineKeySealer, a
 * HardwareSecurityService and a SecureStorageService. Each test drives storeKey, getKey and
 * deleteKey, then reads the raw entries under the keystore namespace: the sealed key, its salt and
 * a JSON metadata record. ScriptedStore injects I/O failures, a wrong read and slow writes, so
 * retries, self-test cleanup, per-id locking and lock timeouts become visible. The last tests
 * cover password-derived key deposits through HSMService and the string the device key is hashed
 * from.
 */
#include "core/codec/CompactJson.h"
#include "core/codec/IsoTime.h"
#include "core/crypto/SecureStorageService.h"
#include "core/text/LocalizedError.h"
#include "core/crypto/CryptoTestSupport.h"
#include "support/FakeMachineInfo.h"
#include "support/Fakes.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <thread>

using namespace quillora;

namespace {

// One pass over 64 KiB keeps the machine-bound Argon2 layer fast enough for tests while still
// giving a 32-byte output.
const MachineKeyParams kFast{{.iterations = 1, .memoryKiB = 64, .lanes = 4, .outputLength = 32, .threads = 0}, 1};
// Argon2 refuses this memory size, so the machine-bound layer gives nothing.
const MachineKeyParams kBroken{{.iterations = 1, .memoryKiB = 1, .lanes = 4, .outputLength = 32, .threads = 0}, 1};
// Every raw read and write in these tests uses this namespace, because SecureStorageService keeps
// its entries there.
const QString kNs = QStringLiteral("keystore");

// An in-memory store whose failures and delays a test can arrange.
class ScriptedStore final : public CredentialStore {
public:
    // The scripted failure runs first. Then the one key named in corruptReadOf returns a fixed
    // wrong value, so a write-then-read check on that key sees a mismatch.
    std::optional<QString> read(const QString& ns, const QString& key) override
    {
        _maybeFail(key);
        if (key == corruptReadOf)
            return QStringLiteral("something else");
        return inner.read(ns, key);
    }
    // Counts the writers inside at once while the optional delay holds them. maxWritersInside
    // keeps the peak, so a test can tell whether two writes overlapped.
    void write(const QString& ns, const QString& key, const QString& value) override
    {
        _maybeFail(key);
        const int now = ++writersInside;
        maxWritersInside = std::max(maxWritersInside.load(), now);
        if (writeDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(writeDelayMs.load()));
        inner.write(ns, key, value);
        --writersInside;
    }
    void remove(const QString& ns, const QString& key) override
    {
        _maybeFail(key);
        inner.remove(ns, key);
    }
    QStringList keys(const QString& ns) override { return inner.keys(ns); }
    // Tests set encrypted to false to make the store report itself as not encrypted at rest.
    bool encryptedAtRest() const override { return encrypted; }

    InMemoryCredentialStore inner;
    bool encrypted = true;
    // Name of the single key whose reads return a wrong value instead of the stored one.
    QString corruptReadOf;
    // Failures only hit keys starting with this prefix, and only while failuresLeft is above zero;
    // each failure uses one up.
    QString failPrefix;
    std::atomic<int> failuresLeft{0};
    // Atomic because a test changes it while other threads are writing; it is read once per write.
    std::atomic<int> writeDelayMs{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> maxWritersInside{0};

private:
    // Throws the store's I/O error for a matching key and uses up one failure. With an empty
    // prefix nothing ever fails.
    void _maybeFail(const QString& key)
    {
        if (!failPrefix.isEmpty() && key.startsWith(failPrefix) && failuresLeft > 0) {
            --failuresLeft;
            throw LocalizedError::io(QStringLiteral("svc_credential_store_failed"));
        }
    }
};

// Members are built in declaration order, so machine, random, clock and store exist before the
// sealer, hardware service and storage that hold references to them. Reordering the fields would
// hand half-built objects to those constructors. The first option, 300 ms, is the lock wait that
// lockTimeOut relies on.
struct Rig {
    explicit Rig(const MachineKeyParams& params = kFast)
        : sealer(machine, random, clock, params), hardware(sealer),
          storage(store, hardware, machine, random, clock,
                  SecureStorageService::Options{std::chrono::milliseconds(300), std::chrono::milliseconds(5), 10})
    {
    }
    test::FakeMachineInfo machine;
    test::SeededRandom random;
    test::FakeClock clock;
    ScriptedStore store;
    MachineKeySealer sealer;
    HardwareSecurityService hardware;
    SecureStorageService storage;
};

// Reads straight from the inner store, so scripted failures never interfere; a missing entry
// parses as an empty object.
codec::Json meta(Rig& rig, const QString& id)
{
    return codec::parseJsonObject(rig.store.inner.read(kNs, "SECURE_META_" + id).value_or("{}").toStdString());
}

} // namespace

class TestSecureStorage : public QObject {
    Q_OBJECT

private slots:
    void storeAndRead_data()
    {
        QTest::addColumn<bool>("machineBound");
        QTest::newRow("machine-bound layer") << true;
        QTest::newRow("device key, when the machine layer fails") << false;
    }

    // Runs once per data row, so the same round trip is checked with and without the machine-bound
    // layer.
    void storeAndRead()
    {
        QFETCH(bool, machineBound);
        Rig rig(machineBound ? kFast : kBroken);
        const QByteArray key = rig.random.bytes(32);
        rig.storage.storeKey("k1", key);
        const QByteArray sealed = *crypto::fromBase64(*rig.store.inner.read(kNs, "SECURE_KEY_k1"));
        // The machine-bound layer adds 92 bytes to the 60 of the device-key seal alone, so the
        // size shows which path storeKey took.
        QCOMPARE(sealed.size(), machineBound ? 152 : 60);
        QCOMPARE(crypto::fromBase64(*rig.store.inner.read(kNs, "SECURE_KEY_salt_k1"))->size(), 32);
        const codec::Json m = meta(rig, "k1");
        std::vector<std::string> keys;
        for (auto it = m.begin(); it != m.end(); ++it)
            keys.push_back(it.key());
        // The keys must come in this insertion order. Sorted order would put accessCount first, so
        // this also checks that the JSON object keeps the order of writing.
        QCOMPARE(keys, (std::vector<std::string>{"createdAt", "accessCount", "lastAccess", "algorithm", "keyLength",
                                                 "platform"}));
        QCOMPARE(m["accessCount"].get<int>(), 0);
        QCOMPARE(m["keyLength"].get<int>(), 32);
        QCOMPARE(m["algorithm"].get<std::string>(), std::string("AES-256-GCM"));

        // Moving the clock on by 5 s before reading makes lastAccess differ from the creation
        // time. That proves getKey rewrote it and raised accessCount from 0 to 1.
        rig.clock.advanceMillis(5000);
        QCOMPARE(rig.storage.getKey("k1").value(), key);
        QCOMPARE(meta(rig, "k1")["accessCount"].get<int>(), 1);
        QCOMPARE(QString::fromStdString(meta(rig, "k1")["lastAccess"].get<std::string>()),
                 rig.clock.isoNowLocal().toIsoString());
        // An unknown id gives an empty optional rather than throwing.
        QVERIFY(!rig.storage.getKey("missing"));

        rig.storage.deleteKey("k1");
        // Filtering on the id covers key, salt and metadata entries at once: none may survive
        // deleteKey.
        QVERIFY(rig.store.inner.keys(kNs).filter("k1").isEmpty());
        QVERIFY(!rig.storage.getKey("k1"));

        // The device key is sealed to this machine: another one cannot open it.
        rig.storage.storeKey("k2", key);
        // The second rig differs only in its machine id. Since every raw entry is copied over, the
        // changed identity is the only reason getKey can fail.
        Rig other(machineBound ? kFast : kBroken);
        other.machine.machine = "another-machine-id";
        for (const QString& name : rig.store.inner.keys(kNs))
            other.store.inner.write(kNs, name, *rig.store.inner.read(kNs, name));
        QVERIFY(!other.storage.getKey("k2"));
    }

    // Both keys are stored at the same moment. 'young' still opens at 29 days. 'old' is read for
    // the first time at 31 days, so its age counts from creation whatever timestamp the expiry
    // uses. It is refused, and its entries are removed on that same read.
    void expiry()
    {
        Rig rig;
        rig.storage.storeKey("old", QByteArray(32, 'o'));
        rig.storage.storeKey("young", QByteArray(32, 'y'));
        rig.clock.advanceMillis(29LL * 86400 * 1000);
        QVERIFY(rig.storage.getKey("young"));
        rig.clock.advanceMillis(2LL * 86400 * 1000);
        QVERIFY(!rig.storage.getKey("old"));
        QVERIFY(rig.store.inner.keys(kNs).filter("old").isEmpty());
    }

    void legacyAndDamagedEntries()
    {
        Rig rig;
        // A key entry without its salt entry is the key itself.
        rig.store.inner.write(kNs, "SECURE_KEY_plain", crypto::base64(QByteArray(32, 'p')));
        QCOMPARE(rig.storage.getKey("plain").value(), QByteArray(32, 'p'));
        // Short or undecodable sealed data answers nothing.
        rig.store.inner.write(kNs, "SECURE_KEY_short", crypto::base64(QByteArray(27, 's')));
        rig.store.inner.write(kNs, "SECURE_KEY_salt_short", crypto::base64(QByteArray(32, 's')));
        QVERIFY(!rig.storage.getKey("short"));
        rig.store.inner.write(kNs, "SECURE_KEY_bad", "not base64!");
        QVERIFY(!rig.storage.getKey("bad"));
        rig.storage.storeKey("flipped", QByteArray(32, 'f'));
        QByteArray sealed = *crypto::fromBase64(*rig.store.inner.read(kNs, "SECURE_KEY_flipped"));
        // Flipping one bit at offset 100 of the 152 sealed bytes must fail authentication rather
        // than yield a different key.
        sealed[100] = char(sealed[100] ^ 1);
        rig.store.inner.write(kNs, "SECURE_KEY_flipped", crypto::base64(sealed));
        QVERIFY(!rig.storage.getKey("flipped"));
        // An empty id is refused with the same error key as a failed store.
        QCOMPARE(test::errorKeyOf([&] { rig.storage.storeKey("", QByteArray(32, 'e')); }),
                 QStringLiteral("svc_secure_storage_store_key_failed"));
    }

    // Corrupting reads of the health-test entry makes the first self-test fail. Afterwards every
    // HSM_ entry, the planted leftover included, must be gone. SECURE_ entries stay, and storing
    // and reading still succeed.
    void selfTestFailureCleansUp()
    {
        Rig rig;
        rig.store.inner.write(kNs, "HSM_LEFTOVER", "x");
        rig.store.inner.write(kNs, "SECURE_KEY_other", crypto::base64(QByteArray(32, 'q')));
        rig.store.corruptReadOf = "HSM_QUICK_HEALTH_TEST";
        rig.storage.storeKey("k", QByteArray(32, 'k'));
        QVERIFY(rig.store.inner.keys(kNs).filter(QRegularExpression("^HSM_")).isEmpty());
        QCOMPARE(rig.storage.getKey("k").value(), QByteArray(32, 'k'));
        QVERIFY(rig.storage.getKey("other"));
    }

    // failuresLeft is set again before each call, because earlier calls use it up. Two failures in
    // a row are survived by retrying; three make storeKey and deleteKey throw their own error
    // keys.
    void retries()
    {
        Rig rig;
        rig.store.failPrefix = "SECURE_";
        rig.store.failuresLeft = 2;
        rig.storage.storeKey("k", QByteArray(32, 'k'));
        rig.store.failuresLeft = 2;
        QCOMPARE(rig.storage.getKey("k").value(), QByteArray(32, 'k'));
        rig.store.failuresLeft = 3;
        QCOMPARE(test::errorKeyOf([&] { rig.storage.storeKey("k", QByteArray(32, 'k')); }),
                 QStringLiteral("svc_secure_storage_store_key_failed"));
        rig.store.failuresLeft = 3;
        QCOMPARE(test::errorKeyOf([&] { rig.storage.deleteKey("k"); }), QStringLiteral("svc_secure_storage_delete_key_failed"));
    }

    // The warm-up read runs the self-tests first, so their writes stay out of the overlap count.
    // Each write is held 20 ms, so two parallel stores to one id would show two writers at once
    // unless the service runs them in turn. The final value is whichever store finished last.
    void sameKeyIdRunsOneAfterTheOther()
    {
        Rig rig;
        rig.storage.getKey("warm-up");  // self-tests out of the way
        rig.store.writeDelayMs = 20;
        auto a = std::async(std::launch::async, [&] { rig.storage.storeKey("same", QByteArray(32, 'a')); });
        auto b = std::async(std::launch::async, [&] { rig.storage.storeKey("same", QByteArray(32, 'b')); });
        a.get();
        b.get();
        QCOMPARE(rig.store.maxWritersInside.load(), 1);
        const QByteArray last = rig.storage.getKey("same").value();
        QVERIFY(last == QByteArray(32, 'a') || last == QByteArray(32, 'b'));
    }

    // The slow store holds 'busy' for 800 ms. After 100 ms a second store to the same id waits out
    // the 300 ms limit and throws the timeout key instead of blocking.
    void lockTimeOut()
    {
        Rig rig;
        rig.storage.getKey("warm-up");
        rig.store.writeDelayMs = 800;  // longer than the 300 ms limit of this rig
        auto slow = std::async(std::launch::async, [&] { rig.storage.storeKey("busy", QByteArray(32, 's')); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCOMPARE(test::errorKeyOf([&] { rig.storage.storeKey("busy", QByteArray(32, 't')); }),
                 QStringLiteral("svc_secure_storage_key_operation_timeout"));
        // Another id is not held up.
        rig.store.writeDelayMs = 0;
        rig.storage.storeKey("free", QByteArray(32, 'f'));
        // Waits for the slow thread so the rig it uses is not destroyed under it.
        slow.get();
    }

    // AESService gets HSMService's deposit hook, so each password derivation also hands the
    // derived key to the secure store in the background. waitForDeposits blocks until those writes
    // end, before the store is inspected.
    void deposits()
    {
        Rig rig;
        HSMService hsm(rig.storage);
        const crypto::Argon2Params fast{.iterations = 1, .memoryKiB = 64, .lanes = 4, .outputLength = 32, .threads = 0};
        AESService aes(rig.random, fast, hsm.depositHook());
        const QByteArray salt(32, 's');
        const QByteArray key = aes.deriveKeyFromPassword("pw", salt);
        hsm.waitForDeposits();
        const QString id = HSMService::depositKeyId(key);
        // The deposit id is computed from the key, yet it must not contain the key as hex or
        // base64.
        QVERIFY(!id.contains(QString::fromLatin1(key.toHex())));
        QVERIFY(!id.contains(crypto::base64(key)));
        QCOMPARE(hsm.getKey(id).value(), key);
        // The second derivation finds the entry and leaves it.
        const QString sealedBefore = *rig.store.inner.read(kNs, "SECURE_KEY_" + id);
        aes.deriveKeyFromPassword("pw", salt);
        hsm.waitForDeposits();
        QCOMPARE(*rig.store.inner.read(kNs, "SECURE_KEY_" + id), sealedBefore);

        // A failing store never changes the derivation.
        rig.store.failPrefix = "SECURE_";
        rig.store.failuresLeft = 1000;
        // An AESService without a hook is the reference. Equal output shows deposits cannot alter
        // or break a derivation, even when every SECURE_ store call throws.
        QCOMPARE(aes.deriveKeyFromPassword("other", salt), AESService(rig.random, fast).deriveKeyFromPassword("other", salt));
        hsm.waitForDeposits();
        rig.store.failuresLeft = 0;

        // The file fallback takes no deposits.
        rig.store.encrypted = false;
        const QByteArray third = aes.deriveKeyFromPassword("third", salt);
        hsm.waitForDeposits();
        // With encryptedAtRest false, nothing is written under the deposit id.
        QVERIFY(!rig.store.inner.read(kNs, "SECURE_KEY_" + HSMService::depositKeyId(third)));
    }

    void deviceKeyItems()
    {
        Rig rig;
        // Each call builds a fresh stack over its own empty store, so only the machine info
        // changes between checks.
        const auto deviceKey = [&](test::FakeMachineInfo& m) {
            ScriptedStore store;
            MachineKeySealer sealer(m, rig.random, rig.clock, kFast);
            HardwareSecurityService hw(sealer);
            return SecureStorageService(store, hw, m, rig.random, rig.clock).deviceKey();
        };
        test::FakeMachineInfo m;
        m.uuid = "4C4C4544-0042-3510-8051-B4C04F4E4B32";
        // The hashed string is 'linux', the OS string, then one identity item; here the UUID is
        // used as WIN_UUID.
        QCOMPARE(deviceKey(m), crypto::sha256("linux" + m.os.toUtf8() + "WIN_UUID:4C4C4544-0042-3510-8051-B4C04F4E4B32"));
        m.uuid = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";
        // With the all-F UUID, the item becomes the machine id under WIN_GUID instead.
        QCOMPARE(deviceKey(m), crypto::sha256("linux" + m.os.toUtf8() + "WIN_GUID:" + m.machine->toUtf8()));
        m.uuid.reset();
        m.machine.reset();
        m.env["HOME"] = "/home/anna";
        const QByteArray joined = "linux:" + m.os.toUtf8() + ":testhost:2:1:00:00.000000:/home/anna";
        // With neither UUID nor machine id, a joined host and HOME string is hashed,
        // base64-encoded and cut to 32 characters as the FALLBACK item.
        QCOMPARE(deviceKey(m), crypto::sha256("linux" + m.os.toUtf8() + "FALLBACK:"
                                              + crypto::base64(crypto::sha256(joined)).left(32).toUtf8()));
    }
};

// Starts the test runner without a GUI application, as only QtCore is used.
QTEST_GUILESS_MAIN(TestSecureStorage)
#include "tst_secure_storage.moc"
