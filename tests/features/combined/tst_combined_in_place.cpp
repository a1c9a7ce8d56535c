// The combined writer builds its payload in the buffer the source was read
// into, and the reader opens it in the container's own buffer: the sizes and
// headers that stress that layout.

#include "CombinedTestKit.h"

#include "core/crypto/MilitarySignatureService.h"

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
