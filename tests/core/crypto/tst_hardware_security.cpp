/*
 * Tests MachineKeySealer and the services built on it. The sealer turns a MachineInfo's facts into
 * a fingerprint. It stretches that with Argon2id and then PBKDF2-SHA512 over parts of a random
 * salt into a protection key. It seals a key with ChaCha20-Poly1305 inside AES-256-GCM as a
 * 152-byte blob, and HardwareSecurityService wraps sealing and opening. A fake machine, counting
 * or seeded random sources and a fake clock make fingerprints and blobs reproducible. The last two
 * tests cover SecureFileService's overwriting delete and folder clearing, including links.
 */
#include "core/crypto/HardwareSecurityService.h"
#include "core/storage/SecureFileService.h"
#include "support/FakeMachineInfo.h"
#include "support/Fakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

namespace {

// Argon2 at one iteration over 64 KiB, with 1 as the second field. The hand derivation in
// blobLayoutByHand uses one PBKDF2 iteration and must match a sealer built with these values.
const MachineKeyParams kFast{{.iterations = 1, .memoryKiB = 64, .lanes = 4, .outputLength = 32, .threads = 0}, 1};

// On failure, QVERIFY here returns only from the helper; the failure is still recorded for the
// calling test.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // "<missing>" makes a vanished file fail the comparison with readable output, instead of
    // matching empty content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestHardwareSecurity : public QObject {
    Q_OBJECT

private slots:
    void fingerprintText()
    {
        test::FakeMachineInfo m;
        test::SeededRandom random;
        test::FakeClock clock;
        MachineKeySealer sealer(m, random, clock, kFast);
        // The present parts are joined with '|' in the order CPU, MB, VOL, MAC.
        QCOMPARE(sealer.machineFingerprint(), QStringLiteral("CPU:BFEBFBFF000906EA|MB:0123456789abcdef0123456789abcdef|"
                                                          "VOL:1A2B-3C4D|MAC:52-54-00-12-34-56"));
        m.machine.reset();
        // A volume id of only spaces counts as absent, just like the reset motherboard id.
        m.volume = QStringLiteral("   ");
        QCOMPARE(sealer.machineFingerprint(), QStringLiteral("CPU:BFEBFBFF000906EA|MAC:52-54-00-12-34-56"));
        m.cpu.reset();
        m.mac.reset();
        m.env["USERNAME"] = "anna";
        // With no hardware part left, the fallback uses USERNAME.
        QCOMPARE(sealer.machineFingerprint(), QStringLiteral("FALLBACK:anna"));
        m.env["COMPUTERNAME"] = "DESK";
        // COMPUTERNAME takes precedence over USERNAME when both are set.
        QCOMPARE(sealer.machineFingerprint(), QStringLiteral("FALLBACK:DESK"));
        m.env.clear();
        // With neither variable set, the fallback takes the clock's current milliseconds.
        QCOMPARE(sealer.machineFingerprint(), QStringLiteral("FALLBACK:TEST_MACHINE_%1").arg(clock.nowMillis()));
    }

    void systemMachineFacts()
    {
        SystemMachineInfo m;
        // Each fact is optional; when present it must be 16 hex digits, XXXX-XXXX, or six
        // dash-separated hex pairs.
        if (const auto cpu = m.processorId())
            QVERIFY(QRegularExpression("^[0-9A-F]{16}$").match(*cpu).hasMatch());
        if (const auto vol = m.rootVolumeId())
            QVERIFY(QRegularExpression("^[0-9A-F]{4}-[0-9A-F]{4}$").match(*vol).hasMatch());
        if (const auto mac = m.firstNetworkAddress())
            QVERIFY(QRegularExpression("^([0-9A-F]{2}-){5}[0-9A-F]{2}$").match(*mac).hasMatch());
        QVERIFY(m.processorCount() >= 1);
        // The same answers twice (nothing here may depend on the running core).
        QCOMPARE(m.processorId(), SystemMachineInfo().processorId());
    }

