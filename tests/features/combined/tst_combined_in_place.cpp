// The combined writer builds its payload in the buffer the source was read
// into (or, past the size tried for compression, seals the source a piece at
// a time into the output), and the reader opens it in the container's own
// buffer: the sizes and headers that stress those layouts.

#include "CombinedTestKit.h"

#include "core/crypto/MilitarySignatureService.h"
#include "core/integrity/IntegrityVerificationService.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

class TestCombinedInPlace : public QObject {
    Q_OBJECT

    CombinedWorld _w;

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<bool>("military");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<bool>("compressed");
        for (bool military : {false, true}) {
            const char* grade = military ? "military" : "standard";
            for (int size : {1, 15, 16, 17, 1024 * 1024 + 3})
                QTest::addRow("%s, %d random bytes", grade, size) << military << SeededRandom(size).bytes(size) << false;
            QTest::addRow("%s, compressible text", grade)
                << military << QByteArray("a line of text that repeats\n").repeated(5000) << true;
        }
        // Past the size tried for compression a standard source is streamed:
        // digests read on two threads, sealed a piece at a time.
        constexpr int kTried = 20 * 1024 * 1024;
        for (int size : {kTried, kTried + 1, kTried + 4 * 1024 * 1024 + 5})
            for (bool military : {false, true})
                QTest::addRow("%s, %d random bytes", military ? "military" : "standard", size)
                    << military << SeededRandom(size).bytes(size) << false;
    }

    void roundTrip()
    {
        QFETCH(bool, military);
        QFETCH(QByteArray, source);
        QFETCH(bool, compressed);
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        o.militaryGrade = military;
        const QString path = _w.encrypt(_w.source(QStringLiteral("in.bin"), source), o);
        const QByteArray bytes = readFile(path);
        const combined::Parts parts = combined::split(bytes);
        QCOMPARE(parts.header["compressionUsed"].get<bool>(), compressed);
        const qint64 prepared = parts.header["compressedSize"].get<qint64>();
        QCOMPARE(parts.payload.size(), prepared + (military ? 56 : 28));
        const DecryptedFileData data = _w.decrypt(path, request(DecryptionMode::and_, kStrongPassword));
        QCOMPARE(data.data.size(), source.size());
        QVERIFY(data.data == source);
        const auto record = codec::base64DecodeStrict(QString::fromStdString(parts.header["integrityData"].get<std::string>()));
        QVERIFY(record);
        const FileIntegrityData integrity = FileIntegrityData::fromJson(
            codec::parseJson(std::string_view(record->constData(), std::size_t(record->size()))));
        QCOMPARE(integrity.fileSize, qint64(source.size()));
        QCOMPARE(integrity.sha256Hash, crypto::sha256(source));
        QCOMPARE(integrity.sha512Hash, crypto::sha512(source));
        QCOMPARE(integrity.blake2bHash, crypto::blake2b512(source));
    }

    // A streamed source that changes between its digests and its sealing is
    // refused, and nothing is left in the output folder.
    void streamedSourceThatChangesIsRefused()
    {
        const QByteArray source = SeededRandom(8).bytes(20 * 1024 * 1024 + 1);
        const QString in = _w.source(QStringLiteral("changing.bin"), source);
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        bool changed = false;
        // The envelopes are sealed after the digests have started and before
        // the payload is; progress 0.45 falls between.
        o.onProgress = [&](double fraction) {
            if (fraction == 0.45 && !changed) {
                changed = true;
                QFile f(in);
                QVERIFY(f.open(QIODevice::ReadWrite));
                f.seek(100);
                f.write("x");
                // File times tick coarsely; a set time shows the change
                // whatever the machine's speed.
                QVERIFY(f.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC),
                                      QFileDevice::FileModificationTime));
            }
        };
        const auto outputs = [&] {
            return QDir(_w.outDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        const QStringList before = outputs();
        QCOMPARE(errorKey([&] { _w.encrypt(in, o); }), QStringLiteral("svc_feat_combined_source_changed"));
        QVERIFY(changed);
        QCOMPARE(outputs(), before);
    }

    // A header larger than the room kept in front of a military payload for
    // the signed text: the room is enlarged and the signature still holds.
    void militaryHeaderLargerThanItsRoom()
    {
        const QByteArray source = SeededRandom(4).bytes(100000);
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        o.militaryGrade = true;
        o.recipientInstruction = QString(40000, u'ж');
        const QString path = _w.encrypt(_w.source(QStringLiteral("long.txt"), source), o);
        QCOMPARE(QString::fromStdString(headerOf(path)["recipientInstruction"].get<std::string>()),
                 o.recipientInstruction);
        QCOMPARE(_w.decrypt(path, request(DecryptionMode::and_, kStrongPassword)).data, source);
    }

    // A header that cannot be laid down in front of its payload (here the
    // buffer holds the payload alone) is checked over a copy, with the same
    // verdicts.
    void signatureCheckedOverACopyWhenThereIsNoRoom()
    {
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        o.militaryGrade = true;
        const QString path = _w.encrypt(_w.source(QStringLiteral("m.bin"), SeededRandom(6).bytes(5000)), o);
        const QByteArray bytes = readFile(path);
        const combined::Parts parts = combined::split(bytes);
        CombinedDecryptionLogic logic(_w.services());
        for (bool damaged : {false, true}) {
            QByteArray payloadOnly = parts.payload.toByteArray();
            if (damaged)
                payloadOnly[100] = char(payloadOnly.at(100) ^ 4);
            const QByteArray before = payloadOnly;
            combined::Parts moved = parts;
            moved.payload = payloadOnly;
            QCOMPARE(logic.verifySignature(payloadOnly, moved),
                     damaged ? SignatureVerdict::invalid : SignatureVerdict::valid);
            QCOMPARE(payloadOnly, before);
        }
    }
};

QTEST_GUILESS_MAIN(TestCombinedInPlace)
#include "tst_combined_in_place.moc"
