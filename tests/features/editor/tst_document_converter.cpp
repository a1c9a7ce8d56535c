/*
 * Drives DocumentConverter's static calls against small files written into a temporary directory.
 * converts sends each row's bytes through convertToText and compares the resulting text. refuses
 * expects a LocalizedError whose key matches the row, and for unsupported formats also whose ext
 * parameter matches. The last two tests check saveAsText: an office document gets a .txt file
 * beside it and is left as it was, while plain text is rewritten in place.
 */
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/editor/DocumentConverter.h"
#include "support/ArchiveFixtures.h"
#include "support/TestFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

// Every fixture goes into _dir, which QTemporaryDir deletes together with the test object, so rows
// may reuse names without cleanup.
class TstDocumentConverter : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

    // qFatal ends the whole run when a fixture cannot be written, because nothing checked after
    // that point would be meaningful.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = _dir.filePath(name);
        if (!test::writeFile(path, bytes))
            qFatal("fixture");
        return path;
    }

private slots:
    void converts_data();
    void converts();
    void refuses_data();
    void refuses();
    void officeTextGoesBesideTheDocument();
    void plainTextIsSavedInPlace();
};

void TstDocumentConverter::converts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("docx in capitals") << "report.DOCX"
                                      << test::makeDocx(QStringLiteral("<w:p><w:r><w:t>Hello</w:t></w:r></w:p>"))
                                      << "Hello";
    // Only printable characters survive. The leading control bytes, CR, LF, 0x7f and 0x85 are
    // dropped, while the byte 0xe9 comes out as é, as the expected text shows.
    QTest::newRow("doc keeps printable bytes") << "old.doc" << QByteArray("\x01\x02" "Ab\r\nc\x7f\x85\xe9") << "Abc\u00e9";
    // The explicit length 6 keeps the leading zero byte, which would otherwise end the literal. A
    // file with nothing printable yields the localized no-text message instead of an error.
    QTest::newRow("doc of control bytes") << "blank.doc" << QByteArray("\x00\x01\x1f\x7f\x9f\x09", 6)
                                          << L::get(QStringLiteral("doc_converter_doc_no_text"));
    // Under code page 1252 the \'e9 escape becomes é, and \par turns into the single space between
    // "lait" and "ok".
    QTest::newRow("rtf text") << "a.rtf" << QByteArray(R"({\rtf1\ansi\ansicpg1252 Caf\'e9 au lait\par ok})")
                              << "Caf\u00e9 au lait ok";
    QTest::newRow("rtf of formatting only") << "f.rtf" << QByteArray(R"({\rtf1\ansi\ansicpg1252\b\i\par\tab})")
                                            << L::get(QStringLiteral("doc_converter_rtf_no_text"));
    // The UTF-8 byte-order mark at the start is not part of the returned text.
    QTest::newRow("utf-8 text") << "notes.md" << QByteArray("\xef\xbb\xbf# \xd0\x9f\xd1\x80\xd0\xb8") << "# \u041f\u0440\u0438";
    // An empty .txt file converts to an empty string rather than failing.
    QTest::newRow("empty text") << "e.txt" << QByteArray() << "";
}

void TstDocumentConverter::converts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The row's file name decides how the bytes are read, as the unknown-suffix rows in
    // refuses_data show.
    QCOMPARE(DocumentConverter::convertToText(file(name, bytes)), text);
}

void TstDocumentConverter::refuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("key");
    QTest::newRow("unknown extension") << "photo.png" << QByteArray("\x89PNG") << "svc_feat_doc_converter_unsupported_format";
    // With no suffix at all, the ext parameter is an empty string rather than a lone dot.
    QTest::newRow("no extension") << "README" << QByteArray("text") << "svc_feat_doc_converter_unsupported_format";
    // 0xc3 opens a two-byte sequence, but 0x28 is not a continuation byte, so the file is not
    // valid UTF-8.
    QTest::newRow("malformed utf-8") << "bad.txt" << QByteArray("ok \xc3\x28 no") << "svc_feat_doc_converter_not_utf8";
    // The bytes start with a ZIP signature but hold no archive, so the DOCX reader fails rather
    // than the format check.
    QTest::newRow("damaged docx") << "broken.docx" << QByteArray("PK\x03\x04 nothing") << "svc_feat_doc_converter_docx_failed";
}

void TstDocumentConverter::refuses()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, key);
    try {
        DocumentConverter::convertToText(file(name, bytes));
        // This line is reached only when convertToText returns normally.
        QFAIL("no error");
    } catch (const LocalizedError& e) {
        QCOMPARE(e.key(), key);
        if (key == QLatin1String("svc_feat_doc_converter_unsupported_format")) {
            const QString suffix = QFileInfo(name).suffix();
            // For photo.png the expected parameter is ext=".png"; for README it is ext with an
            // empty QString.
            QCOMPARE(e.params(), (L10nParams{{QStringLiteral("ext"), suffix.isEmpty() ? QString() : u'.' + suffix}}));
        }
    }
}

void TstDocumentConverter::officeTextGoesBesideTheDocument()
{
    const QByteArray docx = test::makeDocx(QStringLiteral("<w:p><w:r><w:t>Old</w:t></w:r></w:p>"));
    const QString original = file(QStringLiteral("Report.DOCX"), docx);
    QVERIFY(DocumentConverter::isOfficeDocument(original));
    // The suffix is in capitals, yet the text file beside it still gets a lowercase .txt name.
    const QString written = DocumentConverter::saveAsText(original, QStringLiteral("New text"));
    QCOMPARE(written, _dir.filePath(QStringLiteral("Report.txt")));
    QCOMPARE(test::readFile(written), QByteArray("New text"));
    // Comparing the full DOCX bytes shows the original was not rewritten.
    QCOMPARE(test::readFile(original), docx);
}

void TstDocumentConverter::plainTextIsSavedInPlace()
{
    const QString path = file(QStringLiteral("n.txt"), "old");
    // For a .txt path, saveAsText returns the same path it was given.
    QCOMPARE(DocumentConverter::saveAsText(path, QStringLiteral("\u043d\u043e\u0432\u044b\u0439")), path);
    QCOMPARE(test::readFile(path), QByteArray("\xd0\xbd\xd0\xbe\xd0\xb2\xd1\x8b\xd0\xb9"));
    // Reading the file back yields the same text, so saving and converting round-trip for UTF-8.
    QCOMPARE(DocumentConverter::convertToText(path), QStringLiteral("\u043d\u043e\u0432\u044b\u0439"));
}

QTEST_GUILESS_MAIN(TstDocumentConverter)
#include "tst_document_converter.moc"
