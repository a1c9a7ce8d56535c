// Every published test vector (vectors/expected.txt) read by the program's
// own readers comes out as its line says: opened to that SHA-256 and size,
// refused with that key, or damaged. A changed line fails.

#include "core/crypto/HardwareSecurityService.h"
#include "core/crypto/Primitives.h"
#include "core/codec/IsoTime.h"
#include "core/text/LocalizedError.h"
#include "features/capsule/CapsuleFileCodec.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/legacy/FileEncryptionLogic.h"
#include "features/legacy/GeolocationDecryptionLogic.h"
#include "features/legacy/TimeDecryptionLogic.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "support/FakePosition.h"
#include "support/FakeTrustedTime.h"
#include "support/Fakes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>

using namespace quillora;

namespace {

// Directory prefix for every manifest entry and image name; both are joined to it by plain
// concatenation, so it must end in a slash.
const QString kVectors = QStringLiteral(QUILLORA_SOURCE_DIR "/vectors/");
// Time the fake clock reports when a line gives no now= input.
const QString kDefaultNow = QStringLiteral("2026-12-14T08:30:15.000Z");

// Keys that say the file itself is not well formed, by format; any other
// failure is a refusal and is named in the expected line.
const QSet<QString> kDamage{
    // simple
    QStringLiteral("svc_feat_simple_invalid_file_format"), QStringLiteral("svc_feat_simple_corrupted_header_missing"),
    QStringLiteral("svc_feat_simple_corrupted_metadata_missing"),
    QStringLiteral("svc_feat_simple_corrupted_data_insufficient"), QStringLiteral("svc_feat_simple_corrupted_chunk_size"),
    QStringLiteral("svc_feat_simple_corrupted_invalid_chunk"),
    // combined
    QStringLiteral("error_invalid_format"), QStringLiteral("error_conditions_not_met"),
    QStringLiteral("error_corrupted_file"),
    // capsule
    QStringLiteral("invalid_capsule_format"), QStringLiteral("invalid_capsule_payload"),
    // the older files
    QStringLiteral("svc_feat_file_invalid_format_header_missing"),
    QStringLiteral("svc_feat_file_invalid_format_header_ext_missing"),
    QStringLiteral("svc_feat_file_decrypt_salt_not_found"), QStringLiteral("svc_feat_file_invalid_encrypted_data_length"),
};

// One parsed manifest line: the full text, the file path relative to the vectors directory, the
// name=value inputs in line order, and the expected outcome text after "=>".
struct Vector {
    QString line;
    QString file;
    QList<std::pair<QString, QString>> inputs;
    QString expected;

    // Returns the first value for a name and ignores later duplicates; nullopt when the name is
    // absent, so callers can tell a missing input from an empty one.
    std::optional<QString> get(const char* name) const
    {
        for (const auto& [key, value] : inputs)
            if (key == QLatin1String(name))
                return value;
        return std::nullopt;
    }
    // Returns every value for a name in line order; used for repeated image= inputs.
    QStringList all(const char* name) const
    {
        QStringList values;
        for (const auto& [key, value] : inputs)
            if (key == QLatin1String(name))
                values << value;
        return values;
    }
};

// Splits on spaces, skipping empty words, so the expected text is rejoined with single spaces;
// e.g. "simple/a.simple password=p%20w => opens ab 12" gives file "simple/a.simple", input
// password="p w", expected "opens ab 12".
Vector parseLine(const QString& line)
{
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    const qsizetype arrow = words.indexOf(QStringLiteral("=>"));
    // Rejects both a missing arrow (-1) and an arrow as the first word (0), where no file name
    // precedes it.
    if (arrow < 1)
        qFatal("malformed line: %s", qPrintable(line));
    Vector v{line, words.first(), {}, words.mid(arrow + 1).join(u' ')};
    for (const QString& word : words.mid(1, arrow - 1)) {
        const qsizetype eq = word.indexOf(u'=');
        // Values are percent-decoded so they can carry spaces, which would otherwise split the
        // word; the split uses the first '=', so a value may itself contain '='.
        v.inputs.append({word.left(eq), QString::fromUtf8(QByteArray::fromPercentEncoding(word.mid(eq + 1).toUtf8()))});
    }
    return v;
}

// Reads the whole file and keeps only lines that are not blank and do not begin with '#'; a '#'
// after leading spaces is kept as data. An unreadable file aborts the run.
QStringList manifest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith(u'#'))
            lines << line;
    return lines;
}

