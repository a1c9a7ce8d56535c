// The all/any rule over condition sets, run through both formats that use
// it: the combined reader and the capsule codec. Each condition of a set is
// met, not met or damaged; the expected answer comes from the rule and from
// what each format declares about itself (the order it tries its envelopes,
// whether "any" stops at the first that opens, how it treats each kind of
// damage). A format that drifted from the shared rule fails here.

#include "combined/CombinedTestKit.h"

#include "features/capsule/CapsuleFileCodec.h"

#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Bit flags, so a set of conditions is their OR; P | T is 9.
enum Condition { P = 1, I = 2, G = 4, T = 8 };
// met 0, notMet 1, damaged 2: each fits in the two bits stateOf reads.
enum State { met, notMet, damaged };
enum class Format { combined, capsule };

// How a format meets damage to one condition.
enum class Damage {
    upfront,      // every envelope is checked before any condition is asked
    whenReached,  // the opening ends when the condition is tried
    asNotMet,     // the envelope just does not open
};

// One condition's keys: the key when it is not met, how the format meets its damage, and the key
// that damage gives.
struct ConditionRules {
    Condition condition;
    const char* notMetKey;
    Damage damage;
    const char* damageKey;
};

// What each format declares: its order, its "any" and its keys.
struct FormatRules {
    // The order the format tries its envelopes; expectedKey walks it in both passes.
    QList<ConditionRules> order;
    // In "any" mode, whether the format stops after the first condition that opens, so later
    // conditions and their damage are never tried.
    bool anyStopsAtFirstOpened;
};

const FormatRules& rulesOf(Format format)
{
    // Combined tries P, I, G, T and stops at the first that opens. Its password and time damage
    // give the same keys as not met.
    static const FormatRules combined{
        {{P, "error_wrong_password", Damage::asNotMet, "error_wrong_password"},
         {I, "capsule_images_invalid", Damage::whenReached, "error_image_invalid"},
         {G, "capsule_geo_not_met", Damage::whenReached, "error_invalid_format"},
         {T, "capsule_time_not_met", Damage::asNotMet, "capsule_time_not_met"}},
        true};
    // Capsule tries P, T, I, G and does not stop at the first that opens. Damage to P, T or G is
    // found before any condition is asked, and all three share one key.
    static const FormatRules capsule{
        {{P, "capsule_password_invalid", Damage::upfront, "capsule_envelope_field_invalid"},
         {T, "capsule_time_not_met", Damage::upfront, "capsule_envelope_field_invalid"},
         {I, "capsule_images_invalid", Damage::whenReached, "svc_io_file_not_found"},
         {G, "capsule_geo_not_met", Damage::upfront, "capsule_envelope_field_invalid"}},
        false};
    return format == Format::combined ? combined : capsule;
}

int stateOf(int states, Condition c)
{
    const int shift = c == P ? 0 : c == I ? 2 : c == G ? 4 : 6;
    return (states >> shift) & 3;
}

// The key the rule gives ("" when the file opens).
QString expectedKey(Format format, int set, DecryptionMode mode, int states)
{
    const FormatRules& rules = rulesOf(format);
    const bool all = mode == DecryptionMode::and_;
    // First pass: damage checked upfront to any condition in the set wins before anything is
    // asked. The first such condition in the format's order gives the key.
    for (const ConditionRules& c : rules.order) {
        if ((set & c.condition) && stateOf(states, c.condition) == damaged && c.damage == Damage::upfront)
            return QString::fromLatin1(c.damageKey);
    }
    int opened = 0;
    for (const ConditionRules& c : rules.order) {
        if (!(set & c.condition))
            continue;
        // Once one condition opened in "any" mode, a stopping format tries no more, so damage
        // further on cannot surface.
        if (!all && rules.anyStopsAtFirstOpened && opened > 0)
            break;
        const int state = stateOf(states, c.condition);
        // Damage found when reached ends the opening in either mode.
        if (state == damaged && c.damage == Damage::whenReached)
            return QString::fromLatin1(c.damageKey);
        if (state == met) {
            ++opened;
        } else if (all) {
            // Only asNotMet damage reaches this point in "all" mode, because the other two kinds
            // already returned.
            return QString::fromLatin1(state == damaged ? c.damageKey : c.notMetKey);
        }
    }
    // For example, combined "any" over PT with P damaged and T not met opens nothing and gives
    // "capsule_no_conditions_met". With T met instead, the result is the empty key.
    return opened == 0 ? QStringLiteral("capsule_no_conditions_met") : QString();
}

// Letters in the fixed order P, I, G, T, so P | T is named "PT".
QString setName(int set)
{
    QString name;
    for (const auto& [c, letter] : {std::pair(P, 'P'), std::pair(I, 'I'), std::pair(G, 'G'), std::pair(T, 'T')})
        if (set & c)
            name += QLatin1Char(letter);
    return name;
}

