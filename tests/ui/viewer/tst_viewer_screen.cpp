/*
 * Tests DecryptedFileViewer and SecretViewerWindow. It checks which view each file kind opens in,
 * falling back to the universal view for broken or unsupported data, and the staged loading of
 * long text. It also covers PDF paging, the spreadsheet row cap, nested archive entries and the
 * inheritance of export permission, export and share through the prompts, secure marking, and the
 * standalone viewer window. The helpers build PNG and PDF bytes in memory. services() connects an
 * optional PromptLog to the dialog callbacks, open() sizes and shows a viewer, and settled() waits
 * until it leaves the Loading view. The window tests use a FixedClock to put the end time in the
 * future or the past, and the last test runs the real program as a child process.
 */
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/crypto/Primitives.h"
#include "core/platform/Clock.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/WindowLauncher.h"
#include "core/text/Localization.h"
#include "features/viewer/ViewerWindowRecord.h"
#include "features/viewer/ui/DecryptedFileViewer.h"
#include "features/viewer/ui/SecretViewerWindow.h"
#include "ui/AppThemes.h"

#include "support/ArchiveFixtures.h"
#include "support/Fakes.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

using namespace quillora;
using View = DecryptedFileViewer::View;

namespace {

// A solid-colour RGB image encoded as PNG into a byte array through QBuffer.
QByteArray pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Builds a PDF with the given number of pages, each labelled "Page n". pdfBytes(3) gives the three
// pages that pdfPagesAndNavigation pages through.
QByteArray pdfBytes(int pages)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        for (int i = 1; i <= pages; ++i) {
            // The writer already holds page 1, so newPage is called only from page 2 on.
            if (i > 1)
                writer.newPage();
            painter.drawText(QPointF(200, 400), QStringLiteral("Page %1").arg(i));
        }
    }
    return out;
}

// Reads text from a plain or a rich text editor. Any other widget yields an empty string, which
// the callers treat as "no text to check".
QString viewText(QWidget* view)
{
    if (auto* plain = qobject_cast<QPlainTextEdit*>(view))
        return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(view))
        return rich->toPlainText();
    return {};
}

// The record of what a child viewer window reported, one JSON object a line.
QList<QJsonObject> readReport(const QString& path)
{
    QList<QJsonObject> out;
    // Blank lines are skipped, including the one after the final newline.
    for (const QByteArray& line : test::readFile(path).split('\n'))
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

// A clock frozen at a given time in microseconds, so the window's end-time check sees a chosen
// moment.
class FixedClock final : public Clock {
public:
    explicit FixedClock(qint64 micros) : _micros(micros) {}
    qint64 nowMicros() const override { return _micros; }

private:
    qint64 _micros;
};

} // namespace

class TstViewerScreen : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // A fixed seed, so generated names repeat from run to run.
    test::SeededRandom _random{5};

    // Records what the viewer's dialogs were asked to show.
    struct PromptLog {
        QStringList informed;
        // Returned by every chooser call. Tests change it between exports to walk through Save,
        // Share and Cancel.
        ViewerExportChoice answer = ViewerExportChoice::Save;
        // Counts chooser calls, including cancelled ones.
        int chooserCalls = 0;
        QString sharedPath;
    };

    // Exports go into the scratch folder; `log` (when given) answers and
    // records the dialogs.
    ViewerServices services(PromptLog* log = nullptr)
    {
        ViewerPrompts prompts;
        if (log) {
            prompts.chooseExport = [log](QWidget*, const QString&, const QString&) {
                ++log->chooserCalls;
                return log->answer;
            };
            prompts.inform = [log](QWidget*, const QString&, const QString& message) { log->informed << message; };
            prompts.share = [log](QWidget*, const QString& path, const QString&) { log->sharedPath = path; };
        }
        KnownFolders folders;
        folders.downloads = _dir.filePath(QStringLiteral("Downloads"));
        folders.tempRoot = _dir.filePath(QStringLiteral("tmp"));
        // The empty braces leave the player factory and media timings at their defaults.
        return {folders, _random, prompts, {}, {}};
    }

    // Every viewer is shown at 900×700. allowExport is passed through unchanged.
    std::unique_ptr<DecryptedFileViewer> open(DecryptedFileData file, bool allowExport, PromptLog* log = nullptr)
    {
        auto viewer = std::make_unique<DecryptedFileViewer>(std::move(file), allowExport, services(log));
        viewer->resize(900, 700);
        viewer->show();
        return viewer;
    }

    // Returns false if the viewer is still loading after 60 s, so QVERIFY(settled(...)) fails
    // instead of hanging.
    static bool settled(DecryptedFileViewer* viewer)
    {
        return QTest::qWaitFor([viewer] { return viewer->currentView() != View::Loading; }, 60000);
    }