// Formats a digest as lowercase hex plus decimal size, e.g. size 12 gives "opens <hex> 12", the
// same form the manifest uses.
QString opens(const QByteArray& sha256, qint64 size)
{
    return QStringLiteral("opens %1 %2").arg(QString::fromLatin1(sha256.toHex())).arg(size);
}

// Integer division truncates sub-millisecond parts; unparsable text aborts the run.
qint64 epochMs(const QString& iso)
{
    const auto t = codec::IsoTime::parse(iso);
    if (!t)
        qFatal("bad time %s", qPrintable(iso));
    return t->microsSinceEpoch() / 1000;
}

std::pair<double, double> point(const QString& text)
{
    return {text.section(u',', 0, 0).toDouble(), text.section(u',', 1, 1).toDouble()};
}

// How the program's readers judge one vector, in the words of expected.txt.
QString outcome(const Vector& v, const QString& root)
{
    const QString path = root + v.file;
    SystemRandom random;
    test::FakeClock clock;
    clock.setMicros(epochMs(v.get("now").value_or(kDefaultNow)) * 1000);
    test::FakeTrustedTime trusted;
    // Without trusted= the fake reports a refusal under time_policy_sync_failed instead of a
    // trusted time.
    if (const auto t = v.get("trusted"))
        trusted.setResult(test::FakeTrustedTime::trusted(QDateTime::fromMSecsSinceEpoch(epochMs(*t), Qt::UTC)));
    else
        trusted.setResult(test::FakeTrustedTime::refused(QStringLiteral("time_policy_sync_failed")));
    test::FakePositionSource position;
    std::optional<std::pair<double, double>> at;
    // One fix is queued only when position= is given, stamped with the fake clock's current time.
    if (const auto p = v.get("position")) {
        at = point(*p);
        position.enqueue(test::makeFix(at->first, at->second, clock.nowUtc()));
    }
    QStringList images;
    // Image names resolve against the vectors directory, not against root.
    for (const QString& image : v.all("image"))
        images << kVectors + image;
    const std::optional<QString> password = v.get("password");

    // The reader is chosen by file extension; every reader signals failure by throwing
    // LocalizedError, which the handler below maps to text.
    try {
        if (path.endsWith(QLatin1String(".simple"))) {
            const SimpleDigest d = SimpleDecryptionLogic(random, QString()).decryptFileSimpleToDigest(
                path, password.value_or(QString()), {});
            return opens(d.sha256, d.size);
        }
        if (path.endsWith(QLatin1String(".combined"))) {
            CombinedDecryptionLogic logic(UnlockServices(random, clock, trusted, position));
            CombinedDecryptionRequest r;
            // Only "or" selects or_; any other value, or none, selects and_.
            r.mode = v.get("mode") == QStringLiteral("or") ? DecryptionMode::or_ : DecryptionMode::and_;
            r.password = password;
            r.imagePaths = images;
            if (at) {
                r.latitude = at->first;
                r.longitude = at->second;
            }
            const DecryptedFileData data = logic.decryptFileCombined(path, r);
            // The digest and size are taken over the decrypted bytes held in memory.
            return opens(crypto::sha256(data.data), data.data.size());
        }
        if (path.endsWith(QLatin1String(".qzcaps"))) {
            QFile f(path);
            // An unopenable capsule yields "unreadable" instead of throwing.
            if (!f.open(QIODevice::ReadOnly))
                return QStringLiteral("unreadable");
            CapsuleOpenInputs in;
            in.password = password;
            in.imagePaths = images;
            if (at)
                in.location = CapsuleGeoPoint{at->first, at->second};
            const CapsuleFileCodec codec(UnlockServices(random, clock, trusted, position));
            const CapsuleOpenResult r = codec.openEncryptedFileBytes(f.readAll(), in);
            // The capsule digest covers the message's UTF-8 bytes followed by each attachment's
            // bytes in order, so a manifest line's hash and size describe that concatenation.
            QByteArray all = r.message.toUtf8();
            for (const CapsuleAttachment& a : r.attachments)
                all += a.bytes;
            return opens(crypto::sha256(all), all.size());
        }
        legacy::Digest d;
        if (path.endsWith(QLatin1String(".enc"))) {
            d = FileEncryptionLogic(random).decryptFileToDigest(path, password.value_or(QString()));
        } else if (path.endsWith(QLatin1String(".timeenc"))) {
            d = TimeDecryptionLogic(random, trusted).decryptFileToDigest(path, password.value_or(QString()));
        } else if (path.endsWith(QLatin1String(".geo_encrypted"))) {
            // A missing target gives (0, 0) and a missing radius gives 0.
            const auto [lat, lon] = point(v.get("target").value_or(QString()));
            d = GeolocationDecryptionLogic(random, position)
                    .decryptFileAtLocationToDigest(path, password.value_or(QString()), lat, lon,
                                                   v.get("radius").value_or(QString()).toDouble());
        } else {
            // An unknown extension yields text that matches no opens, refused or damaged line, so
            // its row fails.
            return QStringLiteral("no reader");
        }
        return opens(d.sha256, d.size);
    } catch (const LocalizedError& e) {
        // The ".enc" reader wraps its failures; the reason names the cause.
        const QString key = e.reason().key();
        // Keys in kDamage collapse to "damaged"; any other key is reported as "refused <key>".
        // Exceptions of other types are not caught and fail the row.
        return kDamage.contains(key) ? QStringLiteral("damaged") : QStringLiteral("refused ") + key;
    }
}

} // namespace