// Names each condition of the set with its state, such as "P met, T damaged".
QString statesName(int set, int states)
{
    static const char* const names[] = {"met", "not met", "damaged"};
    QStringList parts;
    for (Condition c : {P, I, G, T})
        if (set & c)
            parts << setName(c) + u' ' + QLatin1String(names[stateOf(states, c)]);
    return parts.join(QStringLiteral(", "));
}

// Target point and password used both when writing and when opening.
const double kLat = 55.7558;
const double kLon = 37.6176;
const QString kPassword = QStringLiteral("Kx7#mQ2!vLp9");

} // namespace

// Shares one CombinedWorld across all rows. Files are written once in initTestCase, and each row
// damages its own copy.
class TestUnlockRule : public QObject {
    Q_OBJECT

    CombinedWorld _w;
    // The plaintext every file that opens must give back.
    QByteArray _plain = patternBytes(2000, 5);
    QStringList _images;
    // A second pair of images, offered when the image condition is not met.
    QStringList _otherImages;
    // Three days past the clock, so the window is in the future until open moves the trusted time.
    QDateTime _start;
    // Per format and set: the file as written.
    QHash<QPair<int, int>, QByteArray> _files;

    // Builds the options from the set's bits: a 100 m radius around the target, and a window from
    // _start to one day later in local time.
    QByteArray combinedFile(int set)
    {
        CombinedEncryptionOptions o;
        if (set & P)
            o.password = kPassword;
        if (set & I)
            o.imagePaths = _images;
        if (set & G) {
            o.targetLatitude = kLat;
            o.targetLongitude = kLon;
            o.radiusMeters = 100.0;
        }
        if (set & T) {
            o.scheduledTime = codec::IsoTime::fromDateTime(_start.toLocalTime());
            o.endTime = codec::IsoTime::fromDateTime(_start.addDays(1).toLocalTime());
        }
        return readFile(_w.encrypt(_w.source(QStringLiteral("plain.bin"), _plain), o));
    }

    QByteArray capsuleFile(int set)
    {
        CapsuleProtection p;
        p.mode = DecryptionMode::and_;  // the reader's mode is the file's; each row writes its own
        if (set & P)
            p.password = kPassword;
        if (set & I)
            p.imagePaths = _images;
        if (set & G) {
            p.target = CapsuleGeoPoint{kLat, kLon};
            p.radiusMeters = 100.0;
        }
        if (set & T) {
            p.notBefore = codec::IsoTime::fromDateTime(_start);
            p.notAfter = codec::IsoTime::fromDateTime(_start.addDays(1));
        }
        return CapsuleFileCodec(_w.services())
            .buildEncryptedFileBytes({{QStringLiteral("a.bin"), _plain}}, QStringLiteral("id_1"), QStringLiteral("t"),
                                     _w.clock.isoNowLocal(), QString(), p, QString(), false, {});
    }

    // The header object of a file and a way to put it back.
    static std::pair<QByteArray, codec::Json> headerOf(Format format, const QByteArray& file)
    {
        // The header JSON runs from byte 8 to the first line feed: the 7 magic bytes plus one
        // separator.
        if (format == Format::capsule) {
            const qsizetype lf = file.indexOf('\n');
            const QByteArray json = file.mid(8, lf - 8);
            return {file, codec::parseJson(std::string_view(json.constData(), size_t(json.size())))};
        }
        return {file, combined::split(file).header};
    }

    static QByteArray withHeader(Format format, const QByteArray& file, const codec::Json& header)
    {
        if (format == Format::capsule) {
            const qsizetype lf = file.indexOf('\n');
            // Puts the magic and a space before the new header, then keeps everything from the
            // line feed on, so the body is unchanged.
            return QByteArray("QZCAPS1 ") + codec::dumpCompactBytes(header) + file.mid(lf);
        }
        const combined::Parts parts = combined::split(file);
        // The combined file is split into beacon, header and payload, and only the header is
        // replaced.
        return parts.beacon.toByteArray() + codec::dumpCompactBytes(header) + '\n' + parts.payload.toByteArray();
    }

    // Damage in the file itself: a password salt that is no base64, a target
    // that is no number, a window start that is no time.
    QByteArray damage(Format format, QByteArray file, int set, int states, DecryptionMode mode)
    {
        auto [bytes, header] = headerOf(format, file);
        codec::Json& envelopes = header["envelopes"];
        if ((set & P) && stateOf(states, P) == damaged)
            envelopes["password"]["salt"] = "!!";
        if ((set & G) && stateOf(states, G) == damaged)
            envelopes["geolocation"]["targetLatitude"] = "north";
        if ((set & T) && stateOf(states, T) == damaged)
            envelopes["time"][format == Format::capsule ? "notBefore" : "scheduledTime"] = "soon";
        // A capsule reads its mode from the file, so the row's mode is written into the header.
        // Combined takes the mode from the request instead.
        if (format == Format::capsule)
            header["mode"] = codec::toUtf8(decryptionModeName(mode));
        return withHeader(format, bytes, header);
    }

