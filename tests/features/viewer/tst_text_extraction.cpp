/*
 * Checks the viewer's plain-text extraction: the Windows-1251 byte decoder, the RTF stripper and
 * its viewer threshold, joining of XML text runs, DOCX, ODT and PPTX packages, and the fallback
 * scanners for legacy binary .doc and .ppt files. Each slot calls the text_extraction functions
 * directly on bytes built in memory, with zip-based packages made by the shared fixture helpers,
 * and compares the result against an exact expected string. Failure cases compare against
 * localized messages fetched through L::get, so the expected text follows whatever those keys
 * resolve to.
 */
#include "core/text/Localization.h"
#include "features/viewer/TextExtraction.h"

#include "support/ArchiveFixtures.h"

#include <QtTest>

using namespace quillora;
namespace tx = quillora::text_extraction;

namespace {

// Writes each UTF-16 code unit as two bytes, low byte first; for example U+042D becomes 0x2D then
// 0x04. No byte-order mark or terminator is added, so the caller decides what surrounds the run.
QByteArray utf16le(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

} // namespace

class TstTextExtraction : public QObject {
    Q_OBJECT

private slots:
    // Samples plain ASCII, both ends of the Cyrillic block and single mapped points; 0x98 is
    // expected to come back as the same code point U+0098, not as a printable character.
    void windows1251()
    {
        QCOMPARE(tx::decodeWindows1251(0x41), QChar(u'A'));
        QCOMPARE(tx::decodeWindows1251(0xC0), QChar(u'\u0410'));
        QCOMPARE(tx::decodeWindows1251(0xFF), QChar(u'\u044F'));
        QCOMPARE(tx::decodeWindows1251(0xA8), QChar(u'\u0401'));
        QCOMPARE(tx::decodeWindows1251(0x98), QChar(u'\u0098'));
        QCOMPARE(tx::decodeWindows1251(0x88), QChar(u'\u20AC'));
        QCOMPARE(tx::decodeWindows1251(0xB9), QChar(u'\u2116'));
    }

