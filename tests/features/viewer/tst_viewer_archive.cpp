/*
 * Exercises the viewer's in-memory archive layer and the XLSX first-sheet reader. A listing from
 * memory_archive::listForViewer is passed back to extractListed with an entry index, and both
 * calls charge the same ArchiveBudget; the bomb test depends on that shared count. Failures
 * surface as LocalizedError, and errorKey reduces them to their key, so the tests compare keys
 * rather than translated texts. The memory check reads Linux /proc files and so measures real
 * growth only where those exist.
 */
#include "core/text/LocalizedError.h"
#include "features/viewer/MemoryArchive.h"
#include "features/viewer/XlsxReader.h"

#include "support/ArchiveFixtures.h"

#include <QFile>
#include <QtTest>

using namespace quillora;

namespace {

// Peak resident memory since the last reset, in bytes.
qint64 peakRss()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // mid(6) skips "VmHWM:" and the first field is a count in kB. For example, "VmHWM:   20480 kB"
    // gives 20480 * 1024 = 20971520 bytes. Without the file, -1 is returned, so the later growth
    // check computes -1 - -1 = 0 and passes.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

void resetPeakRss()
{
    // Writing 5 to clear_refs resets the kernel's peak-memory mark, so the next peakRss measures
    // from here. If the file cannot be opened, the reset is silently skipped.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// `total` zero bytes in 1 MiB pieces.
std::function<QByteArray()> zeros(qint64 total)
{
    // The remaining count lives in a shared_ptr, so every copy of the lambda draws from one
    // counter. For 256 MiB it yields 256 full pieces, and every later call gives an empty array.
    auto left = std::make_shared<qint64>(total);
    return [left] {
        const qint64 n = std::min<qint64>(*left, 1 << 20);
        *left -= n;
        return QByteArray(n, '\0');
    };
}

// Returns the key of a thrown LocalizedError, or an empty string when the work completes; any
// other exception type propagates out of the test.
QString errorKey(const std::function<void()>& work)
{
    try {
        work();
    } catch (const LocalizedError& e) {
        return e.key();
    }
    return {};
}

} // namespace

class TstViewerArchive : public QObject {
    Q_OBJECT

private slots:
    void listsAndExtracts_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("archive");
        // A directory entry, a small file and a 2000-byte file with an upper-case extension are
        // packed as zip, tar and gzipped tar. The .gz row checks that a tar inside gzip is listed
        // by its members.
        const test::ArchiveFiles files{{QStringLiteral("docs/"), {}},
                                       {QStringLiteral("docs/a.txt"), "alpha"},
                                       {QStringLiteral("b.PDF"), QByteArray(2000, 'b')}};
        QTest::newRow("zip") << ".zip" << test::makeZip(files);
        QTest::newRow("tar") << ".tar" << test::makeTar(files);
        QTest::newRow("tar.gz") << ".gz" << test::gzipBytes(test::makeTar(files));
    }
    void listsAndExtracts()
    {
        QFETCH(QString, extension);
        QFETCH(QByteArray, archive);
        ArchiveBudget budget;
        const auto listing = memory_archive::listForViewer(archive, extension, QStringLiteral("bundle"), budget);
        QVERIFY(!listing.single);
        QCOMPARE(listing.entries.size(), 3);
        QCOMPARE(listing.entries.at(0).name, QStringLiteral("docs/"));
        QVERIFY(listing.entries.at(0).isDirectory);
        QCOMPARE(listing.entries.at(1).name, QStringLiteral("docs/a.txt"));
        QCOMPARE(listing.entries.at(1).size, 5);
        QCOMPARE(listing.entries.at(2).size, 2000);
        QCOMPARE(memory_archive::extractListed(listing, 1, budget), QByteArray("alpha"));
        QCOMPARE(memory_archive::extractListed(listing, 2, budget), QByteArray(2000, 'b'));
        // Extracting the directory entry gives an empty array rather than an error.
        QCOMPARE(memory_archive::extractListed(listing, 0, budget), QByteArray());
    }

