/*
 * Checks that a secondary window's record reaches a separately launched GUI process intact, and
 * that a viewer window built in this process can share its file. launchAndReport sets two test
 * variables, launches the binary named by QUILLORA_HOOKED_GUI through WindowLauncher with the
 * built record, waits, then reads the JSON report the child wrote; each launch test compares that
 * report with the record it sent. A byte search over both executables checks that only the hooked
 * one holds the hook's variable name. The last test builds a SecretViewerWindow from a
 * StartupDecision and the test app's context, then clicks its export button while a
 * test::DialogAnswers records the share.
 */
#include "app/SecondaryWindows.h"
#include "core/crypto/Primitives.h"
#include "core/platform/SecondaryWindowRecord.h"
#include "core/platform/WindowLauncher.h"
#include "core/text/Localization.h"
#include "features/viewer/ViewerWindowRecord.h"
#include "features/viewer/ui/DecryptedFileViewer.h"
#include "features/viewer/ui/SecretViewerWindow.h"

#include "support/Fakes.h"
#include "support/TestFiles.h"
#include "support/app/DialogAnswers.h"
#include "support/app/TestApp.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

class TstSecondaryWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // Starts the program with its test hooks on `record` and returns what
    // the child reported, its own arguments included.
    QJsonObject launchAndReport(const SecondaryWindowRecord& record)
    {
        // The report path is the same for every launch, so deleting it first means any report read
        // afterwards was written by this child and not left by an earlier test.
        const QString report = _dir.filePath(QStringLiteral("report.json"));
        QFile::remove(report);
        // Set in this process just before the launch and unset right after the wait, so the
        // variables apply to this one launch and never leak into later tests.
        qputenv("QUILLORA_TEST_RECORD_REPORT", QFile::encodeName(report));
        qputenv("QUILLORA_TEST_EXIT_AFTER_REPORT", "1");
        WindowLauncher launcher(qEnvironmentVariable("QUILLORA_HOOKED_GUI"));
        QProcess* process = launcher.launch(buildSecondaryWindowRecord(record));
        // A null process means the launch failed; the empty object then makes every field
        // comparison in the caller fail.
        if (!process)
            return {};
        // Waits at most 120000 ms and ignores the result; whether a report file exists afterwards
        // is what decides the outcome.
        process->waitForFinished(120000);
        qunsetenv("QUILLORA_TEST_RECORD_REPORT");
        qunsetenv("QUILLORA_TEST_EXIT_AFTER_REPORT");
        QFile f(report);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Unparsable or non-object JSON yields an empty object, which fails the caller's
        // comparisons the same way a missing file does.
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private slots:
    void bigRecordTravelsOnStandardInput()
    {
        // Fails at once with a clear check when the hooked binary is not configured, instead of
        // failing later through an empty report.
        QVERIFY(!qEnvironmentVariable("QUILLORA_HOOKED_GUI").isEmpty());
        SecondaryWindowRecord record;
        test::SeededRandom random(7);
        // 5 * 1024 * 1024 = 5,242,880 seeded bytes, so the byte count and SHA-256 comparisons
        // prove the whole large payload arrived unchanged.
        record.data = random.bytes(5 * 1024 * 1024);
        record.fileName = QStringLiteral("secret-report-name");
        record.fileExtension = QStringLiteral(".pdf");

        const QJsonObject report = launchAndReport(record);
        QCOMPARE(report.value(QStringLiteral("mode")).toString(), QStringLiteral("viewer"));
        // The record's mode is left unset, so "viewer" checks what the child makes of an unset
        // mode; id 1 matches the id in the arguments compared at the end.
        QCOMPARE(report.value(QStringLiteral("windowId")).toInt(), 1);
        QCOMPARE(report.value(QStringLiteral("bytes")).toInteger(), qint64(record.data.size()));
        QCOMPARE(report.value(QStringLiteral("sha256")).toString(),
                 QString::fromLatin1(crypto::sha256(record.data).toHex()));
        QCOMPARE(report.value(QStringLiteral("fileName")).toString(), record.fileName);

        // The command line carries the marker, never the content or its name.
        const QStringList args = report.value(QStringLiteral("arguments")).toVariant().toStringList();
        // mid(1) drops argument zero, the program path, so the comparison holds wherever the
        // binary lives.
        QCOMPARE(args.mid(1), (QStringList{QStringLiteral("multi_window"), QStringLiteral("1"), QStringLiteral("--stdin")}));
    }

    // A five-byte text record: "hello" has 5 bytes, and an explicit text_viewer mode must come
    // back unchanged.
    void textWindowRecord()
    {
        SecondaryWindowRecord record;
        record.mode = QStringLiteral("text_viewer");
        record.data = "hello";
        record.fileName = QStringLiteral("note");
        record.fileExtension = QStringLiteral(".txt");
        const QJsonObject report = launchAndReport(record);
        QCOMPARE(report.value(QStringLiteral("mode")).toString(), QStringLiteral("text_viewer"));
        QCOMPARE(report.value(QStringLiteral("bytes")).toInt(), 5);
    }

    // The hooks live in the test program only.
    void programUsersRunHasNoTestHooks()
    {
        const QByteArray shipped = test::readFile(qEnvironmentVariable("QUILLORA_GUI"));
        const QByteArray hooked = test::readFile(qEnvironmentVariable("QUILLORA_HOOKED_GUI"));
        // An empty read would let the final "does not contain" check pass trivially, so the
        // shipped binary must actually have been read.
        QVERIFY(!shipped.isEmpty());
        QVERIFY(hooked.contains("QUILLORA_TEST_RECORD_REPORT"));
        QVERIFY(!shipped.contains("QUILLORA_TEST_"));
    }

    // The viewer window as its process builds it, from the application's
    // services: an export-allowed file, Share in the export dialog, and the
    // share dialog comes up for the file.
    void viewerWindowSharesAnExportAllowedFile()
    {
        test::TestApp app(_dir.filePath(QStringLiteral("share")));
        StartupDecision decision;
        decision.mode = WindowMode::ViewerWindow;
        decision.windowId = 4;
        // Built exactly as the viewer process would receive it; the test depends on this file
        // being export-allowed, which allowExport confirms below.
        decision.recordText =
            buildViewerWindowRecord(DecryptedFileData::make("payload", ".bin", QStringLiteral("report"), false, true));

        QPointer<SecretViewerWindow> window = createViewerWindow(decision, app.context);
        // The spy is attached before show so that a contentReady emitted while showing is not
        // missed.
        QSignalSpy ready(window.data(), &SecretViewerWindow::contentReady);
        window->show();
        QVERIFY(ready.wait(10000));
        DecryptedFileViewer* viewer = window->viewer();
        QVERIFY(viewer);
        QVERIFY(viewer->allowExport());
        // Polled, because the view can still switch after contentReady has fired.
        QTRY_COMPARE(viewer->currentView(), DecryptedFileViewer::View::Universal);

        // Created before the click so it is already in place when dialogs open; it is keyed to the
        // localized viewer_share text.
        test::DialogAnswers dialogs(L::get(QStringLiteral("viewer_share")));
        viewer->findChild<QPushButton*>(QStringLiteral("viewerExportButton"))->click();
        // Sharing runs asynchronously, hence a 30000 ms polling wait rather than a direct check.
        QTRY_VERIFY_WITH_TIMEOUT(dialogs.shares == 1, 30000);
        QTRY_VERIFY(!viewer->busy());
        // The share subject must be the file name given in the record, and no other message box
        // may have appeared.
        QCOMPARE(dialogs.shareSubject, QStringLiteral("report"));
        QCOMPARE(dialogs.otherBoxes, QStringList());
        // Deleted explicitly while the test app is still alive, since app is destroyed only when
        // the function returns.
        delete window;
    }
};

// QTEST_MAIN is used rather than the GUI-less variant because this test shows widgets.
QTEST_MAIN(TstSecondaryWindow)
#include "tst_secondary_window.moc"