    void rtf_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("text");
        // With no \ansicpg the hex escapes are read as Windows-1251; the next row shows
        // \ansicpg1252 turning the same two bytes into Latin letters.
        QTest::newRow("no code page is 1251") << QByteArray(R"({\rtf1\ansi \'c0\'e1 text})") << QStringLiteral("Аб text");
        QTest::newRow("code page 1252") << QByteArray(R"({\rtf1\ansi\ansicpg1252 \'c0\'e1 text})") << QStringLiteral("Àá text");
        // A negative value is taken as a 16-bit unit: -3913 + 65536 = 61623, which is U+F0B7. The
        // ? after it stays in the text instead of being skipped as a fallback character.
        QTest::newRow("negative unicode keeps its fallback")
            << QByteArray(R"({\rtf1 \u-3913?})") << QStringLiteral("\uF0B7?");
        QTest::newRow("unicode then a hex escape") << QByteArray(R"({\rtf1\ansicpg1252 \u233\'e9 x})") << QStringLiteral("éé x");
        QTest::newRow("unicode then a control word") << QByteArray(R"({\rtf1 \u1071\par next})") << QStringLiteral("Я next");
        // Code points of 0 and above 0xFFFF produce no letter; only the separating blanks remain.
        QTest::newRow("unicode out of range") << QByteArray(R"({\rtf1 a\u0 b\u70000 c})") << QStringLiteral("a b c");
        // \pard is matched as its own word and yields nothing, so only the later \par produces the
        // blank.
        QTest::newRow("pard is not a paragraph mark") << QByteArray(R"({\pard Hello\par World})") << QStringLiteral("Hello World");
        // Words that begin like \tab, such as \tabs and \linebetcol, are read to their full length
        // and yield nothing; only the exact \tab gives a blank.
        QTest::newRow("longer control words stay whole")
            << QByteArray(R"({x\linebetcol y\tabs z\tab w})") << QStringLiteral("xyz w");
        // Numeric parameters, including a negative one, are consumed with their word, along with
        // the space that ends it.
        QTest::newRow("control words with numbers") << QByteArray(R"({\fs24\li-360 Body})") << QStringLiteral("Body");
    }
    void rtf()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, text);
        QCOMPARE(tx::rtfPlainText(rtf), text);
    }

    // Nine characters of text fall back to the localized no-text message while ten are shown, so
    // the cut-off lies between 9 and 10; wordProcessorText with ".rtf" returns the same text.
    void rtfViewerThreshold()
    {
        QCOMPARE(tx::rtfViewerText(R"({\rtf1 123456789})"), L::get(QStringLiteral("viewer_rtf_without_text")));
        QCOMPARE(tx::rtfViewerText(R"({\rtf1 1234567890})"), QStringLiteral("1234567890"));
        QCOMPARE(tx::wordProcessorText(R"({\rtf1 1234567890})", QStringLiteral(".rtf")), QStringLiteral("1234567890"));
    }

    // Only elements named exactly w:t contribute. w:tab, w:tbl, w:tblPr and the empty <w:t/> add
    // nothing, and entities are decoded once, so &amp;lt; stays as the literal &lt;. The expected
    // string shows single blanks between runs and no extra blank from the whitespace-only run. The
    // second call checks that a:tailEnd and a:tab are not taken for a:t.
    void xmlRunsMatchOnlyTextRuns()
    {
        const QString xml = QStringLiteral(
            "<w:p><w:r><w:t>A &amp;lt; B</w:t></w:r><w:r><w:tab/><w:t xml:space=\"preserve\"> C </w:t></w:r>"
            "<w:t/><w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>cell &quot;1&quot;</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
            "<w:t xml:space=\"preserve\">   </w:t><w:t>&apos;end&apos;</w:t></w:p>");
        QCOMPARE(tx::xmlTextRuns(xml, QStringLiteral("w:t")), QStringLiteral("A &lt; B C cell \"1\" 'end'"));
        QCOMPARE(tx::xmlTextRuns(QStringLiteral("<a:tailEnd/><a:t>x</a:t><a:tab/>"), QStringLiteral("a:t")),
                 QStringLiteral("x"));
    }

    void docxWithATable()
    {
        const QByteArray docx = test::makeDocx(QStringLiteral(
            "<w:p><w:r><w:t>Intro</w:t></w:r></w:p>"
            "<w:tbl><w:tblPr><w:tblW w:w=\"0\"/></w:tblPr><w:tblGrid><w:gridCol/></w:tblGrid>"
            "<w:tr><w:tc><w:tcPr/><w:p><w:r><w:t>cell 1</w:t></w:r></w:p></w:tc>"
            "<w:tc><w:p><w:r><w:t>cell 2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
            "<w:p><w:r><w:t>Out</w:t></w:r><w:r><w:tab/><w:t>ro</w:t></w:r></w:p>"));
        // Each paragraph, including those inside table cells, ends up on its own line, and a w:tab
        // inside a run becomes a tab character; table properties and grid elements contribute
        // nothing.
        QCOMPARE(tx::docxText(docx), QStringLiteral("Intro\ncell 1\ncell 2\nOut\tro"));
        // ".dot" goes through the same converter.
        QCOMPARE(tx::wordProcessorText(docx, QStringLiteral(".dot")), QStringLiteral("Intro\ncell 1\ncell 2\nOut\tro"));
    }

    // Word-processor formats report failure as the localized not-available text, whereas
    // presentations return an empty string. An ODT zip whose content.xml holds no text still
    // counts as unavailable.
    void brokenPackages()
    {
        const QString unavailable = L::get(QStringLiteral("viewer_preview_not_available"));
        QCOMPARE(tx::wordProcessorText("not a zip", QStringLiteral(".odt")), unavailable);
        QCOMPARE(tx::wordProcessorText(test::makeZip({{QStringLiteral("content.xml"), "<x/>"}}), QStringLiteral(".odt")),
                 unavailable);
        QCOMPARE(tx::presentationText("not a zip", QStringLiteral(".pptx")), QString());
        // A slide that is not UTF-8 fails the whole presentation.
        QCOMPARE(tx::presentationText(test::makeZip({{QStringLiteral("ppt/slides/slide1.xml"), "<a:t>\xff</a:t>"}}),
                                      QStringLiteral(".pptx")),
                 QString());
        // ".key" input that is not a package also comes back empty.
        QCOMPARE(tx::presentationText("x", QStringLiteral(".key")), QString());
    }

    // The connector's line properties hold a:tailEnd, which must not be read as a text run. The
    // line-only second slide contributes nothing, and the expected string shows slides separated
    // by a blank line and ending in a newline.
    void presentationWithALineShape()
    {
        const QString line = QStringLiteral(
            "<p:cxnSp><p:spPr><a:ln w=\"12700\"><a:solidFill/><a:tailEnd type=\"triangle\"/></a:ln></p:spPr></p:cxnSp>");
        const QString title = QStringLiteral(
            "<p:sp><p:txBody><a:p><a:r><a:rPr lang=\"en\"/><a:t>Quarterly plan</a:t></a:r></a:p></p:txBody></p:sp>");
        const QByteArray pptx = test::makePptx({line + title, line, QStringLiteral("<a:t>Second</a:t>")});
        QCOMPARE(tx::presentationText(pptx, QStringLiteral(".pptx")), QStringLiteral("Quarterly plan\n\nSecond\n"));
    }

    // With eleven slides, name order and numeric order differ. The checks require slide10 and
    // slide11 before slide2, which is plain name order, and ".potx" is read like ".pptx".
    void slidesInNameOrder()
    {
        QStringList slides;
        for (int i = 1; i <= 11; ++i)
            slides << QStringLiteral("<a:t>S%1</a:t>").arg(i);
        const QString text = tx::presentationText(test::makePptx(slides), QStringLiteral(".potx"));
        QCOMPARE(text.split(QStringLiteral("\n\n")).first(), QStringLiteral("S1"));
        QVERIFY(text.indexOf(QStringLiteral("S10")) < text.indexOf(QStringLiteral("S2\n")));
        QVERIFY(text.indexOf(QStringLiteral("S11")) < text.indexOf(QStringLiteral("S2\n")));
    }

    void legacyDocuments()
    {
        const QString body = QStringLiteral("Это документ Word с текстом, сохранённым как UTF-16 внутри");
        // The 64 filler bytes and the 16 zero bytes bracket the UTF-16LE body. The two-character
        // run after the zeros is expected to be left out, so only the body comes back.
        const QByteArray doc = QByteArray(64, '\x01') + utf16le(body) + QByteArray(16, '\0') + utf16le(QStringLiteral("ab"));
        QCOMPARE(tx::utf16LeRuns(doc), body);
        QCOMPARE(tx::wordProcessorText(doc, QStringLiteral(".doc")), body);

        // Fewer than 4 bytes: the legacy binary text takes over.
        QCOMPARE(tx::utf16LeRuns("abc"), QString());
        // utf16LeRuns finds nothing in "abc", so ".doc" falls back to the legacy scanner, which
        // keeps the three printable letters.
        QCOMPARE(tx::wordProcessorText("abc", QStringLiteral(".doc")), QStringLiteral("abc"));

        // Windows-1251 runs of 3 or more characters.
        const QByteArray cp = QByteArray("ab\x01") + QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") + "\x02xyz\x98q\x05 w";
        // 0x98 breaks a run just as a control byte does, leaving "ab", "q" and " w" under three
        // characters. The two runs that remain are joined with one blank. ".ppt" goes through the
        // same scanner and gives the same result.
        QCOMPARE(tx::legacyBinaryText(cp), QStringLiteral("Привет xyz"));
        QCOMPARE(tx::presentationText(cp, QStringLiteral(".ppt")), QStringLiteral("Привет xyz"));

        // The preview keeps tabs and line breaks as blanks and needs more than 40 characters.
        const QByteArray preview = QByteArray("\x01\x02") + QByteArray(10, 'x') + "\t\n" + QByteArray(30, 'y') + "\x1f";
        // Leading and trailing control bytes are dropped and the tab-newline pair becomes one
        // blank, leaving 10 + 1 + 30 = 41 characters, one over the limit; 40 characters alone give
        // nothing.
        QCOMPARE(tx::binaryPreview(preview), QString(10, u'x') + u' ' + QString(30, u'y'));
        QCOMPARE(tx::binaryPreview(QByteArray(40, 'z')), QString());

        // Two control bytes give neither a UTF-16 run nor legacy text, so ".doc" ends with the
        // localized not-available message.
        QCOMPARE(tx::wordProcessorText("\x01\x02", QStringLiteral(".doc")),
                 L::get(QStringLiteral("viewer_preview_not_available")));
    }
};

QTEST_GUILESS_MAIN(TstTextExtraction)
#include "tst_text_extraction.moc"