private slots:
    void eachKindOpensInItsView_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("view");
        QTest::addColumn<QString>("text");
        // The invalid UTF-8 byte 0xFF must be shown as U+FFFD rather than cutting the text off.
        QTest::newRow("text") << ".md" << QByteArray("# Title\nbody \xff end") << int(View::Text)
                              << QStringLiteral("# Title\nbody \uFFFD end");
        QTest::newRow("image") << ".png" << pngBytes(64, 48) << int(View::Image) << QString();
        QTest::newRow("svg") << ".svg"
                             << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                                           "<rect width=\"10\" height=\"10\"/></svg>")
                             << int(View::Svg) << QString();
        QTest::newRow("pdf") << ".pdf" << pdfBytes(3) << int(View::Pdf) << QString();
        // Table cell text follows the paragraph on its own line: "Before\nCell".
        QTest::newRow("docx with a table")
            << ".docx"
            << test::makeDocx(QStringLiteral("<w:p><w:r><w:t>Before</w:t></w:r></w:p><w:tbl><w:tblPr/><w:tr><w:tc>"
                                             "<w:p><w:r><w:t>Cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"))
            << int(View::Document) << QStringLiteral("Before\nCell");
        // Under code page 1252, \'e9 decodes to é. The \par break adds a space here, not a
        // newline.
        QTest::newRow("rtf") << ".rtf" << QByteArray(R"({\rtf1\ansi\ansicpg1252 Caf\'e9 au lait\par ok})")
                             << int(View::Document) << QStringLiteral("Café au lait ok");
        // The connector line adds no text, and the slide's text ends with a newline.
        QTest::newRow("pptx with a line")
            << ".pptx"
            << test::makePptx({QStringLiteral("<p:cxnSp><a:ln><a:tailEnd type=\"arrow\"/></a:ln></p:cxnSp>"
                                              "<p:sp><a:t>Agenda</a:t></p:sp>")})
            << int(View::Document) << QStringLiteral("Agenda\n");
        QTest::newRow("zip") << ".zip" << test::makeZip({{QStringLiteral("a.txt"), "alpha"}}) << int(View::Archive)
                             << QString();
        // Rows from here on expect the universal view: unreadable media, an unknown extension,
        // corrupt image, PDF or SVG data, a .rar, a binary workbook, and a presentation without
        // text.
        QTest::newRow("video no player can read") << ".mp4" << QByteArray("....") << int(View::Universal) << QString();
        QTest::newRow("unknown") << ".bin" << QByteArray("\x01\x02") << int(View::Universal) << QString();
        QTest::newRow("broken image") << ".jpg" << QByteArray("not a jpeg") << int(View::Universal) << QString();
        QTest::newRow("broken pdf") << ".pdf" << QByteArray("%PDF-1.4 garbage") << int(View::Universal) << QString();
        QTest::newRow("broken svg") << ".svg" << QByteArray("<svg") << int(View::Universal) << QString();
        QTest::newRow("rar is not listed") << ".rar" << QByteArray("Rar!") << int(View::Universal) << QString();
        QTest::newRow("binary workbook") << ".xls" << QByteArray("\xd0\xcf\x11\xe0") << int(View::Universal) << QString();
        QTest::newRow("empty presentation") << ".pptx" << test::makePptx({QStringLiteral("<p:sp/>")})
                                            << int(View::Universal) << QString();
    }
    void eachKindOpensInItsView()
    {
        QFETCH(QString, extension);
        QFETCH(QByteArray, bytes);
        QFETCH(int, view);
        QFETCH(QString, text);
        auto viewer = open(DecryptedFileData::make(bytes, extension, QStringLiteral("sample")), true);
        QVERIFY(settled(viewer.get()));
        QCOMPARE(int(viewer->currentView()), view);
        // Text is compared only for rows that give an expected string.
        if (!text.isEmpty())
            QCOMPARE(viewText(viewer->currentViewWidget()), text);
    }

    void longTextShowsItsBeginningFirst()
    {
        QByteArray text;
        // Appends numbered lines until the data reaches 700 KiB, so the viewer may show the first
        // part before all of it is loaded.
        for (int i = 0; text.size() < 700 * 1024; ++i)
            text += "line " + QByteArray::number(i) + "\n";
        auto viewer = open(DecryptedFileData::make(text, ".log", QStringLiteral("big")), true);
        QVERIFY(settled(viewer.get()));
        QCOMPARE(viewer->currentView(), View::Text);
        // If loading is still under way, what is shown must be a prefix of the file.
        if (!viewer->textComplete())
            QVERIFY(text.startsWith(viewText(viewer->currentViewWidget()).toUtf8()));
        QTRY_VERIFY_WITH_TIMEOUT(viewer->textComplete(), 60000);
        QCOMPARE(viewText(viewer->currentViewWidget()).toUtf8(), text);
    }

    void pdfPagesAndNavigation()
    {
        auto viewer = open(DecryptedFileData::make(pdfBytes(3), ".pdf", QStringLiteral("doc")), true);
        QVERIFY(settled(viewer.get()));
        QCOMPARE(viewer->currentView(), View::Pdf);
        auto* label = viewer->findChild<QLabel*>(QStringLiteral("viewerPdfPage"));
        auto* up = viewer->findChild<QToolButton*>(QStringLiteral("viewerPdfUp"));
        auto* down = viewer->findChild<QToolButton*>(QStringLiteral("viewerPdfDown"));
        // QTRY because the page label may update only after rendering.
        QTRY_COMPARE(label->text(), QStringLiteral("1 / 3"));
        // On page 1 only "down" is enabled, and on page 3 only "up" is enabled.
        QVERIFY(!up->isEnabled());
        QVERIFY(down->isEnabled());
        QCOMPARE(down->toolTip(), L::get(QStringLiteral("next")));
        down->click();
        QTRY_COMPARE(label->text(), QStringLiteral("2 / 3"));
        QVERIFY(up->isEnabled());
        down->click();
        QTRY_COMPARE(label->text(), QStringLiteral("3 / 3"));
        QVERIFY(!down->isEnabled());
    }

    void spreadsheetStopsAtTheRowLimit()
    {
        QList<QStringList> rows;
        // Writes 140 rows, against a display cap of 100.
        for (int r = 1; r <= 140; ++r)
            rows.append({QStringLiteral("row %1").arg(r), QStringLiteral("v")});
        auto viewer = open(DecryptedFileData::make(test::makeXlsx(rows), ".xlsx", QStringLiteral("sheet")), true);
        QVERIFY(settled(viewer.get()));
        QCOMPARE(viewer->currentView(), View::Table);
        auto* table = qobject_cast<QTableView*>(viewer->currentViewWidget());
        QVERIFY(table);
        const QAbstractItemModel* model = table->model();
        QCOMPARE(model->rowCount(), 100);
        QCOMPARE(model->columnCount(), 2);
        // Index 99 holds "row 100", so the first sheet row is data, not a header. The empty header
        // at column 0 confirms this.
        QCOMPARE(model->index(99, 0).data().toString(), QStringLiteral("row 100"));
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString());
        // The rows past the limit are announced, not silently dropped.
        auto* note = viewer->findChild<QLabel*>(QStringLiteral("viewerTableCapped"));
        QVERIFY(note);
        QCOMPARE(note->text(), L::get(QStringLiteral("viewer_table_capped")));
    }

    // Renders a capped sheet for a look by eye; only with
    // QUILLORA_SCREENSHOT_DIR set.
    void cappedSheetScreenshots()
    {
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        QDir().mkpath(out);
        LanguageNotifier::instance().initialize();
        auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
        QList<QStringList> rows;
        for (int r = 1; r <= 140; ++r)
            rows.append({QStringLiteral("row %1").arg(r), QStringLiteral("value %1").arg(r * 7), QStringLiteral("x")});
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            LanguageNotifier::instance().setLanguage(language);
            for (const bool dark : {false, true}) {
                AppThemes::apply(app, dark);
                for (const QSize size : {QSize(1000, 750), QSize(600, 750)}) {
                    auto viewer = open(DecryptedFileData::make(test::makeXlsx(rows), ".xlsx", QStringLiteral("sheet")), true);
                    viewer->resize(size);
                    QVERIFY(settled(viewer.get()));
                    // Processes pending events so the resize and layout take effect before the
                    // grab.
                    QCoreApplication::processEvents();
                    QVERIFY(viewer->grab().save(QStringLiteral("%1/table_%2_%3_%4.png")
                                                    .arg(out, language, dark ? "dark" : "light")
                                                    .arg(size.width())));
                }
            }
        }
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        AppThemes::apply(app, false);
    }

    void archiveEntriesOpenNestedWithTheViewersPermission()
    {
        // A folder entry, a text file with an upper-case extension, and a 3000-byte blob. 3000 /
        // 1024 ≈ 2.93, so the blob's size shows as "2.9 KB".
        const QByteArray zip = test::makeZip({{QStringLiteral("dir/"), {}},
                                              {QStringLiteral("dir/Notes.TXT"), "inside"},
                                              {QStringLiteral("blob"), QByteArray(3000, 'x')}});
        // Export is refused on the outer viewer, and the nested viewer must refuse it too.
        auto viewer = open(DecryptedFileData::make(zip, ".zip", QStringLiteral("bundle")), false);
        QVERIFY(settled(viewer.get()));
        auto* list = qobject_cast<QListWidget*>(viewer->currentViewWidget());
        QVERIFY(list);
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("dir/"));
        QVERIFY(list->item(2)->text().endsWith(QStringLiteral("2.9 KB")));
        viewer->openArchiveEntry(0);  // a folder opens nothing
        QVERIFY(!viewer->nestedViewer());
        viewer->openArchiveEntry(1);
        QTRY_VERIFY(viewer->nestedViewer());
        DecryptedFileViewer* nested = viewer->nestedViewer();
        // "dir/Notes.TXT" is split into the name "Notes" and the lower-cased extension ".txt".
        QCOMPARE(nested->fileData().fileName, QStringLiteral("Notes"));
        QCOMPARE(nested->fileData().fileExtension, QStringLiteral(".txt"));
        QVERIFY(!nested->allowExport());
        QVERIFY(settled(nested));
        QCOMPARE(viewText(nested->currentViewWidget()), QStringLiteral("inside"));
        // The nested viewer's back button closes it and returns to the archive list.
        nested->findChild<QToolButton*>(QStringLiteral("viewerBack"))->click();
        QTRY_VERIFY(!viewer->nestedViewer());

        // A ".gz" that holds no TAR is one entry named after the file.
        auto gz = open(DecryptedFileData::make(test::gzipBytes("plain words"), ".gz", QStringLiteral("words")), true);
        QVERIFY(settled(gz.get()));
        auto* single = qobject_cast<QListWidget*>(gz->currentViewWidget());
        QVERIFY(single);
        QCOMPARE(single->count(), 1);
        gz->openArchiveEntry(0);
        QTRY_VERIFY(gz->nestedViewer());
        QCOMPARE(gz->nestedViewer()->fileData().data, QByteArray("plain words"));
        QCOMPARE(gz->nestedViewer()->fileData().fileName, QStringLiteral("words"));
        // Here the outer viewer allows export, and the nested one inherits that.
        QVERIFY(gz->nestedViewer()->allowExport());
    }

    void universalViewOffersExportOnlyWhenAllowed()
    {
        // The same file is opened twice, differing only in allowExport.
        const auto file = DecryptedFileData::make("\x00\x01", ".bin", QStringLiteral("blob"));
        auto allowed = open(file, true);
        QVERIFY(settled(allowed.get()));
        QVERIFY(allowed->findChild<QPushButton*>(QStringLiteral("viewerExportButton")));
        QVERIFY(!allowed->findChild<QLabel*>(QStringLiteral("viewerExportBlocked")));
        QVERIFY(allowed->findChild<QToolButton*>(QStringLiteral("viewerShare")));
        // The name label joins name and extension: "blob" + ".bin".
        QCOMPARE(allowed->findChild<QLabel*>(QStringLiteral("viewerUniversalName"))->text(), QStringLiteral("blob.bin"));

        auto refused = open(file, false);
        QVERIFY(settled(refused.get()));
        QVERIFY(!refused->findChild<QPushButton*>(QStringLiteral("viewerExportButton")));
        QVERIFY(refused->findChild<QLabel*>(QStringLiteral("viewerExportBlocked")));
        QVERIFY(!refused->findChild<QToolButton*>(QStringLiteral("viewerShare")));
    }

    void secureFilesAreMarked()
    {
        // Both the name and the content contain markup. The title must show the name literally as
        // plain text, and the .html content must appear as its source text.
        auto viewer = open(DecryptedFileData::make("<b>not bold</b>", ".html", QStringLiteral("<i>name</i>"), true), true);
        QVERIFY(settled(viewer.get()));
        QVERIFY(viewer->findChild<QLabel*>(QStringLiteral("viewerSecureBanner")));
        QVERIFY(viewer->findChild<QLabel*>(QStringLiteral("viewerSecureIcon")));
        QVERIFY(!viewer->findChild<QToolButton*>(QStringLiteral("viewerShare")));
        auto* title = viewer->findChild<QLabel*>(QStringLiteral("viewerTitle"));
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->text(), QStringLiteral("<i>name</i>"));
        QCOMPARE(viewText(viewer->currentViewWidget()), QStringLiteral("<b>not bold</b>"));
    }

    void exportSavesAndNamesCollisions()
    {
        // Clears Downloads so the collision numbering starts from report.pdf.
        QDir(_dir.filePath(QStringLiteral("Downloads"))).removeRecursively();
        PromptLog log;
        auto viewer = open(DecryptedFileData::make("%PDF-", ".pdf", QStringLiteral("report")), true, &log);
        QVERIFY(settled(viewer.get()));
        // Share also goes through the chooser. With the answer Save, it stores report.pdf and
        // informs the user.
        viewer->findChild<QToolButton*>(QStringLiteral("viewerShare"))->click();
        QTRY_COMPARE(log.informed.size(), 1);
        QCOMPARE(log.informed.last(),
                 L::fmt(QStringLiteral("viewer_file_saved_as"), {{QStringLiteral("0"), QStringLiteral("report.pdf")}}));
        QTRY_VERIFY(!viewer->busy());
        viewer->startExport();
        QTRY_COMPARE(log.informed.size(), 2);
        // The second save collides with report.pdf, so it is stored as report_1.pdf.
        QCOMPARE(QFileInfo(viewer->lastSavedPath()).fileName(), QStringLiteral("report_1.pdf"));
        QCOMPARE(test::readFile(viewer->lastSavedPath()), QByteArray("%PDF-"));
        QCOMPARE(log.chooserCalls, 2);

        // Share hands over the private copy; cancel leaves nothing behind.
        log.answer = ViewerExportChoice::Share;
        QTRY_VERIFY(!viewer->busy());
        viewer->startExport();
        QTRY_VERIFY(!log.sharedPath.isEmpty());
        // The shared copy lives under the temp folder, not in Downloads.
        QVERIFY(log.sharedPath.startsWith(_dir.filePath(QStringLiteral("tmp"))));
        QCOMPARE(test::readFile(log.sharedPath), QByteArray("%PDF-"));
        log.answer = ViewerExportChoice::Cancel;
        QTRY_VERIFY(!viewer->busy());
        viewer->startExport();
        // Cancel still counts as a chooser call: two saves, one share and one cancel make four.
        QTRY_COMPARE(log.chooserCalls, 4);
        const QString shared = log.sharedPath;
        viewer.reset();
        QVERIFY(!QFile::exists(shared));  // copies go with the viewer
        // Only the two saved files remain in Downloads, since the share and cancel created nothing
        // there.
        QCOMPARE(QDir(_dir.filePath(QStringLiteral("Downloads"))).entryList(QDir::Files).size(), 2);
    }

    void exportRefusedInTheRoutineToo()
    {
        QDir(_dir.filePath(QStringLiteral("Downloads"))).removeRecursively();
        PromptLog log;
        // Export is refused, so startExport only informs the user. The chooser is never called,
        // and Downloads is never created.
        auto viewer = open(DecryptedFileData::make("secret", ".txt", QStringLiteral("notes"), false, false), false, &log);
        QVERIFY(settled(viewer.get()));
        viewer->startExport();
        QCOMPARE(log.informed, QStringList{L::get(QStringLiteral("viewer_export_blocked"))});
        QCOMPARE(log.chooserCalls, 0);
        QVERIFY(!QDir(_dir.filePath(QStringLiteral("Downloads"))).exists());
    }

    void windowWithAnUnreadableRecord()
    {
        FixedClock clock(0);
        // An unparsable record still emits contentReady. The window reports failed() and keeps its
        // fixed default size.
        auto* window = new SecretViewerWindow(3, "{not json", clock, services());
        QPointer<SecretViewerWindow> guard(window);
        QSignalSpy ready(window, &SecretViewerWindow::contentReady);
        window->show();
        QVERIFY(ready.wait(10000));
        QVERIFY(window->failed());
        QCOMPARE(window->geometry().size(), QSize(SecretViewerWindow::kWidth, SecretViewerWindow::kHeight));
        window->findChild<QPushButton*>(QStringLiteral("viewerWindowClose"))->click();
        // The close button destroys the window, which the QPointer sees as null.
        QTRY_VERIFY(!guard);
    }

    void windowClosesAtItsEndTime()
    {
        // End at 2000000000000 ms since the epoch. The clock counts microseconds, so "before" is
        // end×1000 − 40,000,000 µs, 40 s early.
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(2000000000000LL, Qt::UTC);
        FixedClock before(end.toMSecsSinceEpoch() * 1000 - 40000 * 1000LL);
        const auto file = DecryptedFileData::make("hello", ".txt", QStringLiteral("n"));
        auto* open = new SecretViewerWindow(1, buildViewerWindowRecord(file, end), before, services());
        QSignalSpy ready(open, &SecretViewerWindow::contentReady);
        QVERIFY(ready.wait(10000));
        QVERIFY(open->viewer());
        QVERIFY(!open->closedByEndTime());  // 40 s ahead: still open
        QVERIFY(open->viewer()->fileData().secureDecryption);
        // Deleted directly, because this window was never shown.
        delete open;

        // One microsecond past the end time, so the shown window must report endTimeReached.
        FixedClock after(end.toMSecsSinceEpoch() * 1000 + 1);
        QPointer<SecretViewerWindow> closing(new SecretViewerWindow(2, buildViewerWindowRecord(file, end), after, services()));
        QSignalSpy reached(closing.data(), &SecretViewerWindow::endTimeReached);
        closing->show();
        QVERIFY(reached.wait(10000));
        // After reaching its end time, the window deletes itself.
        QTRY_VERIFY(!closing);
    }

    void windowFallsBackToTheRoute()
    {
        Navigator nav;
        // The route unpacks the shared file data and builds the viewer with the file's own
        // allowExport flag.
        nav.registerRoute(QString::fromLatin1(routes::kViewer), [this](Navigator&, const QVariant& data) -> QWidget* {
            auto file = data.value<std::shared_ptr<DecryptedFileData>>();
            const bool allowExport = file->allowExport;
            return new DecryptedFileViewer(std::move(file), allowExport, services());
        });
        // Points at a program that does not exist, so openViewerWindow returns false and the
        // viewer opens through the navigator route instead.
        WindowLauncher broken(_dir.filePath(QStringLiteral("no-such-program")));
        const auto file = DecryptedFileData::make("body", ".txt", QStringLiteral("n"), false, false);
        QVERIFY(!openViewerWindow(file, broken, &nav));
        QCOMPARE(nav.currentRoute(), QString::fromLatin1(routes::kViewer));
        auto* viewer = qobject_cast<DecryptedFileViewer*>(nav.currentScreen());
        QVERIFY(viewer);
        QCOMPARE(viewer->fileData().data, QByteArray("body"));
        // The file was made with export off, and the route's viewer keeps that setting.
        QVERIFY(!viewer->allowExport());
    }

    // The real program: a 5 MB record on standard input, an end time in the
    // past. It shows the record, then closes by itself.
    void windowProcessShowsItsRecordAndCloses()
    {
        // The test needs the path of the GUI program from the environment, and fails when it is
        // unset.
        const QString gui = qEnvironmentVariable("QUILLORA_HOOKED_GUI");
        QVERIFY(!gui.isEmpty());
        const QString report = _dir.filePath(QStringLiteral("viewer-report.jsonl"));
        QFile::remove(report);
        // The child writes its JSON-lines report to this path. The record report variable is
        // cleared for the child.
        qputenv("QUILLORA_TEST_VIEWER_REPORT", QFile::encodeName(report));
        qunsetenv("QUILLORA_TEST_RECORD_REPORT");

        QByteArray text;
        // Repeats the line until the text reaches 5 MiB (5×1024×1024 bytes).
        while (text.size() < 5 * 1024 * 1024)
            text += "a line of the secret log that only the viewer may show\n";
        const auto file = DecryptedFileData::make(text, ".log", QStringLiteral("server-secret-name"), false, false);
        WindowLauncher launcher(gui);
        // An end time 60 s in the past makes the window close on its own after showing the record.
        QProcess* process = launcher.launch(buildViewerWindowRecord(file, QDateTime::currentDateTimeUtc().addSecs(-60)));
        QVERIFY(process);
        QVERIFY(process->waitForFinished(120000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
        qunsetenv("QUILLORA_TEST_VIEWER_REPORT");

        const QList<QJsonObject> events = readReport(report);
        // Exactly three events in order: shown, endTime, quit.
        QCOMPARE(events.size(), 3);
        const QJsonObject shown = events.at(0);
        // The command line carries the marker, never the content or its name.
        const QStringList args = shown.value(QStringLiteral("arguments")).toVariant().toStringList();
        // After the program path, the command line holds only the mode marker, the window index
        // and --stdin. The record itself goes through standard input.
        QCOMPARE(args.mid(1), (QStringList{QStringLiteral("multi_window"), QStringLiteral("1"), QStringLiteral("--stdin")}));
        QCOMPARE(shown.value(QStringLiteral("event")).toString(), QStringLiteral("shown"));
        QCOMPARE(shown.value(QStringLiteral("failed")).toBool(), false);
        QCOMPARE(shown.value(QStringLiteral("kind")).toInt(), int(ViewerContentKind::Text));
        QCOMPARE(shown.value(QStringLiteral("bytes")).toInteger(), qint64(text.size()));
        // The byte count and SHA-256 both match, so the whole record reached the child unchanged.
        QCOMPARE(shown.value(QStringLiteral("sha256")).toString(), QString::fromLatin1(crypto::sha256(text).toHex()));
        QCOMPARE(shown.value(QStringLiteral("allowExport")).toBool(), false);
        QCOMPARE(shown.value(QStringLiteral("secure")).toBool(), true);
        // The file's name reaches the window title, though it was not on the command line.
        QVERIFY(shown.value(QStringLiteral("title")).toString().contains(QStringLiteral("server-secret-name")));
        QCOMPARE(events.at(1).value(QStringLiteral("event")).toString(), QStringLiteral("endTime"));
        QCOMPARE(events.at(2).value(QStringLiteral("event")).toString(), QStringLiteral("quit"));
    }
};

QTEST_MAIN(TstViewerScreen)
#include "tst_viewer_screen.moc"