    // Chooses each input from its condition's state: the right value when met, a wrong one
    // otherwise. It returns the error key, or an empty key when the file opens and gives back
    // _plain.
    QString open(Format format, const QByteArray& file, DecryptionMode mode, int set, int states)
    {
        // Damage to the images is an offered file that is gone.
        QStringList images = stateOf(states, I) == met ? _images : _otherImages;
        if ((set & I) && stateOf(states, I) == damaged)
            images = {_w.dir.filePath(QStringLiteral("src/gone.png")), _images[1]};
        const std::optional<QString> password = stateOf(states, P) == met ? kPassword : QStringLiteral("Wrong#Pass42");
        // One degree of latitude is about 111 km, far outside the 100 m radius.
        const double lat = stateOf(states, G) == met ? kLat : kLat + 1.0;
        // One hour after _start is inside the window; one hour before is outside it.
        _w.setTrustedNow(stateOf(states, T) == met ? _start.addSecs(3600) : _start.addSecs(-3600));
        if (format == Format::combined) {
            const QString path = _w.dir.filePath(QStringLiteral("src/row.combined"));
            writeFile(path, file);
            CombinedDecryptionRequest r = request(mode, password);
            r.imagePaths = images;
            r.latitude = lat;
            r.longitude = kLon;
            return errorKey([&] { QCOMPARE(_w.decrypt(path, r).data, _plain); });
        }
        CapsuleOpenInputs in;
        in.password = password;
        in.imagePaths = images;
        in.location = CapsuleGeoPoint{lat, kLon};
        return errorKey([&] {
            const CapsuleOpenResult r = CapsuleFileCodec(_w.services()).openEncryptedFileBytes(file, in);
            QCOMPARE(r.attachments.value(0).bytes, _plain);
        });
    }

private slots:
    // Writes seven sets per format once, and every row reuses them.
    void initTestCase()
    {
        // _start is in UTC, three days past the fake clock.
        _start = QDateTime::fromMSecsSinceEpoch(_w.clock.nowMillis(), Qt::UTC).addDays(3);
        for (int i = 0; i < 2; ++i) {
            _images << _w.source(QStringLiteral("img%1.png").arg(i), pngBytes(2000 + i, i));
            _otherImages << _w.source(QStringLiteral("other%1.png").arg(i), pngBytes(2000 + i, 10 + i));
        }
        for (int set : {int(P), int(I), int(G), int(T), P | T, I | G, P | I | G | T}) {
            _files.insert({int(Format::combined), set}, combinedFile(set));
            _files.insert({int(Format::capsule), set}, capsuleFile(set));
        }
    }

    void table_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("states");
        QTest::addColumn<QString>("key");
        for (const Format format : {Format::combined, Format::capsule}) {
            for (const auto& [pair, file] : _files.asKeyValueRange()) {
                if (pair.first != int(format))
                    continue;
                const int set = pair.second;
                // Every combination of the three states over the set's conditions.
                QList<int> combos{0};
                for (Condition c : {P, I, G, T}) {
                    if (!(set & c))
                        continue;
                    // Same bit positions as stateOf.
                    const int shift = c == P ? 0 : c == I ? 2 : c == G ? 4 : 6;
                    QList<int> next;
                    for (int base : combos)
                        for (int s : {met, notMet, damaged})
                            next << (base | (s << shift));
                    combos = next;
                }
                for (const DecryptionMode mode : {DecryptionMode::and_, DecryptionMode::or_}) {
                    for (int states : combos) {
                        // The expected key comes only from the declared rules, never from running
                        // the format.
                        const QString key = expectedKey(format, set, mode, states);
                        QTest::addRow("%s %s %s: %s", format == Format::combined ? "combined" : "capsule",
                                      mode == DecryptionMode::and_ ? "all" : "any", qPrintable(setName(set)),
                                      qPrintable(statesName(set, states)))
                            << int(format) << set << int(mode) << states << key;
                    }
                }
            }
        }
    }

    void table()
    {
        QFETCH(int, format);
        QFETCH(int, set);
        QFETCH(int, mode);
        QFETCH(int, states);
        QFETCH(QString, key);
        const Format f = Format(format);
        const DecryptionMode m = DecryptionMode(mode);
        // value() returns a copy, so damaging it leaves the stored file intact for the other rows.
        const QByteArray file = damage(f, _files.value({format, set}), set, states, m);
        QCOMPARE(open(f, file, m, set, states), key);
    }
};

QTEST_GUILESS_MAIN(TestUnlockRule)
#include "tst_unlock_rule.moc"