    void gzipWithoutTarIsOneEntry()
    {
        ArchiveBudget budget;
        const QByteArray text = "just a compressed note, not an archive";
        const auto listing = memory_archive::listForViewer(test::gzipBytes(text), QStringLiteral(".gz"),
                                                           QStringLiteral("note"), budget);
        // A gzip stream without a tar inside is shown as a single entry named after the name
        // argument, and index 0 gives back the decompressed bytes.
        QVERIFY(listing.single);
        QCOMPARE(listing.entries.size(), 1);
        QCOMPARE(listing.entries.first().name, QStringLiteral("note"));
        QCOMPARE(memory_archive::extractListed(listing, 0, budget), text);
    }

    void damagedArchivesFail()
    {
        const auto listOf = [](const QByteArray& bytes, const char* ext) {
            return errorKey([&] {
                // Each attempt gets a fresh budget, so any failure comes from the bytes alone. For
                // the zip cut in half, any error key is accepted.
                ArchiveBudget budget;
                memory_archive::listForViewer(bytes, QString::fromLatin1(ext), QStringLiteral("x"), budget);
            });
        };
        QCOMPARE(listOf("definitely not a zip", ".zip"), QStringLiteral("viewer_archive_unreadable"));
        QCOMPARE(listOf("not gzip either", ".gz"), QStringLiteral("viewer_archive_unreadable"));
        QByteArray cut = test::makeZip({{QStringLiteral("a.txt"), QByteArray(100000, 'a')}});
        cut.truncate(cut.size() / 2);
        QVERIFY(!listOf(cut, ".zip").isEmpty());
    }

    // Headers may claim anything: every byte actually produced is counted,
    // and memory stays near the budget however far the data would unpack.
    void bombsStopAtTheBudget()
    {
        // 256 MiB of zeros meets a 16 MiB budget. Both bombs compress to less than the budget, as
        // checked below, so the limit can be reached only by counting unpacked bytes.
        constexpr qint64 kBomb = 256LL << 20;
        constexpr qint64 kBudget = 16LL << 20;
        const QByteArray zipBomb = test::makeStreamedZip(QStringLiteral("zeros.bin"), kBomb, zeros(kBomb),
                                                         {{QStringLiteral("readme.txt"), "hi"}});
        const QByteArray gzBomb = test::makeStreamedGzip(zeros(kBomb));
        QVERIFY(zipBomb.size() < kBudget && gzBomb.size() < kBudget);

        resetPeakRss();
        const qint64 before = peakRss();
        QCOMPARE(errorKey([&] {
                     ArchiveBudget budget(kBudget);
                     const auto listing = memory_archive::listForViewer(zipBomb, QStringLiteral(".zip"), {}, budget);
                     // Listing succeeds with both entries; the budget error is expected only once
                     // entry 1 is actually unpacked.
                     QCOMPARE(listing.entries.size(), 2);
                     memory_archive::extractListed(listing, 1, budget);
                 }),
                 QStringLiteral("viewer_archive_too_large"));
        QCOMPARE(errorKey([&] {
                     ArchiveBudget budget(kBudget);
                     // For gzip the error comes from listForViewer itself, with no extract call.
                     memory_archive::listForViewer(gzBomb, QStringLiteral(".gz"), QStringLiteral("bomb"), budget);
                 }),
                 QStringLiteral("viewer_archive_too_large"));
        const qint64 grown = peakRss() - before;
        // The allowance of 4 * 16 MiB = 64 MiB leaves room for buffers and allocator slack while
        // still catching a full 256 MiB unpack.
        QVERIFY2(grown < 4 * kBudget, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(grown)));

