/*
 * Exercises the codec and storage helpers through Qt's data-driven tests: each _data slot declares
 * columns and rows, and the slot of the same name runs once per row, reading them with QFETCH.
 * Covered are reading a file in bounded pieces, ISO time text, double text, compact JSON with its
 * nesting and member limits, safe file names and extensions, and the atomic file writer.
 * initTestCase fixes the time zone first, because the local-time rows expect its offsets. Each
 * file-system test works in its own QTemporaryDir, so directory listings start empty and are
 * removed afterwards.
 */
#include "core/storage/AtomicWriter.h"
#include "core/codec/CompactJson.h"
#include "core/codec/DoubleText.h"
#include "core/codec/FileRead.h"
#include "core/codec/IsoTime.h"
#include "core/codec/SafeFileName.h"
#include "core/text/LocalizedError.h"

#include "support/Fakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace quillora;
using namespace quillora::codec;

class TestFormatHelpers : public QObject {
    Q_OBJECT

private slots:
    // Setting TZ and calling tzset before any slot makes local time follow this zone, giving the
    // +1 winter and +2 summer offsets that the isoText and isoFromClock rows expect.
    void initTestCase() { qputenv("TZ", "Europe/Berlin"); tzset(); }

    // A streamed writer promises the size it took before reading; the pieces
    // must add up to exactly that file, and a file of any other length now
    // is reported, not sealed short or cut off.
    void readInPieces_data()
    {
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("claimed");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<bool>("whole");
        QTest::newRow("empty") << 0 << 0 << 4 << true;
        QTest::newRow("one short piece") << 3 << 3 << 4 << true;
        QTest::newRow("exact pieces") << 12 << 12 << 4 << true;
        // Thirteen bytes in 4-byte pieces need at least four callbacks with a short last one,
        // while 9 or 14 bytes against a claim of 13 must give false.
        QTest::newRow("last piece short") << 13 << 13 << 4 << true;
        QTest::newRow("shrank") << 9 << 13 << 4 << false;
        QTest::newRow("shrank to nothing") << 0 << 5 << 4 << false;
        QTest::newRow("grew") << 14 << 13 << 4 << false;
        QTest::newRow("grew from nothing") << 1 << 0 << 4 << false;
    }
    void readInPieces()
    {
        QFETCH(int, fileSize);
        QFETCH(int, claimed);
        QFETCH(int, pieceSize);
        QFETCH(bool, whole);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("source")));
        // A fixed seed gives the same content on every run, so a failing row is reproducible.
        const QByteArray content = test::SeededRandom(7).bytes(fileSize);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(fileSize));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));

        // The callback receives only a count; the bytes are in this buffer, which readInPieces
        // refills, so the lambda copies them out before returning.
        QByteArray piece(pieceSize, Qt::Uninitialized);
        QByteArray seen;
        const bool result = codec::readInPieces(file, claimed, piece, [&](qsizetype n) {
            // Every callback must carry at least one and at most pieceSize bytes.
            QVERIFY(n > 0 && n <= pieceSize);
            seen.append(piece.constData(), n);
        });
        QCOMPARE(result, whole);
        // Content is compared only on success; after a refusal seen may hold a partial read.
        if (whole)
            QCOMPARE(seen, content);
    }

    void isoText_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("text");
        // 2026-12-14T08:30:15Z = 1797237015 s
        const qint64 base = 1797237015LL * 1'000'000;
        // The fraction has three digits unless the sub-millisecond part is nonzero, then six:
        // +123000 µs gives .123, +123456 µs gives .123456, +1 µs gives .000001.
        QTest::newRow("utc whole second") << base << true << "2026-12-14T08:30:15.000Z";
        QTest::newRow("utc millis") << base + 123'000 << true << "2026-12-14T08:30:15.123Z";
        QTest::newRow("utc micros") << base + 123'456 << true << "2026-12-14T08:30:15.123456Z";
        QTest::newRow("utc one micro") << base + 1 << true << "2026-12-14T08:30:15.000001Z";
        // Local values carry no Z; parse must recover isUtc from its absence, which the round trip
        // checks.
        QTest::newRow("local winter +1") << base + 5'000 << false << "2026-12-14T09:30:15.005";
        QTest::newRow("local summer +2") << qint64(1781512215LL * 1'000'000 + 7) << false
                                         << "2026-06-15T10:30:15.000007";
        // One microsecond before the epoch lands in the previous second with fraction .999999, so
        // the split into seconds and fraction rounds down rather than toward zero.
        QTest::newRow("before 1970") << qint64(-1) << true << "1969-12-31T23:59:59.999999Z";
    }
    void isoText()
    {
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        QFETCH(QString, text);
        // Every row is checked both ways: the text produced, then the exact microseconds and UTC
        // flag parsed back from that text.
        const IsoTime t = IsoTime::fromMicros(micros, utc);
        QCOMPARE(t.toIsoString(), text);
        const auto back = IsoTime::parse(text);
        QVERIFY(back.has_value());
        QCOMPARE(back->microsSinceEpoch(), micros);
        QCOMPARE(back->isUtc(), utc);
    }

    void isoParseForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: refused
        // An offset is folded into UTC: 10:30:15 at +02:00 becomes 08:30:15Z, and 08:00:15 at
        // -00:30 also becomes 08:30:15Z.
        QTest::newRow("offset") << "2026-12-14T10:30:15+02:00" << "2026-12-14T08:30:15.000Z";
        QTest::newRow("offset no colon") << "2026-12-14T08:00:15-0030" << "2026-12-14T08:30:15.000Z";
        // A space separator and a one-digit fraction are accepted; .5 is read as 500 milliseconds.
        QTest::newRow("space, short fraction") << "2026-12-14 08:30:15.5Z" << "2026-12-14T08:30:15.500Z";
        // Digits past microseconds are truncated, not rounded: .123456789 keeps .123456 rather
        // than .123457.
        QTest::newRow("nanoseconds dropped") << "2026-12-14T08:30:15.123456789Z" << "2026-12-14T08:30:15.123456Z";
        // A missing time or missing seconds default to zero, and without a zone the result is
        // local and printed without Z.
        QTest::newRow("date only") << "2026-12-14" << "2026-12-14T00:00:00.000";
        QTest::newRow("no seconds") << "2026-12-14T08:30" << "2026-12-14T08:30:00.000";
        // Out-of-range fields and any trailing characters make parse return an empty optional.
        QTest::newRow("bad month") << "2026-13-14T08:30:15" << "";
        QTest::newRow("bad hour") << "2026-12-14T25:30:15" << "";
        QTest::newRow("junk") << "yesterday" << "";
        QTest::newRow("trailing junk") << "2026-12-14T08:30:15Zx" << "";
    }
    void isoParseForms()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto t = IsoTime::parse(text);
        // An empty expected column marks a row whose text must be refused.
        if (expected.isEmpty()) {
            QVERIFY(!t.has_value());
            return;
        }
        QVERIFY(t.has_value());
        QCOMPARE(t->toIsoString(), expected);
    }

    void isoFromClock()
    {
        // The fake clock reports this fixed microsecond value; local time is one hour ahead
        // because of the zone set in initTestCase.
        test::FakeClock clock(1797237015LL * 1'000'000 + 42);
        QCOMPARE(clock.isoNowUtc().toIsoString(), QStringLiteral("2026-12-14T08:30:15.000042Z"));
        QCOMPARE(clock.isoNowLocal().toIsoString(), QStringLiteral("2026-12-14T09:30:15.000042"));
    }

    void doubleText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Integral values keep a trailing .0 so the text still reads as a double.
        QTest::newRow("integer") << 1.0 << "1.0";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("tenth") << 0.1 << "0.1";
        // Digits are printed until the text reads back as the same double, so 0.1 + 0.2 needs all
        // the digits that tell it from 0.3.
        QTest::newRow("sum is not a tenth") << (0.1 + 0.2) << "0.30000000000000004";
        QTest::newRow("latitude") << 52.5200066 << "52.5200066";
        QTest::newRow("negative") << -13.404954 << "-13.404954";
        // Plain notation covers 1e-6 up to 1e20; 1e21 and 1e-7 switch to an exponent, whose
        // mantissa also keeps a .0.
        QTest::newRow("large integer") << 1e20 << "100000000000000000000.0";
        QTest::newRow("exponent big") << 1e21 << "1.0e+21";
        QTest::newRow("smallest plain") << 1e-6 << "0.000001";
        QTest::newRow("exponent small") << 1e-7 << "1.0e-7";
        QTest::newRow("exponent mantissa") << 1.5e-10 << "1.5e-10";
        QTest::newRow("max") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
        QTest::newRow("denormal") << 5e-324 << "5.0e-324";
    }
    void doubleText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(formatDoubleText(value), text);
        const auto back = parseDouble(text);
        QVERIFY(back.has_value());
        // signbit is checked separately because -0.0 == 0.0 is true, and the exact == avoids the
        // fuzzy comparison QCOMPARE applies to doubles.
        QCOMPARE(std::signbit(*back), std::signbit(value));
        QVERIFY(*back == value);
    }

    void doubleNotFinite()
    {
        // formatDouble throws on NaN and infinity; parseDouble returns empty for a value beyond
        // the double range and for trailing characters.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, formatDouble(std::nan("")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, formatDouble(INFINITY));
        QVERIFY(!parseDouble(QStringLiteral("1e999")).has_value());
        QVERIFY(!parseDouble(QStringLiteral("1.0x")).has_value());
    }

    void compactJsonKeepsOrderUtf8AndDoubles()
    {
        // Keys are added out of alphabetical order to show that dumpCompact keeps insertion order.
        Json j;
        j["zeta"] = "пароль \"q\"\n😀";
        j["alpha"] = 65536;
        j["lat"] = 1e-7;
        j["on"] = true;
        j["list"] = Json::array({1.0, nullptr, "x"});
        j["empty"] = Json::object();
        // Cyrillic and the emoji stay raw UTF-8 while quotes and the newline are escaped; doubles
        // use the formatDoubleText form, and 65536 stays an integer.
        QCOMPARE(QString::fromStdString(dumpCompact(j)),
                 QString::fromUtf8("{\"zeta\":\"пароль \\\"q\\\"\\n😀\",\"alpha\":65536,\"lat\":1.0e-7,"
                                   "\"on\":true,\"list\":[1.0,null,\"x\"],\"empty\":{}}"));
        // Parsing the dump gives back an equal object, including the 1.0 in the array.
        QVERIFY(parseJsonObject(dumpCompact(j)) == j);
    }

    void jsonRefusals()
    {
        // Runs f and returns the key of the LocalizedError it throws, or an empty string if it
        // throws none.
        auto key = [](auto&& f) {
            try {
                f();
            } catch (const LocalizedError& e) {
                return e.key();
            }
            return QString();
        };
        QCOMPARE(key([] { parseJsonObject("{\"a\":"); }), QStringLiteral("svc_codec_json_invalid"));
        // Invalid UTF-8 inside a string is refused with the same key as broken syntax.
        QCOMPARE(key([] { parseJsonObject("{\"a\":\"\xff\"}"); }), QStringLiteral("svc_codec_json_invalid"));
        // Valid JSON whose top level is not an object gets its own key.
        QCOMPARE(key([] { parseJsonObject("[1,2]"); }), QStringLiteral("svc_codec_json_not_object"));
        const Json o = parseJsonObject(R"({"s":"x","i":65536,"f":65536.0,"b":false,"n":null,"big":18446744073709551615})");
        QCOMPARE(optString(o, "s").value(), QStringLiteral("x"));
        QCOMPARE(optInt(o, "i").value(), 65536);
        QCOMPARE(optBool(o, "b").value(), false);
        // A null value and a missing key both read as an empty optional, not an error.
        QVERIFY(!optString(o, "n").has_value());
        QVERIFY(!optInt(o, "missing").has_value());
        // 65536.0 is a float and 18446744073709551615 does not fit an int, so optInt refuses both
        // with wrong_type instead of converting.
        QCOMPARE(key([&] { optInt(o, "f"); }), QStringLiteral("svc_codec_json_wrong_type"));
        QCOMPARE(key([&] { optInt(o, "big"); }), QStringLiteral("svc_codec_json_wrong_type"));
        QCOMPARE(key([&] { optString(o, "i"); }), QStringLiteral("svc_codec_json_wrong_type"));
        QCOMPARE(key([&] { optBool(o, "s"); }), QStringLiteral("svc_codec_json_wrong_type"));
        // Serializing a string that is not valid UTF-8 throws std::invalid_argument, not a
        // LocalizedError.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, dumpCompact(Json(std::string("\xff"))));
    }

    // A stranger's header must be refused quickly, before anything recurses
    // over it or searches its keys.
    void hostileJsonIsRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        // Builds {"a": followed by levels opening brackets, the inner text and as many closers;
        // kMaxJsonDepth - 1 brackets is the deepest nesting accepted, and one more is refused.
        const auto nested = [](int levels, char open, char close, const QByteArray& inner) {
            return QByteArray("{\"a\":") + QByteArray(levels, open) + inner + QByteArray(levels, close) + "}";
        };
        // Builds an outer object whose members "0", "1", ... are each an object holding count
        // members k0, k1, ... with value 0.
        const auto members = [](int count, int objects) {
            QByteArray text("{");
            for (int o = 0; o < objects; ++o) {
                text += (o ? ",\"" : "\"") + QByteArray::number(o) + "\":{";
                for (int i = 0; i < count; ++i)
                    text += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":0";
                text += "}";
            }
            return text + "}";
        };
        QTest::newRow("depth at the limit") << nested(kMaxJsonDepth - 1, '[', ']', "1") << QString();
        QTest::newRow("one level more") << nested(kMaxJsonDepth, '[', ']', "1")
                                        << QStringLiteral("svc_codec_json_too_deep");
        // Far deeper inputs, of arrays and of objects alike, must be refused with the same depth
        // key.
        QTest::newRow("10^4 arrays") << nested(10000, '[', ']', "") << QStringLiteral("svc_codec_json_too_deep");
        QTest::newRow("10^5 arrays") << nested(100000, '[', ']', "") << QStringLiteral("svc_codec_json_too_deep");
        QByteArray objects;
        for (int i = 0; i < 100000; ++i)
            objects += "{\"x\":";
        QTest::newRow("10^5 objects") << QByteArray("{\"a\":") + objects + "1" + QByteArray(100000, '}') + "}"
                                      << QStringLiteral("svc_codec_json_too_deep");
        QTest::newRow("members at the limit") << members(kMaxJsonMembers, 1) << QString();
        QTest::newRow("one member more") << members(kMaxJsonMembers + 1, 1)
                                         << QStringLiteral("svc_codec_json_too_many_members");
        QTest::newRow("10^5 distinct keys") << members(100000, 1) << QStringLiteral("svc_codec_json_too_many_members");
        // Each inner object here stays at the limit, yet the document is refused, so being within
        // the limit in every single object is not enough.
        QTest::newRow("many full objects") << members(kMaxJsonMembers, 100)
                                           << QStringLiteral("svc_codec_json_too_many_members");
    }

    void hostileJsonIsRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QString got;
        try {
            // The explicit length hands every byte of the QByteArray to the parser.
            parseJsonObject(std::string_view(text.constData(), size_t(text.size())));
        } catch (const LocalizedError& e) {
            got = e.key();
        }
        // An empty key means the text must parse without any error.
        QCOMPARE(got, key);
    }

    void safeExtension_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain") << ".pdf" << ".pdf";
        // Extensions are lower-cased; up to twelve characters after the dot pass, thirteen give an
        // empty result.
        QTest::newRow("upper") << ".PDF" << ".pdf";
        QTest::newRow("twelve") << ".abcdefghijkl" << ".abcdefghijkl";
        QTest::newRow("thirteen") << ".abcdefghijklm" << "";
        QTest::newRow("no dot") << "pdf" << "";
        QTest::newRow("dot only") << "." << "";
        QTest::newRow("empty") << "" << "";
        // A second dot, path separators, NUL, a trailing space, Cyrillic letters and fullwidth
        // digits all give an empty string.
        QTest::newRow("double") << ".tar.gz" << "";
        QTest::newRow("parent") << "/../../etc/passwd" << "";
        QTest::newRow("slash") << ".p/df" << "";
        QTest::newRow("backslash") << ".\\x" << "";
        QTest::newRow("nul") << QStringLiteral(".pd") + QChar(0) + "f" << "";
        QTest::newRow("space") << ".pdf " << "";
        QTest::newRow("cyrillic") << ".пдф" << "";
        QTest::newRow("fullwidth digits") << ".１２" << "";
    }
    void safeExtension()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(codec::safeExtension(in), out);
    }

    void safeFileName_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain") << "report.pdf" << "report.pdf";
        // Path separators become '_' while the dots stay, since the name is no longer made only of
        // dots.
        QTest::newRow("path") << "../../etc/passwd" << ".._.._etc_passwd";
        // Names made only of dots or blanks are replaced by "file".
        QTest::newRow("dotdot") << ".." << "file";
        QTest::newRow("dots") << "..." << "file";
        QTest::newRow("blank") << "   " << "file";
        QTest::newRow("windows") << "a<b>c:d\"e|f?g*h\\i" << "a_b_c_d_e_f_g_h_i";
        // Each control character, NUL included, becomes one '_'.
        QTest::newRow("control") << QStringLiteral("a\nb") + QChar(0) << "a_b_";
        // Trailing dots and spaces are stripped.
        QTest::newRow("trailing dots") << "name. . " << "name";
        QTest::newRow("unicode kept") << "Отчёт 😀.txt" << "Отчёт 😀.txt";
    }
    void safeFileName()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(codec::safeFileName(in), out);
    }

    void safeFileNameLength()
    {
        // 300 characters of two UTF-8 bytes each make 600 bytes plus 4 for .pdf; the result must
        // fit 255 bytes and still end in the extension.
        const QString longName = QString(300, QChar(0x00E9)) + QStringLiteral(".pdf"); // 2 bytes each
        const QString cut = codec::safeFileName(longName);
        QVERIFY(cut.toUtf8().size() <= 255);
        QVERIFY(cut.endsWith(QLatin1String(".pdf")));
        // Each emoji is 4 UTF-8 bytes and a surrogate pair in UTF-16, so cutting 400 bytes must
        // not stop between the two halves of a pair.
        const QString emoji = QString::fromUtf8("😀").repeated(100);
        const QString cutEmoji = codec::safeFileName(emoji);
        QVERIFY(cutEmoji.toUtf8().size() <= 255);
        QVERIFY(!cutEmoji.back().isHighSurrogate());
        // safeExtensionOf takes the extension of the last path component, so the dot in dir.x is
        // ignored, and a name that only starts with a dot has none.
        QCOMPARE(safeExtensionOf(QStringLiteral("dir.x/report.PDF")), QStringLiteral(".pdf"));
        QCOMPARE(safeExtensionOf(QStringLiteral(".bashrc")), QString());
    }

    void atomicWriterCommitsAndCleansUp()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.bin"));
        // Listing hidden files too makes a leftover temporary file show up, even one whose name
        // starts with a dot.
        auto names = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); };
        {
            AtomicFileWriter w(dir.path());
            w.write("hello ");
            // Nothing appears at the target before commit.
            QVERIFY(!QFile::exists(target));
            w.write("world");
            // commitReplacing returns the path it committed to.
            QCOMPARE(w.commitReplacing(target), target);
        }
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("hello world"));
        QCOMPARE(names(), QStringList{QStringLiteral("out.bin")});
        {
            // Replacing an existing file.
            AtomicFileWriter w(dir.path(), FileAccess::Private);
            w.write("second");
            w.commitReplacing(target);
        }
        QCOMPARE(names(), QStringList{QStringLiteral("out.bin")});
        // In Private mode the committed file grants no read to group or others and no write to
        // others.
        QCOMPARE(QFile::permissions(target) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());

        {
            AtomicFileWriter w(dir.path(), FileAccess::Private);
            w.write("partial plaintext");
            // destroyed without commit
        }
        // A writer destroyed without commit leaves no file behind.
        QCOMPARE(names(), QStringList{QStringLiteral("out.bin")});

        test::SeededRandom random;
        {
            AtomicFileWriter w(dir.path(), FileAccess::Private);
            // With wiping enabled, discarding twice must not throw and must leave no file either.
            w.setWipeOnDiscard(random);
            w.write("secret");
            w.discard();
            w.discard();
        }
        QCOMPARE(names(), QStringList{QStringLiteral("out.bin")});
    }

    // A field known only at the end (a MAC in front of the data) is written
    // into its place; nothing outside what was written can be reached.
    void atomicWriterPatchesWrittenBytes()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("patched.bin"));
        AtomicFileWriter w(dir.path());
        w.write("head ");
        w.write(QByteArray(16 * 1024 * 1024, 'x'));  // past a writeback step
        w.write(" tail");
        w.writeAt(0, "HEAD");
        // bytesWritten is 5 + 16777216 + 5 = 16 MiB + 10, and writeAt does not change it; writing
        // at bytesWritten - 4 replaces exactly the final "tail".
        w.writeAt(w.bytesWritten() - 4, "TAIL");
        // Refused offsets: before the start, one where four bytes would end one past the written
        // data, and past the end.
        for (qint64 offset : {qint64(-1), w.bytesWritten() - 3, w.bytesWritten() + 1})
            QVERIFY_THROWS_EXCEPTION(LocalizedError, w.writeAt(offset, "four"));
        QCOMPARE(w.bytesWritten(), qint64(16 * 1024 * 1024 + 10));
        w.commitReplacing(target);
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.size(), 16 * 1024 * 1024 + 10);
        // Only the patched spans changed: the space and filler next to them are intact.
        QVERIFY(bytes.startsWith("HEAD x"));
        QVERIFY(bytes.endsWith("x TAIL"));
    }

    // A writer killed halfway leaves nothing where the file system supports
    // unnamed files (tmpfs and ext4 do).
    void killedWriterLeavesNoName()
    {
        QTemporaryDir dir;
        {
            AtomicFileWriter w(dir.path());
            w.write("in flight");
            // temporaryPath is empty when the writer uses an unnamed file; then the directory must
            // list nothing while data is in flight.
            QVERIFY(w.temporaryPath().isEmpty() || QFile::exists(w.temporaryPath()));
            if (w.temporaryPath().isEmpty())
                QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
    }

    void freeNames()
    {
        QTemporaryDir dir;
        for (const QString& expected : {QStringLiteral("a.pdf"), QStringLiteral("a_1.pdf"), QStringLiteral("a_2.pdf")}) {
            AtomicFileWriter w(dir.path());
            w.write(expected.toUtf8());
            // Each commit takes the first free name: the base, then _1 and _2 inserted before the
            // extension.
            QCOMPARE(w.commitToFreeName(QStringLiteral("a"), QStringLiteral(".pdf")), dir.filePath(expected));
        }
        // The first file keeps its content: nothing is ever overwritten.
        QFile f(dir.filePath(QStringLiteral("a.pdf")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("a.pdf"));

        // With createFileExclusively, allocateFreeName continues the same sequence past the three
        // existing files.
        QCOMPARE(allocateFreeName(dir.path(), QStringLiteral("a"), QStringLiteral(".pdf"),
                                  [](const QString& p) { return createFileExclusively(p); }),
                 dir.filePath(QStringLiteral("a_3.pdf")));
        try {
            // With a creator that never succeeds and a bound of 3, allocation gives up with
            // svc_io_no_free_name.
            allocateFreeName(dir.path(), QStringLiteral("a"), QString(), [](const QString&) { return false; }, 3);
            QFAIL("no error");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_io_no_free_name"));
        }
    }

    void writerInMissingFolderFails()
    {
        QTemporaryDir dir;
        try {
            // Constructing a writer in a folder that does not exist throws at once, categorised as
            // an I/O error.
            AtomicFileWriter w(dir.filePath(QStringLiteral("missing")));
            QFAIL("no error");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_io_file_not_found"));
            QCOMPARE(e.category(), ErrorCategory::Io);
        }
    }
};

// Runs the slots in order without creating a GUI application.
QTEST_GUILESS_MAIN(TestFormatHelpers)
#include "tst_format_helpers.moc"
