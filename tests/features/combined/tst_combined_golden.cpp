// Golden containers written with fixed random bytes, clock, position and
// trusted time. The encrypted metadata and integrity records describe the
// source file's own times (its status-change time cannot be set), so they and
// the signature over them are masked in the comparison; every other byte of
// the beacon and header, and the payload's digest, must match. The stored
// containers must keep opening.
//
// QUILLORA_UPDATE_GOLDEN=1 rewrites the fixtures.

#include "CombinedTestKit.h"

#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

const QString kDir = QStringLiteral(QUILLORA_FIXTURES_DIR "/combined/");

bool updating()
{
    return qEnvironmentVariableIsSet("QUILLORA_UPDATE_GOLDEN");
}

QByteArray sourceBytes()
{
    SeededRandom r(2024);
    return r.bytes(1500);
}

const char* const kMasked[] = {"encryptedMetadata", "integrityData", "digitalSignature"};

QByteArray summary(const QByteArray& container)
{
    const combined::Parts parts = combined::split(container);
    codec::Json header = parts.header;
    for (const char* key : kMasked) {
        if (header.contains(key))
            header[key] = "<masked>";
    }
    return parts.beacon.toByteArray() + "\n" + codec::dumpCompactBytes(header) + "\npayload-sha256 "
        + crypto::sha256(parts.payload).toHex() + "\n";
}

struct Case {
    QString name;
    int kind;  // 0 password, 1 all four with enhanced position, 2 military
};

} // namespace

class TestCombinedGolden : public QObject {
    Q_OBJECT

    CombinedEncryptionOptions options(CombinedWorld& w, int kind)
    {
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        if (kind == 1) {
            o.imagePaths = {w.source(QStringLiteral("one.png"), pngBytes(1500, 1)),
                            w.source(QStringLiteral("two.png"), pngBytes(1600, 2))};
            o.targetLatitude = 55.755814;
            o.targetLongitude = 37.617635;
            o.radiusMeters = 150;
            o.useEnhancedGPS = true;
            o.geoAddress = QStringLiteral("Красная площадь");
            o.scheduledTime = codec::IsoTime::fromDateTime(QDateTime(QDate(2026, 12, 20), QTime(9, 0), Qt::LocalTime));
            o.endTime = codec::IsoTime::fromDateTime(QDateTime(QDate(2026, 12, 27), QTime(18, 30), Qt::LocalTime));
            o.recipientInstruction = QStringLiteral("Открыть в понедельник");
            w.position.enqueue(makeFix(55.75579, 37.61762, w.clock.nowUtc(), 6.0));
        }
        o.militaryGrade = kind == 2;
        return o;
    }

    QByteArray write(CombinedWorld& w, int kind)
    {
        w.argon2 = crypto::Argon2Params{};  // the format's own cost
        const QString source = w.source(QStringLiteral("report.pdf"), sourceBytes());
        return readFile(w.encrypt(source, options(w, kind)));
    }

private slots:
    void golden_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("password only") << "golden_password" << 0;
        QTest::newRow("all four, enhanced position") << "golden_all_four" << 1;
        QTest::newRow("military grade") << "golden_military" << 2;
    }

    void golden()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        CombinedWorld w;
        const QByteArray container = write(w, kind);
        if (updating()) {
            writeFile(kDir + name + QStringLiteral(".txt"), summary(container));
            writeFile(kDir + name + QStringLiteral(".combined"), container);
        }
        QCOMPARE(summary(container), readFile(kDir + name + QStringLiteral(".txt")));

        // The stored container opens, in both modes, with the conditions met.
        CombinedWorld reader;
        reader.argon2 = crypto::Argon2Params{};
        reader.setTrustedNow(QDateTime(QDate(2026, 12, 21), QTime(12, 0), Qt::UTC));
        for (const DecryptionMode mode : {DecryptionMode::and_, DecryptionMode::or_}) {
            CombinedDecryptionRequest r = request(mode, kStrongPassword);
            if (kind == 1) {
                r.imagePaths = {reader.source(QStringLiteral("one.png"), pngBytes(1500, 1)),
                                reader.source(QStringLiteral("two.png"), pngBytes(1600, 2))};
                r.latitude = 55.7558;
                r.longitude = 37.6176;
            }
            const QString path = reader.source(name + QStringLiteral(".combined"),
                                               readFile(kDir + name + QStringLiteral(".combined")));
            const DecryptedFileData data = reader.decrypt(path, r);
            QCOMPARE(data.data, sourceBytes());
            QCOMPARE(data.fileExtension, QStringLiteral(".pdf"));
        }
    }
};

QTEST_GUILESS_MAIN(TestCombinedGolden)
#include "tst_combined_golden.moc"