        // The budget runs across entries: two halves pass, a third does not.
        ArchiveBudget shared(kBudget);
        // Each entry holds 16777216 / 2 - 4096 = 8384512 bytes. Two extractions total 16769024,
        // still under 16777216, while a third brings the count to 25153536.
        const auto listing = memory_archive::listForViewer(
            test::makeZip({{QStringLiteral("a"), QByteArray(kBudget / 2 - 4096, 'a')},
                           {QStringLiteral("b"), QByteArray(kBudget / 2 - 4096, 'b')}}),
            QStringLiteral(".zip"), {}, shared);
        memory_archive::extractListed(listing, 0, shared);
        memory_archive::extractListed(listing, 1, shared);
        QCOMPARE(errorKey([&] { memory_archive::extractListed(listing, 0, shared); }),
                 QStringLiteral("viewer_archive_too_large"));
    }

    void spreadsheetStopsAtTheRowLimit()
    {
        QList<QStringList> rows;
        for (int r = 1; r <= 150; ++r)
            rows.append(r == 3 ? QStringList{QString(), QString()}
                               : QStringList{QStringLiteral("r%1").arg(r), r == 1 ? QStringLiteral("a & b") : QString()});
        const SpreadsheetTable table = XlsxReader::readFirstSheet(test::makeXlsx(rows));
        QCOMPARE(table.columnCount, 2);
        QCOMPARE(table.rows.size(), 99);  // rows 1-100, the empty row 3 dropped
        QCOMPARE(table.rows.first(), (QStringList{QStringLiteral("r1"), QStringLiteral("a & b")}));
        // With row 3 gone, the third kept row is r4, whose empty second cell is still present as
        // an empty string.
        QCOMPARE(table.rows.at(2), (QStringList{QStringLiteral("r4"), QString()}));
        QCOMPARE(table.rows.last().first(), QStringLiteral("r100"));
    }

    void spreadsheetCellKinds()
    {
        // Cells are placed by their r reference, not by document order: C2 comes before A2, yet
        // 3.25 lands in column A. Absent rows 1 and 3 do not appear as empty rows. A t="b" value
        // of 1 becomes TRUE, and for t="str" the cached <v> is shown rather than the formula. Row
        // 101 is left out by its number, although only two rows come before it, and the widest
        // reference, D, gives four columns.
        const QByteArray sheet =
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
            "<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>inline</t></is></c><c r=\"A2\"><v>3.25</v></c></row>"
            "<row r=\"4\"><c r=\"B4\" t=\"b\"><v>1</v></c><c r=\"D4\" t=\"str\"><f>A1</f><v>formula</v></c></row>"
            "<row r=\"101\"><c r=\"A101\"><v>past the limit</v></c></row>"
            // Never reached: reading stopped at the limit.
            "<row r=\"102\"><c broken";
        const QByteArray workbook =
            "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
        // The Target starts with a slash and is expected to resolve from the package root to
        // xl/worksheets/s.xml.
        const QByteArray rels = "<Relationships><Relationship Id=\"rId1\" Target=\"/xl/worksheets/s.xml\"/></Relationships>";
        const SpreadsheetTable table = XlsxReader::readFirstSheet(
            test::makeZip({{QStringLiteral("xl/workbook.xml"), workbook},
                           {QStringLiteral("xl/_rels/workbook.xml.rels"), rels},
                           {QStringLiteral("xl/worksheets/s.xml"), sheet}}));
        QCOMPARE(table.columnCount, 4);
        QCOMPARE(table.rows.size(), 2);
        QCOMPARE(table.rows.at(0), (QStringList{QStringLiteral("3.25"), QString(), QStringLiteral("inline"), QString()}));
        QCOMPARE(table.rows.at(1), (QStringList{QString(), QStringLiteral("TRUE"), QString(), QStringLiteral("formula")}));
    }

    // A non-zip fails as an unreadable archive, while a valid zip without the workbook parts fails
    // as an unreadable document, which keeps container errors apart from content errors.
    void unreadableWorkbooks()
    {
        QCOMPARE(errorKey([] { XlsxReader::readFirstSheet("not a zip"); }), QStringLiteral("viewer_archive_unreadable"));
        QCOMPARE(errorKey([] { XlsxReader::readFirstSheet(test::makeZip({{QStringLiteral("a.txt"), "x"}})); }),
                 QStringLiteral("viewer_document_unreadable"));
    }
};

QTEST_GUILESS_MAIN(TstViewerArchive)
#include "tst_viewer_archive.moc"
