// Files made to hurt the readers: each is refused with its own key before it
// costs more than a look at its header, and nothing is written anywhere; a
// spreadsheet is shown capped instead. The big inputs are generated here.

#include "combined/CombinedTestKit.h"
#include "features/batch/ZipBuilder.h"

#include "core/codec/IsoTime.h"
#include "core/codec/TimeRange.h"
#include "core/formats/HeaderLimits.h"
#include "features/batch/ZipArchive.h"
#include "features/capsule/CapsuleFileCodec.h"
#include "features/legacy/LegacyFormat.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/SimpleEncryptionLogic.h"
#include "features/viewer/XlsxReader.h"
#include "support/ArchiveFixtures.h"

#include <QtTest>

#include <functional>
#include <limits>

using namespace quillora;
using namespace quillora::test;

namespace {

// Builds `levels` opening brackets followed by as many closing ones, so nested(2) gives "[[]]":
// one JSON array nested `levels` deep that holds nothing.
QByteArray nested(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// Builds one JSON object with `count` members named k0, k1, and so on, each with value 0;
// manyKeys(2) gives {"k0":0,"k1":0}.
QByteArray manyKeys(int count)
{
    QByteArray text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":0";
    return text + '}';
}

// A header far past the cap: one JSON text member, no line feed before the body.
QByteArray oversizedJson()
{
    // The string alone is 1024 bytes past kMaxHeaderBytes, so the whole header is past the cap
    // whether or not the braces and quotes are counted.
    return "{\"x\":\"" + QByteArray(formats::kMaxHeaderBytes + 1024, 'a') + "\"}";
}

// A fixed salt line and a 64-byte body. The rows only need them to be present after the header
// line under test.
const QByteArray kSalt = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const QByteArray kBody(64, '\x5a');

// Simple layout: a "SIMPLE_V2" line, the salt line, the metadata line under test, then the body.
QByteArray simpleFile(const QByteArray& metadata)
{
    return "SIMPLE_V2\n" + kSalt + '\n' + metadata + '\n' + kBody;
}

// Combined layout: the header is the first line, and the body follows a single line feed.
QByteArray combinedFile(const QByteArray& header)
{
    return header + '\n' + kBody;
}

QByteArray capsuleFile(const QByteArray& header)
{
    // Capsule layout: the header follows the "QZCAPS1" magic with no separator, then a line feed
    // and the body.
    return "QZCAPS1" + header + '\n' + kBody;
}

// Picks which reading entry point World::read drives for a row.
enum class Reader { simple, simpleInfo, combined, capsule, legacyInfo };

// One CombinedWorld supplies the random source, services and output folder that every reader
// shares.
struct World {
    CombinedWorld combined;

    QString outDir() const { return combined.outDir(); }

    // Runs one reader on `path` and drops any result. Callers judge only the error key that
    // errorKey catches and the files left below the folder. Each case returns, so nothing runs
    // after the switch.
    void read(Reader reader, const QString& path)
    {
        // The same password goes to every reader that takes one, so rows differ only in reader and
        // bytes.
        const QString password = kStrongPassword;
        switch (reader) {
        case Reader::simple:
            SimpleDecryptionLogic(combined.random, outDir(), cheapArgon2()).decryptFileSimple(path, password);
            return;
        case Reader::simpleInfo:
            // Reads the metadata only, without a password.
            SimpleDecryptionLogic(combined.random, outDir(), cheapArgon2()).readMetadata(path);
            return;
        case Reader::combined:
            combined.decrypt(path, request(DecryptionMode::and_, password));
            return;
        case Reader::capsule:
            // Reads the whole file into memory and opens the bytes with the password and two empty
            // inputs.
            CapsuleFileCodec(combined.services()).openEncryptedFileBytes(readFile(path), {password, {}, {}});
            return;
        case Reader::legacyInfo:
            // Describes the legacy file only, with no password.
            legacy::describeLegacyFile(path);
            return;
        }
    }
};

// Everything below `dir`, folders included, except the inputs.
QStringList writtenBelow(const QString& dir, const QStringList& inputs = {})
{
    QStringList found;
    // Walks recursively and includes hidden and system entries, so a dotfile left behind is still
    // found; "." and ".." are excluded.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Collects only paths that are not folders and do not equal an input string exactly. A
        // file written in a subfolder is listed by its full path.
        if (!inputs.contains(path) && !QFileInfo(path).isDir())
            found << path;
    }
    return found;
}

} // namespace

