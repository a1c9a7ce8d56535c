/*
 * Table tests of classifyArguments, which turns command-line arguments into a StartupDecision. It
 * receives the arguments, a predicate for whether a path exists (here, anything under /exists/)
 * and a callback that reads standard input; each row gives the expected mode, pending file path,
 * text mode, window id and record text. The rows show that a text_viewer record yields a text
 * window with id 0, other records a viewer window that keeps any id, and that a record without a
 * string mode is only kept when an id or marker came before it. A second table checks that
 * "--received PATH" only records the path.
 */
#include "app/StartupArguments.h"

#include <QtTest>

using namespace quillora;

// Needed so WindowMode can serve as a QTest data column.
Q_DECLARE_METATYPE(quillora::WindowMode)

class TstStartupArguments : public QObject {
    Q_OBJECT
private slots:
    void classifier_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("stdinText");
        QTest::addColumn<WindowMode>("mode");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("textMode");
        QTest::addColumn<int>("windowId");
        QTest::addColumn<QByteArray>("record");

        // Minimal records: one without a mode and one in text_viewer mode.
        const QByteArray viewerRecord = R"({"data":[1,2],"fileName":"a","fileExtension":".txt"})";
        const QByteArray textRecord = R"({"mode":"text_viewer","data":[104,105],"fileName":"n","fileExtension":".txt"})";
        // No arguments: the main window with nothing to open.
        QTest::newRow("nothing") << QStringList{} << QByteArray() << WindowMode::Main << "" << "" << 0 << QByteArray();
        QTest::newRow("existing file") << QStringList{"/exists/report.simple"} << QByteArray() << WindowMode::Main
                                       << "/exists/report.simple" << "" << 0 << QByteArray();
        // A path that does not exist is not opened; it falls through to a viewer window with no
        // record.
        QTest::newRow("missing file") << QStringList{"/missing/report.simple"} << QByteArray() << WindowMode::ViewerWindow
                                      << "" << "" << 0 << QByteArray();
        QTest::newRow("text record alone") << QStringList{QString::fromUtf8(textRecord)} << QByteArray()
                                           << WindowMode::TextWindow << "" << "text_viewer" << 0 << textRecord;
        // Even after multi_window 3, a text record reports window id 0.
        QTest::newRow("multi_window text") << QStringList{"multi_window", "3", QString::fromUtf8(textRecord)} << QByteArray()
                                           << WindowMode::TextWindow << "" << "text_viewer" << 0 << textRecord;
        QTest::newRow("multi_window viewer") << QStringList{"multi_window", "7", QString::fromUtf8(viewerRecord)}
                                             << QByteArray() << WindowMode::ViewerWindow << "" << "" << 7 << viewerRecord;
        QTest::newRow("multi_window, two args") << QStringList{"multi_window", "5"} << QByteArray()
                                                << WindowMode::ViewerWindow << "" << "" << 5 << QByteArray();
        // An id that is not a number becomes 0, but the record is still kept.
        QTest::newRow("multi_window, bad id") << QStringList{"multi_window", "x", QString::fromUtf8(viewerRecord)}
                                              << QByteArray() << WindowMode::ViewerWindow << "" << "" << 0 << viewerRecord;
        // A bare id with no multi_window marker is accepted too.
        QTest::newRow("id then text") << QStringList{"9", QString::fromUtf8(viewerRecord)} << QByteArray()
                                      << WindowMode::ViewerWindow << "" << "" << 9 << viewerRecord;
        // Unlike the text record alone, a record with no mode and no id is dropped from
        // recordText.
        QTest::newRow("record alone, no mode") << QStringList{QString::fromUtf8(viewerRecord)} << QByteArray()
                                               << WindowMode::ViewerWindow << "" << "" << 0 << QByteArray();
        // A mode that is not a string yields a viewer window with no record.
        QTest::newRow("mode not a text") << QStringList{R"({"mode":1})"} << QByteArray() << WindowMode::ViewerWindow
                                         << "" << "" << 0 << QByteArray();
        QTest::newRow("other mode") << QStringList{"multi_window", "2", R"({"mode":"viewer"})"} << QByteArray()
                                    << WindowMode::ViewerWindow << "" << "" << 2 << QByteArray(R"({"mode":"viewer"})");
        // With --stdin the record comes from the callback; the rest follows the same rules as a
        // record on the command line, so text gives id 0 and a viewer record keeps 4.
        QTest::newRow("stdin text record") << QStringList{"multi_window", "4", "--stdin"} << textRecord
                                           << WindowMode::TextWindow << "" << "text_viewer" << 0 << textRecord;
        QTest::newRow("stdin viewer record") << QStringList{"multi_window", "4", "--stdin"} << viewerRecord
                                             << WindowMode::ViewerWindow << "" << "" << 4 << viewerRecord;
        // Unparsable stdin text is still passed on as the record, with the id kept.
        QTest::newRow("stdin garbage") << QStringList{"multi_window", "4", "--stdin"} << QByteArray("not json")
                                       << WindowMode::ViewerWindow << "" << "" << 4 << QByteArray("not json");
    }

    void classifier()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, stdinText);
        QFETCH(WindowMode, mode);
        QFETCH(QString, pending);
        QFETCH(QString, textMode);
        QFETCH(int, windowId);
        QFETCH(QByteArray, record);
        // Counts callback calls so the test can require that standard input is read at most once.
        int stdinReads = 0;
        const StartupDecision d = classifyArguments(
            args, [](const QString& p) { return p.startsWith(QLatin1String("/exists/")); },
            [&] {
                ++stdinReads;
                return stdinText;
            });
        QCOMPARE(d.mode, mode);
        QCOMPARE(d.pendingOpenFilePath, pending);
        QCOMPARE(d.textMode, textMode);
        QCOMPARE(d.windowId, windowId);
        QCOMPARE(d.recordText, record);
        QVERIFY(stdinReads <= 1);
    }

    // "--received PATH" announces a file that arrived; it never opens it.
    void receivedFile_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("received");
        QTest::newRow("with a path") << QStringList{"--received", "/exists/a.combined"} << "/exists/a.combined";
        QTest::newRow("without a path") << QStringList{"--received"} << "";
    }
    // In both rows the mode stays Main and pendingOpenFilePath stays empty; the path, if any,
    // lands only in receivedFilePath.
    void receivedFile()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, received);
        const StartupDecision d = classifyArguments(
            args, [](const QString& p) { return p.startsWith(QLatin1String("/exists/")); }, [] { return QByteArray(); });
        QCOMPARE(d.mode, WindowMode::Main);
        QCOMPARE(d.receivedFilePath, received);
        QVERIFY(d.pendingOpenFilePath.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstStartupArguments)
#include "tst_startup_arguments.moc"