// Data-driven test with one row per manifest line, plus a check that altered expectations are
// rejected.
class TestVectors : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The combined windows are local times, written in UTC.
        qputenv("TZ", "UTC");
        // tzset makes the C library reread TZ so later local-time conversions use UTC.
        tzset();
    }

    void everyVectorAsItsLineSays_data()
    {
        QTest::addColumn<QString>("line");
        const QStringList lines = manifest(kVectors + QStringLiteral("expected.txt"));
        // A truncated or empty manifest fails here instead of passing with few rows.
        QVERIFY(lines.size() > 40);
        for (const QString& line : lines)
            QTest::newRow(qPrintable(line.left(120))) << line;
    }

    void everyVectorAsItsLineSays()
    {
        QFETCH(QString, line);
        const Vector v = parseLine(line);
        QCOMPARE(outcome(v, kVectors), v.expected);
    }

    // Takes the first simple "opens" line, the first combined refusal and the first simple damaged
    // line, builds five altered expectations, and requires the real outcome to differ from each.
    void aChangedLineFails()
    {
        const QStringList lines = manifest(kVectors + QStringLiteral("expected.txt"));
        // Returns the first line with the given prefix that contains the given text; aborts the
        // run if there is none.
        const auto first = [&](const char* format, const char* kind) {
            for (const QString& line : lines)
                if (line.startsWith(QLatin1String(format)) && line.contains(QLatin1String(kind)))
                    return parseLine(line);
            qFatal("no %s line with %s", format, kind);
        };
        Vector opened = first("simple/", " => opens ");
        const QString sha = opened.expected.section(u' ', 1, 1);
        Vector shaChanged = opened;
        // Flips the first hex digit: a leading '0' becomes '1', anything else becomes '0'; e.g.
        // "ab12" becomes "0b12".
        shaChanged.expected.replace(sha, (sha.startsWith(u'0') ? QStringLiteral("1") : QStringLiteral("0")) + sha.mid(1));
        Vector sizeChanged = opened;
        // Keeps "opens <hex>" and adds one to the size, e.g. 12 becomes 13.
        sizeChanged.expected = opened.expected.section(u' ', 0, 1) + u' '
            + QString::number(opened.expected.section(u' ', 2, 2).toLongLong() + 1);
        Vector keyChanged = first("combined/", " => refused ");
        // This check only holds if the first combined refusal is not already refused with
        // capsule_key_mismatch.
        keyChanged.expected = QStringLiteral("refused capsule_key_mismatch");
        Vector refusedToDamaged = first("combined/", " => refused ");
        refusedToDamaged.expected = QStringLiteral("damaged");
        Vector damagedToRefused = first("simple/", " => damaged");
        // This check only holds if that damaged file is not actually refused with this key.
        damagedToRefused.expected = QStringLiteral("refused svc_aes_data_decryption_failed");
        for (const Vector& changed : {shaChanged, sizeChanged, keyChanged, refusedToDamaged, damagedToRefused})
            QVERIFY2(outcome(changed, kVectors) != changed.expected, qPrintable(changed.expected));
    }
};

// Creates a QCoreApplication without a GUI and runs every slot of TestVectors.
QTEST_GUILESS_MAIN(TestVectors)
#include "tst_vectors.moc"