// Lets Reader serve as a QTest column type.
Q_DECLARE_METATYPE(Reader)

class HostileInputTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a reader, the file name it is written under, the hostile bytes and the error
    // key expected.
    void headersPastTheLimits_data()
    {
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        const QString deep = QStringLiteral("svc_codec_json_too_deep");
        const QString wide = QStringLiteral("svc_codec_json_too_many_members");
        const QString large = QStringLiteral("svc_header_too_large");

        // Two depths, each wrapped as {"v":...}, so the document is one level deeper than
        // `levels`. Every container is expected to refuse it with the depth key.
        for (const int levels : {10000, 100000}) {
            const QByteArray text = "{\"v\":" + nested(levels) + '}';
            const QByteArray label = QByteArray::number(levels) + " levels";
            QTest::newRow("simple, " + label) << Reader::simple << QStringLiteral("a.simple") << simpleFile(text) << deep;
            QTest::newRow("simple info, " + label) << Reader::simpleInfo << QStringLiteral("a.simple") << simpleFile(text) << deep;
            QTest::newRow("combined, " + label) << Reader::combined << QStringLiteral("a.combined") << combinedFile(text) << deep;
            QTest::newRow("capsule, " + label) << Reader::capsule << QStringLiteral("a.qzcaps") << capsuleFile(text) << deep;
        }
        // 100000 members in one object, expected to be refused with the member-count key.
        const QByteArray keys = manyKeys(100000);
        QTest::newRow("simple, 10^5 keys") << Reader::simple << QStringLiteral("a.simple") << simpleFile(keys) << wide;
        QTest::newRow("combined, 10^5 keys") << Reader::combined << QStringLiteral("a.combined") << combinedFile(keys) << wide;
        QTest::newRow("capsule, 10^5 keys") << Reader::capsule << QStringLiteral("a.qzcaps") << capsuleFile(keys) << wide;

        const QByteArray big = oversizedJson();
        QTest::newRow("simple, large header") << Reader::simple << QStringLiteral("a.simple") << simpleFile(big) << large;
        QTest::newRow("simple info, large header") << Reader::simpleInfo << QStringLiteral("a.simple") << simpleFile(big) << large;
        QTest::newRow("combined, large header") << Reader::combined << QStringLiteral("a.combined") << combinedFile(big) << large;
        QTest::newRow("capsule, large header") << Reader::capsule << QStringLiteral("a.qzcaps") << capsuleFile(big) << large;
        // The first line is "EXT:" plus this, so it is 5 bytes past kMaxLineHeaderBytes.
        const QByteArray longLine(formats::kMaxLineHeaderBytes + 1, 'e');
        QTest::newRow(".enc, long first line") << Reader::legacyInfo << QStringLiteral("a.enc") << "EXT:" + longLine + "\n" + kBody << large;
        // Each line is short, but together they pass the line-header cap. The text starts at 9
        // bytes and grows 7 bytes per "TIME:1" line. The loop stops the first time the size
        // exceeds the cap, so it ends at most 7 bytes past it.
        QByteArray timeLines = "EXT:.txt\n";
        while (timeLines.size() <= formats::kMaxLineHeaderBytes)
            timeLines += "TIME:1\n";
        QTest::newRow(".timeenc, endless time lines") << Reader::legacyInfo << QStringLiteral("a.timeenc") << timeLines + kBody << large;
    }

    // Writes the bytes into the world's folder and expects the row's key. It also expects nothing
    // else below that folder, so the refusal wrote no output and no temporary file.
    void headersPastTheLimits()
    {
        QFETCH(Reader, reader);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        World world;
        const QString path = world.combined.dir.filePath(name);
        writeFile(path, bytes);
        QCOMPARE(errorKey([&] { world.read(reader, path); }), key);
        QCOMPARE(writtenBelow(world.combined.dir.path(), {path}), QStringList());
    }

    // The instruction alone is kMaxHeaderBytes characters, so any header that also carries the
    // other fields is past the cap. Both writers must refuse with the "would be" key.
    void writersNeverMakeWhatReadersRefuse()
    {
        // Only an instruction can make a header large: one past the cap is
        // refused before anything is written, in either container.
        World world;
        CombinedWorld& w = world.combined;
        const QString instruction(formats::kMaxHeaderBytes, QLatin1Char('i'));
        const QString source = w.source(QStringLiteral("a.txt"), "some text");
        const QString key = QStringLiteral("svc_header_would_be_too_large");
        QCOMPARE(errorKey([&] {
                     SimpleEncryptionLogic(w.random, w.clock, w.outDir(), cheapArgon2())
                         .encryptFileSimple(source, kStrongPassword, {}, true, false, instruction);
                 }),
                 key);
        CombinedEncryptionOptions options;
        options.password = kStrongPassword;
        options.recipientInstruction = instruction;
        QCOMPARE(errorKey([&] { w.encrypt(source, options); }), key);
        // After both refusals only the source file remains below the folder.
        QCOMPARE(writtenBelow(w.dir.path(), {source}), QStringList());
    }

    // Times from a file outside years 1 to 9999 never reach arithmetic that
    // could overflow (the sanitizer build aborts on that): the condition is
    // simply not met, the signature simply not valid.
    void timesOutOfRange_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("key");
        const QString notMet = QStringLiteral("capsule_time_not_met");
        const QString invalid = QStringLiteral("error_signature_invalid");
        // Six-digit signed years lie outside years 1 to 9999.
        QTest::newRow("start in year +999999") << QStringLiteral("scheduledTime") << QVariant("+999999-01-01T00:00:00.000") << notMet;
        QTest::newRow("start in year -999999") << QStringLiteral("scheduledTime") << QVariant("-999999-01-01T00:00:00.000") << notMet;
        QTest::newRow("end in year +999999") << QStringLiteral("endTime") << QVariant("+999999-12-31T23:59:59.000") << notMet;
        QTest::newRow("signed at the largest time") << QStringLiteral("signatureTimestamp")
                                                    << QVariant(std::numeric_limits<qint64>::max()) << invalid;
        QTest::newRow("signed at the smallest time") << QStringLiteral("signatureTimestamp")
                                                     << QVariant(std::numeric_limits<qint64>::min()) << invalid;
        // kLastMillis + 1 and kFirstMillis - 1 are the first millisecond values outside the range
        // on each side.
        QTest::newRow("signed just after year 9999") << QStringLiteral("signatureTimestamp") << QVariant(codec::kLastMillis + 1)
                                                     << invalid;
        QTest::newRow("signed just before year 1") << QStringLiteral("signatureTimestamp") << QVariant(codec::kFirstMillis - 1)
                                                   << invalid;
    }

    // Writes a valid file, then puts the row's out-of-range value into its header. Signature rows
    // get a military-grade file. Time rows get a window from one hour before now to one hour
    // after, which would be met if left alone.
    void timesOutOfRange()
    {
        QFETCH(QString, member);
        QFETCH(QVariant, value);
        QFETCH(QString, key);
        World world;
        CombinedWorld& w = world.combined;
        CombinedEncryptionOptions options;
        options.password = kStrongPassword;
        const bool signature = member == QLatin1String("signatureTimestamp");
        options.militaryGrade = signature;
        if (!signature) {
            // 3'600'000'000 microseconds is one hour.
            options.scheduledTime = codec::IsoTime::fromMicros(w.clock.nowMicros() - 3'600'000'000LL, false);
            options.endTime = codec::IsoTime::fromMicros(w.clock.nowMicros() + 3'600'000'000LL, false);
        }
        const QString path = w.encrypt(w.source(QStringLiteral("a.txt"), "some text"), options);
        // The signature timestamp is a top-level integer member. The window bounds are strings
        // under envelopes.time.
        editHeader(path, [&](codec::Json& header) {
            if (signature)
                header[member.toStdString()] = value.toLongLong();
            else
                header["envelopes"]["time"][member.toStdString()] = value.toString().toStdString();
        });
        // The snapshot is taken after encrypting, because encrypting already wrote the file. The
        // later comparison then shows that reading added nothing.
        const QStringList before = writtenBelow(w.dir.path());
        QCOMPARE(errorKey([&] { world.read(Reader::combined, path); }), key);
        QCOMPARE(writtenBelow(w.dir.path()), before);

        // For time rows this also requires IsoTime::parse itself to reject the string. Signature
        // rows hold integers, so the check is skipped for them.
        QVERIFY(!codec::IsoTime::parse(value.toString()) || signature);
    }

    void spreadsheetsShowCapped_data()
    {
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        // Makes `count` rows, each with one inline-string cell "r1", "r2" and so on, and the given
        // attribute on every row element.
        const auto rows = [](int count, const QByteArray& attribute) {
            QByteArray xml;
            for (int i = 1; i <= count; ++i)
                xml += "<row" + attribute + "><c t=\"inlineStr\"><is><t>r" + QByteArray::number(i) + "</t></is></c></row>";
            return xml;
        };
        // Whether the row number repeats, is zero, is negative or is missing, 150 rows come out as
        // 100 rows of one column.
        QTest::newRow("repeated r=1") << rows(150, " r=\"1\"") << 100 << 1;
        QTest::newRow("r=0") << rows(150, " r=\"0\"") << 100 << 1;
        QTest::newRow("r=-5") << rows(150, " r=\"-5\"") << 100 << 1;
        QTest::newRow("150 rows without r") << rows(150, "") << 100 << 1;
        // The second row's number is far past the limit, so only the first row is kept.
        QTest::newRow("row number past the limit")
            << QByteArray("<row r=\"1\"><c><v>1</v></c></row><row r=\"99999999999\"><c><v>2</v></c></row>")
                                                   << 1 << 1;
        // XFD is the last spreadsheet column, so XFE1 and ZZZZZZZZ1 are dropped and only A1
        // remains.
        QTest::newRow("cell past XFD") << QByteArray("<row><c r=\"A1\"><v>1</v></c><c r=\"XFE1\"><v>2</v></c>"
                                                     "<c r=\"ZZZZZZZZ1\"><v>3</v></c></row>")
                                       << 1 << 1;
        QByteArray wide = "<row>";
        for (int i = 0; i < 20000; ++i)
            wide += "<c><v>1</v></c>";
        QTest::newRow("20000 cells without r") << wide + "</row>" << 1 << XlsxReader::kMaxColumns;
        // 100 rows of the widest kind would be 1.6 million cells.
        QByteArray many;
        // Every row spans A to XFD, so the table is kMaxColumns wide. The rows are then cut to
        // kMaxCells / kMaxColumns.
        for (int r = 0; r < 100; ++r)
            many += "<row><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>2</v></c></row>";
        QTest::newRow("too many cells") << many << int(XlsxReader::kMaxCells / XlsxReader::kMaxColumns)
                                        << XlsxReader::kMaxColumns;
    }

    // Wraps the rows in a worksheet and zips it beside a bare workbook, then reads the first
    // sheet. The table must be marked capped, and every row must be exactly columnCount cells
    // wide.
    void spreadsheetsShowCapped()
    {
        QFETCH(QByteArray, sheet);
        QFETCH(int, rows);
        QFETCH(int, columns);
        const QByteArray xml =
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + sheet
            + "</sheetData></worksheet>";
        const SpreadsheetTable table = XlsxReader::readFirstSheet(
            makeZip({{QStringLiteral("xl/workbook.xml"), "<workbook/>"}, {QStringLiteral("xl/worksheets/sheet1.xml"), xml}}));
        QVERIFY(table.capped);
        QCOMPARE(table.rows.size(), rows);
        QCOMPARE(table.columnCount, columns);
        // Rows times columns stays within kMaxCells.
        QCOMPARE(qint64(table.rows.size()) * table.columnCount <= XlsxReader::kMaxCells, true);
        for (const QStringList& row : table.rows)
            QCOMPARE(row.size(), columns);
    }

    void archivesRefusedBeforeAnythingIsWritten_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("sameName");
        QTest::addColumn<QString>("key");
        QTest::newRow("10^4 same-named files") << 10000 << true << QStringLiteral("svc_feat_batch_archive_name_repeated");
        QTest::newRow("10^5 empty files") << 100000 << false << QStringLiteral("svc_feat_batch_archive_too_many_entries");
    }

    // Builds the archive in memory and extracts it into a fresh temporary folder. The error key
    // must come before any entry is reported and before anything appears in the folder.
    void archivesRefusedBeforeAnythingIsWritten()
    {
        QFETCH(int, count);
        QFETCH(bool, sameName);
        QFETCH(QString, key);
        QList<ZipItem> items;
        items.reserve(count);
        for (int i = 0; i < count; ++i)
            items.append({sameName ? QStringLiteral("dir/same.txt") : QStringLiteral("e%1").arg(i), sameName ? "x" : ""});
        const QByteArray zip = buildZip(items);
        QTemporaryDir dir;
        int reported = 0;
        QCOMPARE(errorKey([&] {
                     batch::extractZip(zip, dir.path(), {}, [&](const batch::ExtractedEntry&) { ++reported; });
                 }),
                 key);
        QCOMPARE(reported, 0);
        // Lists only the top level; since it must be empty, no "dir" folder was made either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // 200 entries cost 200 charges. A budget of 199 charges fails, and 200 passes.
    void emptyEntriesAndFoldersPayTheirWay()
    {
        // 100 folders and 100 empty files hold no bytes, yet cost the budget.
        QList<ZipItem> items;
        for (int i = 0; i < 100; ++i) {
            // The trailing slash and the unix mode 040755 make this a folder entry.
            items.append({QStringLiteral("d%1/").arg(i), {}, 040755});
            items.append({QStringLiteral("e%1").arg(i), {}});
        }
        QTemporaryDir dir;
        batch::ZipExtractOptions options;
        options.budgetBytes = 199 * batch::kEntryCharge;
        QCOMPARE(errorKey([&] { batch::extractZip(buildZip(items), dir.path(), options, {}); }),
                 QStringLiteral("svc_feat_batch_extract_budget_exceeded"));
        // The budget is checked before anything is written, so the refused run leaves the folder
        // empty.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        options.budgetBytes = 200 * batch::kEntryCharge;
        int written = 0;
        // Extracts again into the same, still empty folder. Only entries reported with a non-empty
        // writtenPath are counted, and the expected 100 matches the 100 files.
        batch::extractZip(buildZip(items), dir.path(), options, [&](const batch::ExtractedEntry& e) {
            written += e.writtenPath.isEmpty() ? 0 : 1;
        });
        QCOMPARE(written, 100);
    }

    void sameNamesCountOnFromTheLastNumber()
    {
        // Within the cap every copy gets its own number, and a name taken in
        // the folder beforehand is stepped over.
        QTemporaryDir dir;
        // This file exists before extraction, so the copy that would take the number 2 must skip
        // it.
        writeFile(dir.filePath(QStringLiteral("same (2).txt")), "already there");
        QList<ZipItem> items;
        // kMaxSameName copies, each holding its own index as content.
        for (int i = 0; i < batch::kMaxSameName; ++i)
            items.append({QStringLiteral("same.txt"), QByteArray::number(i)});
        QStringList written;
        batch::extractZip(buildZip(items), dir.path(), {}, [&](const batch::ExtractedEntry& e) { written << e.writtenPath; });
        QCOMPARE(written.size(), batch::kMaxSameName);
        QCOMPARE(written[0], dir.filePath(QStringLiteral("same.txt")));
        // The third copy lands at "same (3).txt" because "same (2).txt" was already taken.
        QCOMPARE(written[2], dir.filePath(QStringLiteral("same (3).txt")));
        // The file that was already there is left untouched.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("same (2).txt"))), QByteArray("already there"));
        // The last written path holds the last copy's content, so copies are written in archive
        // order.
        QCOMPARE(readFile(written.last()), QByteArray::number(batch::kMaxSameName - 1));
    }
};

QTEST_GUILESS_MAIN(HostileInputTest)
#include "tst_hostile_input.moc"
