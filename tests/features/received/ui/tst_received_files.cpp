/*
 * Tests how received encrypted files are handled: size and date text, the method dispatcher of
 * BeaconIntentHandler, the received-file and file-info dialogs, the coordinator fed through the
 * single-instance socket, the notification handler, the downloads watcher, and desktop
 * notifications over a private D-Bus. Fixtures are written into one temporary directory that all
 * tests share. Localization is set to English once, so literal expectations and keys looked up
 * through lt agree. beaconFile builds containers that start with a beacon block, and
 * FakeNotificationServer answers the notification calls that the program sends over the bus
 * started by the last test.
 */
#include "support/Fakes.h"
#include "support/TestFiles.h"

#include "app/SingleInstance.h"
#include "core/beacon/EncryptedFileBeacon.h"
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "features/home/IncomingFiles.h"
#include "features/received/DesktopNotifier.h"
#include "features/received/DownloadsWatcher.h"
#include "features/received/ReceivedFiles.h"
#include "features/received/ui/BeaconNotificationHandler.h"
#include "features/received/ui/ReceivedFileDialogs.h"
#include "features/received/ui/ReceivedFilesCoordinator.h"

#include <QDBusConnection>
#include <QPushButton>

#include <algorithm>
#include <QDBusMessage>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace quillora;

namespace {

// Looks the key up through L::get, so expectations follow the language that initTestCase fixes to
// English.
QString lt(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// The beacon block of a combined container about Report.pdf, then `body`.
QByteArray beaconFile(const QByteArray& body = QByteArray(200, 'c'), bool geo = true)
{
    // A clock from the support fakes supplies both the clock and the local ISO time stored in the
    // beacon.
    test::FakeClock clock;
    // The geo flag passes straight into the beacon; dialogs built from a file made with the
    // default true show the received_chip_geo chip.
    const codec::Json beacon = EncryptedFileBeacon::createBeacon(clock, clock.isoNowLocal(), QStringLiteral("military"),
                                                                 geo, false, false, QStringLiteral("Report.pdf"));
    // The beacon block comes first and the body follows it. The dispatcher rows cut this to its
    // first 99 bytes to get a file that is ignored.
    return EncryptedFileBeacon::beaconBlock(beacon) + body;
}

// The notification server of a desktop, as far as the program uses it.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Keeps the bus it is registered on, so that invoke sends its signals from the same
    // connection.
    explicit FakeNotificationServer(QDBusConnection bus) : _bus(std::move(bus)) {}
    // The arguments of the latest Notify call, which the tests compare against what the
    // coordinator should have sent.
    QStringList lastActions;
    QString lastSummary;
    QString lastBody;
    // Set by Notify to 41, and passed back through invoke to address that notification.
    uint lastId = 0;

    // Emits ActionInvoked on the notifier's path and interface, as a click on action `action` of
    // notification `id` would. The program decides from the id whether the notification is its
    // own.
    void invoke(uint id, const QString& action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(DesktopNotifier::kPath),
                                                         QString::fromLatin1(DesktopNotifier::kInterface),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        _bus.send(signal);
    }

public slots:
    // The parameters follow the freedesktop Notify method: application name, replaced id, icon,
    // summary, body, actions, hints and timeout. Only summary, body and actions are recorded, and
    // the fixed id 41 is returned.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        lastSummary = summary;
        lastBody = body;
        lastActions = actions;
        emit notified();
        return lastId = 41;
    }
    // Advertises action and body support, so a caller that checks capabilities may offer the
    // details and decrypt buttons.
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

signals:
    // Emitted after each Notify, so a test can wait for the notification to arrive on the bus.
    void notified();

private:
    QDBusConnection _bus;
};

} // namespace

// Each private slot is one test. The temporary directory and the preferences live as long as the
// object, so files written by one test stay for the later ones.
class TstReceivedFiles : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Backs localization only; nothing is saved outside the process.
    InMemoryPreferences _prefs;

    // Writes a fixture into the shared directory and returns its path. If writing fails, qFatal
    // stops the whole run, because every later step would depend on the missing file.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = _dir.filePath(name);
        if (!test::writeFile(path, bytes))
            qFatal("fixture");
        return path;
    }