    void blobLayoutByHand()
    {
        test::FakeMachineInfo m;
        // Counting random bytes run up from 0, so each region's first byte shows where that region
        // starts.
        test::CountingRandom random;
        test::FakeClock clock;
        MachineKeySealer sealer(m, random, clock, kFast);
        const QByteArray key(32, 'K');
        const QByteArray blob = sealer.seal(key, "storage_master_key").value();
        // 64 salt + 12 inner nonce + 12 outer nonce + 48 outer ciphertext + 16 outer MAC = 152
        // bytes.
        QCOMPARE(blob.size(), 152);
        // salt 00..3f, inner nonce 40..4b, outer nonce 4c..57
        QCOMPARE(quint8(blob[0]), quint8(0));
        QCOMPARE(quint8(blob[64]), quint8(0x40));
        QCOMPARE(quint8(blob[76]), quint8(0x4c));
        // Argon2id over the UTF-8 fingerprint with the first 16 salt bytes, then one PBKDF2-SHA512
        // round keyed with the next 32, gives the protection key.
        const QByteArray stretched = crypto::argon2id(sealer.machineFingerprint().toUtf8(), blob.left(16), kFast.argon2);
        const QByteArray pk = crypto::pbkdf2(crypto::Hash::Sha512, stretched, blob.mid(16, 32), 1, 32);
        QCOMPARE(sealer.protectionKey(blob.left(64)), pk);
        // The outer layer comes off first: AES-256-GCM over bytes 88 to 135, with the last 16
        // bytes as MAC, yields the 48-byte inner box.
        const QByteArray inner = crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, pk, blob.mid(76, 12),
                                                     blob.mid(88, blob.size() - 104), blob.right(16));
        // The inner ChaCha20-Poly1305 box is 32 ciphertext bytes and a 16-byte MAC, with its nonce
        // at bytes 64 to 75.
        QCOMPARE(crypto::aeadDecrypt(crypto::Aead::ChaCha20Poly1305, pk, blob.mid(64, 12), inner.left(32), inner.right(16)),
                 key);
        // The last salt bytes and the key name take no part.
        QByteArray otherTail = blob;
        // Byte 50 lies in salt bytes 48 to 63, and the blob still opens under another key name, so
        // neither of them is checked.
        otherTail[50] = char(otherTail[50] ^ 0xff);
        QCOMPARE(sealer.open(otherTail, "another name").value(), key);
    }

    void realParametersRoundTrip()
    {
        test::FakeMachineInfo m;
        SystemRandom random;
        test::FakeClock clock;
        // No parameters are passed, so this test pays the full derivation cost.
        MachineKeySealer sealer(m, random, clock);
        HardwareSecurityService hw(sealer);
        const QByteArray key = random.bytes(32);
        const auto blob = hw.encryptWithHardware(key, "storage_master_key");
        QVERIFY(blob);
        QCOMPARE(blob->size(), 152);
        QCOMPARE(hw.decryptWithHardware(*blob, "storage_master_key").value(), key);
    }

    // Every damaged blob, or another machine, answers nothing.
    void blobTamperTable_data()
    {
        QTest::addColumn<QString>("change");
        // 152 - 16 = 136 flip rows, one for each byte that takes part.
        for (int byte = 0; byte < 152; ++byte)
            if (byte < 48 || byte >= 64)  // salt bytes 48..63 take no part in the format
                QTest::addRow("flipped bit in byte %d", byte) << QString("flip:%1").arg(byte);
        for (const char* item : {"cpu", "machine", "volume", "mac"})
            QTest::addRow("other %s", item) << QString("machine:%1").arg(item);
        QTest::newRow("103 bytes") << "len:103";
        QTest::newRow("one byte short") << "len:151";
        QTest::newRow("empty") << "len:0";
        QTest::newRow("one byte more") << "extra";
    }

    void blobTamperTable()
    {
        QFETCH(QString, change);
        test::FakeMachineInfo m;
        test::SeededRandom random;
        test::FakeClock clock;
        MachineKeySealer sealer(m, random, clock, kFast);
        QByteArray blob = sealer.seal(QByteArray(32, 'K'), "k").value();
        if (change.startsWith("flip:")) {
            const int at = change.mid(5).toInt();
            blob[at] = char(blob[at] ^ 0x01);
        } else if (change.startsWith("len:")) {
            blob = blob.left(change.mid(4).toInt());
        } else if (change == "extra") {
            blob += 'x';
        } else if (change == "machine:cpu") {
            m.cpu = "BFEBFBFF000906EB";
        } else if (change == "machine:machine") {
            m.machine = "ffffffffffffffffffffffffffffffff";
        } else if (change == "machine:volume") {
            m.volume = "1A2B-3C4E";
        } else if (change == "machine:mac") {
            m.mac = "52-54-00-12-34-57";
        }
        // open gives an empty optional for every row instead of throwing.
        QVERIFY(!sealer.open(blob, "k").has_value());
    }

    void frontTexts()
    {
        test::FakeMachineInfo m;
        test::SeededRandom random;
        test::FakeClock clock;
        MachineKeySealer sealer(m, random, clock, kFast);
        HardwareSecurityService hw(sealer);
        // There is no hardware backend here, and the description strings are fixed.
        QVERIFY(!hw.isHardwareAvailable());
        QCOMPARE(hw.getSecurityLevel(),
                 QStringLiteral("MILITARY-GRADE PROTECTION (Argon2id 64MB + PBKDF2 500k + ChaCha20 + AES-256)"));
        QCOMPARE(hw.getShortDescription(), QStringLiteral("Military-grade"));
        // A 60-byte blob, far short of 152 bytes, yields no value.
        QVERIFY(!hw.decryptWithHardware(QByteArray(60, 'x'), "k"));
    }

    void secureDeletion()
    {
        QTemporaryDir dir;
        test::SeededRandom random;
        SecureFileService files(random);
        const QString path = dir.filePath("plain.txt");
        writeFile(path, QByteArray(10000, 'p'));
        // Stop after the second pass: 0x55 throughout, size unchanged.
        QVERIFY(files.secureDeleteFile(path, {.unlinkAfter = false, .stopBeforePass = 2}));
        QCOMPARE(readFile(path), QByteArray(10000, '\x55'));
        // Default options run every pass and then unlink the file.
        QVERIFY(files.secureDeleteFile(path));
        QVERIFY(!QFile::exists(path));
        // A missing file was not deleted by us.
        QVERIFY(!files.secureDeleteFile(path));

        // A link is removed, its target never touched.
        const QString target = dir.filePath("target.txt");
        writeFile(target, "keep me");
        const QString link = dir.filePath("link.txt");
        QVERIFY(QFile::link(target, link));
        QVERIFY(files.secureDeleteFile(link));
        // The link entry itself is gone, not just emptied.
        QVERIFY(!QFileInfo(link).isSymLink() && !QFile::exists(link));
        QCOMPARE(readFile(target), QByteArray("keep me"));
    }

    void clearingAFolder()
    {
        QTemporaryDir dir;
        test::SeededRandom random;
        SecureFileService files(random);
        const QString cache = dir.filePath("cache");
        QVERIFY(QDir().mkpath(cache + "/a/b"));
        writeFile(cache + "/one.bin", QByteArray(5000, '1'));
        writeFile(cache + "/a/b/two.bin", QByteArray(10, '2'));
        const QString outside = dir.filePath("outside.txt");
        writeFile(outside, "outside");
        // A file link and a directory link to the temp root, which holds cache itself; following
        // either would reach outside the folder.
        QVERIFY(QFile::link(outside, cache + "/a/link"));
        QVERIFY(QFile::link(dir.path(), cache + "/dirlink"));
        // Clearing must empty the folder but keep the folder itself.
        QVERIFY(files.secureClearCache(cache));
        QVERIFY(QDir(cache).exists());
        // Hidden and System are listed too, so no dot-file or special entry may remain.
        QVERIFY(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty());
        QCOMPARE(readFile(outside), QByteArray("outside"));

        // A missing folder is fine and stays missing.
        const QString missing = dir.filePath("missing/deeper");
        QVERIFY(files.secureClearCache(missing));
        // Nothing is created along the missing path.
        QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
        // A folder that is a link is not followed.
        const QString linkedFolder = dir.filePath("linked");
        QVERIFY(QFile::link(dir.path(), linkedFolder));
        // A folder that is itself a link gives false, and the file outside stays intact.
        QVERIFY(!files.secureClearCache(linkedFolder));
        QCOMPARE(readFile(outside), QByteArray("outside"));
    }
};

QTEST_GUILESS_MAIN(TestHardwareSecurity)
#include "tst_hardware_security.moc"