private slots:
    // Runs once before all tests. It fixes the language to English so that texts such as "0 B" and
    // the lt lookups match.
    void initTestCase()
    {
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    // The rows mark the unit boundaries. 1023 stays in bytes, 1024 becomes 1.0 KB, and 1536/1024
    // gives 1.5 KB. One byte below a GiB is 1073741823/1048576 ≈ 1023.99999, which stays in MB but
    // rounds to 1024.0 MB at one decimal.
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("just below a KiB") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("one KiB") << qint64(1024) << QStringLiteral("1.0 KB");
        QTest::newRow("one and a half KiB") << qint64(1536) << QStringLiteral("1.5 KB");
        QTest::newRow("one MiB") << qint64(1024 * 1024) << QStringLiteral("1.0 MB");
        QTest::newRow("a byte below a GiB") << qint64(1024LL * 1024 * 1024 - 1) << QStringLiteral("1024.0 MB");
        QTest::newRow("one GiB") << qint64(1024LL * 1024 * 1024) << QStringLiteral("1.0 GB");
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(received::formatFileSize(bytes), expected);
    }

    // Times are read as local time and microseconds are dropped. The day is printed without a
    // leading zero while the month keeps one, so 05 March becomes "5.03.2024". An absent value
    // gives the "unknown" text and an unparsable one gives "invalid_date".
    void dateText_data()
    {
        QTest::addColumn<QString>("iso"); // "-": absent
        QTest::addColumn<QString>("expected");
        QTest::newRow("local with micros") << QStringLiteral("2024-03-05T07:08:09.123456") << QStringLiteral("5.03.2024 07:08");
        QTest::newRow("local plain") << QStringLiteral("2024-12-31T23:59:00") << QStringLiteral("31.12.2024 23:59");
        QTest::newRow("absent") << QStringLiteral("-") << lt("unknown");
        QTest::newRow("unreadable") << QStringLiteral("yesterday") << lt("invalid_date");
    }
    void dateText()
    {
        QFETCH(QString, iso);
        QFETCH(QString, expected);
        // Turns the "-" marker into std::nullopt and wraps any other value as a present string.
        QCOMPARE(received::formatDate(iso == QLatin1String("-") ? std::nullopt : std::optional<QString>(iso)), expected);
    }

    // An empty errorCode means the call succeeds. capsule says whether capsuleOpenRequested fires
    // at once, and announced is the source carried by beaconFound. Three fixtures are used: a full
    // beacon file, its first 99 bytes, and 400 bytes with no beacon.
    void dispatcher_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<bool>("capsule");    // opened at once
        QTest::addColumn<QString>("announced"); // the source of a beacon found; "-" none
        const QString beacon = write(QStringLiteral("in.bin"), beaconFile());
        const QString small = write(QStringLiteral("small.bin"), beaconFile().left(99));
        const QString plain = write(QStringLiteral("plain.bin"), QByteArray(400, 'p'));
        // Lets each brace list become a QVariantMap, so the row can be streamed into the arguments
        // column.
        const auto args = [](QVariantMap m) { return m; };
        const QString fp = QStringLiteral("filePath");
        // An explicit action is reported as the source; without one, handleEncryptedFile reports
        // "intent".
        QTest::newRow("handleEncryptedFile with action")
            << QStringLiteral("handleEncryptedFile") << args({{fp, beacon}, {QStringLiteral("action"), QStringLiteral("view")}})
            << QString() << false << QStringLiteral("view");
        QTest::newRow("handleEncryptedFile without action")
            << QStringLiteral("handleEncryptedFile") << args({{fp, beacon}}) << QString() << false << QStringLiteral("intent");
        QTest::newRow("fileReceived with source")
            << QStringLiteral("fileReceived") << args({{fp, beacon}, {QStringLiteral("source"), QStringLiteral("mail")}})
            << QString() << false << QStringLiteral("mail");
        QTest::newRow("capsuleReceived without source")
            << QStringLiteral("capsuleReceived") << args({{fp, beacon}}) << QString() << false << QStringLiteral("unknown");
        // The capsule path is never written and its extension is upper case. The handler opens it
        // from the name alone, case-insensitively, without reading the file or announcing a
        // beacon.
        QTest::newRow("fileReceived of a capsule, any case")
            << QStringLiteral("fileReceived") << args({{fp, _dir.filePath(QStringLiteral("gift.QZCAPS"))}}) << QString()
            << true << QStringLiteral("-");
        // With no beaconData, beaconDetected reads the file itself and reports "direct_detection"
        // as the source.
        QTest::newRow("beaconDetected without data examines")
            << QStringLiteral("beaconDetected") << args({{fp, beacon}}) << QString() << false
            << QStringLiteral("direct_detection");
        QTest::newRow("a 99-byte file is ignored")
            << QStringLiteral("fileReceived") << args({{fp, small}}) << QString() << false << QStringLiteral("-");
        QTest::newRow("a file without a beacon is ignored")
            << QStringLiteral("handleEncryptedFile") << args({{fp, plain}}) << QString() << false << QStringLiteral("-");
        // Succeeds without an error but gives nothing to examine, so nothing is announced.
        QTest::newRow("missing path") << QStringLiteral("fileReceived") << args({{QStringLiteral("source"), QStringLiteral("x")}})
                                      << QString() << false << QStringLiteral("-");
        // An unknown method fails with UNIMPLEMENTED, and the details name the method.
        QTest::newRow("unknown method") << QStringLiteral("deleteEverything") << args({{fp, beacon}})
                                        << QStringLiteral("UNIMPLEMENTED") << false << QStringLiteral("-");
    }
    void dispatcher()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(QString, errorCode);
        QFETCH(bool, capsule);
        QFETCH(QString, announced);
        BeaconIntentHandler handler;
        QSignalSpy capsules(&handler, &BeaconIntentHandler::capsuleOpenRequested);
        QSignalSpy found(&handler, &BeaconIntentHandler::beaconFound);
        QSignalSpy examined(&handler, &BeaconIntentHandler::examined);
        // Signals from the examination come after this call returns, so the spies are connected
        // before it.
        const ChannelReply reply = handler.handleMethodCall(method, arguments);
        QCOMPARE(reply.ok, errorCode.isEmpty());
        QCOMPARE(reply.errorCode, errorCode);
        if (!reply.ok)
            QVERIFY(reply.details.contains(method));
        // A capsule opens without waiting.
        QCOMPARE(capsules.size(), capsule ? 1 : 0);
        // Only successful, non-capsule calls that carry a file path start an examination. Those
        // rows wait up to 5 s for examined before beaconFound is counted; the other rows check at
        // once.
        const bool examines = reply.ok && !capsule && arguments.contains(QStringLiteral("filePath"));
        if (examines)
            QVERIFY(examined.wait(5000));
        QCOMPARE(found.size(), announced == QLatin1String("-") ? 0 : 1);
        if (!found.isEmpty()) {
            // Argument 2 of beaconFound is the source, and argument 1 is the parsed beacon, whose
            // signature field identifies it.
            QCOMPARE(found.at(0).at(2).toString(), announced);
            QCOMPARE(found.at(0).at(1).toMap().value(QStringLiteral("signature")).toString(),
                     QStringLiteral("QUILLORA_BEACON"));
        }
    }

    // When beaconData is supplied, beaconFound is emitted during the call, without reading the
    // file, which does not exist.
    void beaconDataIsShownAtOnceAsPlainText()
    {
        BeaconIntentHandler handler;
        QSignalSpy found(&handler, &BeaconIntentHandler::beaconFound);
        const QVariantMap beacon{{QStringLiteral("metadata"),
                                  QVariantMap{{QStringLiteral("original_filename"), QStringLiteral("<b>x</b>.pdf")},
                                              {QStringLiteral("encryption_type"), QStringLiteral("combined")},
                                              {QStringLiteral("has_visual_password"), true}}}};
        handler.handleMethodCall(QStringLiteral("beaconDetected"),
                                 {{QStringLiteral("filePath"), QStringLiteral("/nowhere/a.combined")},
                                  {QStringLiteral("beaconData"), beacon}});
        QCOMPARE(found.size(), 1);
        // The filename holds markup. The label must be plain text so that the tags appear
        // literally instead of being rendered.
        ReceivedFileDialog dialog(QStringLiteral("/nowhere/a.combined"), beacon);
        auto* name = dialog.findChild<QLabel*>(QStringLiteral("receivedFileName"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(name->text(), QStringLiteral("<b>x</b>.pdf"));
        // The metadata names no sender, so the localized "unknown_sender" text is shown.
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("receivedSender"))->text(), lt("unknown_sender"));
        // has_visual_password produces the images chip. The metadata has no geo entry, so no geo
        // chip appears.
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("received_chip_images")));
        QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("received_chip_geo")));
    }

    // A later start hands a received file over the instance socket; without a
    // notification server the window's own dialog announces it, and its
    // "details" lead to the information dialog, whose "decrypt" hands the
    // file to the home.
    void receivedThroughTheSocketIsAnnounced()
    {
        const QString path = write(QStringLiteral("report.combined"), beaconFile());
        // The listening instance uses a socket inside the temporary directory, so runs do not
        // share it.
        SingleInstance running(_dir.filePath(QStringLiteral("r.sock")));
        QVERIFY(running.listen());
        AppEvents events;
        QWidget window;
        window.show();
        // A connection referenced by an unused name is not connected, which makes the coordinator
        // fall back to the window's own dialog.
        ReceivedFilesCoordinator coordinator(events, QDBusConnection(QStringLiteral("no bus")));
        connect(&running, &SingleInstance::messageReceived, &coordinator,
                [&coordinator](const QString& method, const QVariant& argument) {
                    coordinator.handleMethodCall(method, argument.toMap());
                });
        QSignalSpy shown(&coordinator.notifications(), &BeaconNotificationHandler::dialogShown);
        SingleInstance second(running.socketPath());
        bool sent = false;
        // sendToRunning runs on its own thread while QTRY_VERIFY keeps the main thread's event
        // loop turning, so the listening side can accept the message even if the sender waits for
        // an answer.
        QThread* t = QThread::create([&] {
            sent = second.sendToRunning(QStringLiteral("fileReceived"),
                                        QVariantMap{{QStringLiteral("filePath"), path},
                                                    {QStringLiteral("source"), QStringLiteral("command_line")}});
        });
        t->start();
        QTRY_VERIFY(t->isFinished());
        // The thread has finished, so deleting it here is allowed.
        delete t;
        QVERIFY(sent);
        // Nothing is shown before the window is there; then it is.
        QCoreApplication::processEvents();
        QCOMPARE(shown.size(), 0);
        // Dialogs held back while there was no window are shown once the coordinator gets one;
        // argument 0 of dialogShown is the widget.
        coordinator.initialize(&window);
        QVERIFY(shown.wait(5000));
        auto* dialog = qobject_cast<ReceivedFileDialog*>(shown.at(0).at(0).value<QWidget*>());
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("receivedFileName"))->text(), QStringLiteral("Report.pdf"));
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("received_chip_geo")));

        // Details opens a second dialog, a FileInfoDialog for the same file.
        dialog->findChild<QPushButton*>(QStringLiteral("detailsButton"))->click();
        QTRY_COMPARE(shown.size(), 2);
        auto* info = qobject_cast<FileInfoDialog*>(shown.at(1).at(0).value<QWidget*>());
        QVERIFY(info);
        QCOMPARE(info->findChild<QLabel*>(QStringLiteral("infoFileName"))->text(), QStringLiteral("Report.pdf"));
        QSignalSpy opened(&events, &AppEvents::openFileRequested);
        // Decrypt emits openFileRequested with the file's path during the click, so no wait is
        // needed.
        info->findChild<QPushButton*>(QStringLiteral("decrypt_actionButton"))->click();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).toString(), path);
    }

    void fileInfoOfAVanishedFileIsAnError()
    {
        AppEvents events;
        BeaconDetectorService detector;
        QWidget window;
        // The handler is built without a notification bus and receives events straight from the
        // detector.
        BeaconNotificationHandler handler(detector, events, nullptr);
        handler.initialize(&window);
        QSignalSpy shown(&handler, &BeaconNotificationHandler::dialogShown);
        // A tap asking for info on a file that does not exist shows, synchronously, a dialog whose
        // object name is fileInfoError.
        detector.publish({{QStringLiteral("type"), QStringLiteral("notification_tapped")},
                          {QStringLiteral("file_path"), _dir.filePath(QStringLiteral("gone.combined"))},
                          {QStringLiteral("action"), QStringLiteral("view_info")}});
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).at(0).value<QWidget*>()->objectName(), QStringLiteral("fileInfoError"));
    }

    // Written in pieces, a file is looked at only once it stopped changing,
    // and announced once; a file without a beacon is not announced.
    void watcherAnnouncesOnceWhenSettled()
    {
        QTemporaryDir folder;
        // This file exists before the watcher starts, and the counts below show it is never
        // announced.
        const QString old = folder.filePath(QStringLiteral("old.combined"));
        QVERIFY(test::writeFile(old, beaconFile()));
        DownloadsWatcher watcher(folder.path());
        // Automatic checks are off, so checkPending runs only when the test calls it and each look
        // happens at a known point.
        watcher.setAutomaticChecks(false);
        QVERIFY(watcher.start());
        QSignalSpy noticed(&watcher, &DownloadsWatcher::changeNoticed);
        QSignalSpy announced(&watcher, &DownloadsWatcher::fileAnnounced);
        QSignalSpy examined(&watcher, &DownloadsWatcher::examined);

        const QString path = folder.filePath(QStringLiteral("incoming.combined"));
        const QByteArray whole = beaconFile(QByteArray(5000, 'z'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each piece is flushed so the folder change is seen while the file is still open and
        // incomplete.
        file.write(whole.left(120));
        file.flush();
        QVERIFY(noticed.wait(5000));
        watcher.checkPending(); // first look: only recorded
        noticed.clear();
        file.write(whole.mid(120, 2000));
        file.flush();
        QVERIFY(noticed.wait(5000));
        watcher.checkPending(); // it grew since the last look: recorded again
        QVERIFY(examined.isEmpty());
        QVERIFY(announced.isEmpty());
        noticed.clear();
        file.write(whole.mid(2120));
        file.close();
        QVERIFY(noticed.wait(5000));
        // Two looks in a row that see the same file let it through.
        for (int i = 0; i < 10 && announced.isEmpty(); ++i) {
            QCoreApplication::processEvents();
            watcher.checkPending();
        }
        QCOMPARE(announced.size(), 1);
        // The announced path is absolute, whatever form the folder path had.
        QCOMPARE(announced.at(0).at(0).toString(), QFileInfo(path).absoluteFilePath());
        QCOMPARE(examined.size(), 1);
        // The file is complete when it is examined, not a partly written piece.
        QCOMPARE(QFileInfo(path).size(), qint64(whole.size()));

        // A file without a beacon, and the first one untouched: no more announcements.
        noticed.clear();
        QVERIFY(test::writeFile(folder.filePath(QStringLiteral("notes.txt")), QByteArray(500, 'n')));
        QVERIFY(noticed.wait(5000));
        // Runs looks until nothing is pending, so notes.txt is examined before the counts are
        // checked.
        while (watcher.pendingCount() > 0)
            watcher.checkPending();
        QCOMPARE(announced.size(), 1);
        // Each examined emission carries the path and whether a beacon was found; notes.txt must
        // come with false.
        QVERIFY(std::any_of(examined.cbegin(), examined.cend(), [&](const QList<QVariant>& e) {
            return e.at(0).toString().endsWith(QLatin1String("notes.txt")) && !e.at(1).toBool();
        }));
    }

    void notificationOverAPrivateBus()
    {
        // Starts a private session bus, so the user's desktop bus is never touched. The test is
        // skipped when the daemon or its config is missing.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString config = QStringLiteral("/usr/share/dbus-1/session.conf");
        if (daemon.isEmpty() || !QFile::exists(config))
            QSKIP("dbus-daemon is not installed; the notification path is not checked here");
        QProcess bus;
        bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        // With --print-address=1 the daemon writes its address as the first line on standard
        // output.
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        {
            // Two named connections make the server and the program separate peers on the bus, as
            // they would be on a desktop.
            QDBusConnection serverBus = QDBusConnection::connectToBus(address, QStringLiteral("fake-server"));
            QDBusConnection appBus = QDBusConnection::connectToBus(address, QStringLiteral("program"));
            QVERIFY(serverBus.isConnected() && appBus.isConnected());
            FakeNotificationServer server(serverBus);
            // ExportAllSlots publishes Notify and GetCapabilities at the notifier's path.
            QVERIFY(serverBus.registerObject(QString::fromLatin1(DesktopNotifier::kPath), &server,
                                             QDBusConnection::ExportAllSlots));
            // Claims the well-known service name that the notifier calls.
            QVERIFY(serverBus.registerService(QString::fromLatin1(DesktopNotifier::kService)));

            const QString path = write(QStringLiteral("mailed.combined"), beaconFile());
            AppEvents events;
            QWidget window;
            ReceivedFilesCoordinator coordinator(events, appBus);
            coordinator.initialize(&window);
            QSignalSpy notified(&server, &FakeNotificationServer::notified);
            QSignalSpy shown(&coordinator.notifications(), &BeaconNotificationHandler::dialogShown);
            // Announcing the file sends a notification with details and decrypt actions. Its body
            // starts with the original filename.
            coordinator.handleMethodCall(QStringLiteral("handleEncryptedFile"), {{QStringLiteral("filePath"), path}});
            QVERIFY(notified.wait(10000));
            QVERIFY(server.lastActions.contains(QStringLiteral("details")));
            QVERIFY(server.lastActions.contains(QStringLiteral("decrypt")));
            QCOMPARE(server.lastSummary, lt("encrypted_file_received"));
            QVERIFY(server.lastBody.startsWith(QStringLiteral("Report.pdf")));

            // "decrypt" hands the file to the home, which opens its screen.
            QSignalSpy opened(&events, &AppEvents::openFileRequested);
            // Uses id 41 returned by Notify, so the program treats the action as one on its own
            // notification.
            server.invoke(server.lastId, QStringLiteral("decrypt"));
            QVERIFY(opened.wait(10000));
            QCOMPARE(opened.at(0).at(0).toString(), path);
            // The opened file is still classified as a combined container.
            QCOMPARE(incomingFileKind(path), IncomingFileKind::Combined);
            // An id we never sent is nobody's business.
            server.invoke(7, QStringLiteral("decrypt"));
            server.invoke(server.lastId, QStringLiteral("details"));
            QVERIFY(shown.wait(10000));
            QCOMPARE(opened.size(), 1);
            QVERIFY(qobject_cast<FileInfoDialog*>(shown.last().at(0).value<QWidget*>()));
        }
        // The connection objects were destroyed with the block, so the named connections can now
        // be closed before the daemon is stopped.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        bus.terminate();
        bus.waitForFinished(5000);
    }
};

// Builds the application for the widget-based tests and runs every private slot in declaration
// order.
QTEST_MAIN(TstReceivedFiles)
#include "tst_received_files.moc"
