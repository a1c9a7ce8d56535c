/*
 * Qt Test suite that drives the combined encryption and decryption screens the way a user would,
 * through a Navigator and the widgets' object names. Each test gets a fresh CombinedWorld and
 * Navigator from init(), which registers the program's routes plus test routes that build the same
 * screens on the world's services; cleanup() destroys the navigator and waits for the global
 * thread pool so no worker outlives its test. initTestCase() points map tiles and address search
 * at a loopback server that closes every connection. Tests queue answers for the platform file
 * picker and for ConditionsPanel's date-time asker, then check status texts, button states, alerts
 * and the headers of written containers.
 */
#include "../CombinedTestKit.h"

#include "app/Navigator.h"
#include "app/RootWindow.h"
#include "app/Routes.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "features/combined/ui/CombinedDecryptionScreen.h"
#include "features/combined/ui/CombinedEncryptionScreen.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "features/home/ui/MainHomeScreen.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "ui/ScreenParts.h"
#include "support/app/CombinedScreenDriver.h"
#include "support/app/TestApp.h"
#include "ui/AppShell.h"
#include "ui/AppThemes.h"
#include "ui/EncryptionModeSelector.h"
#include "ui/LocationPicker.h"
#include "ui/SlippyMapView.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QThreadPool>
#include <QtTest>

using namespace quillora;
using quillora::test::runEncryption;
using quillora::test::typeNewPassword;
using quillora::test::CombinedWorld;

namespace {

// Looks up a localized string by its Latin-1 key, so expected texts follow the current language,
// which initTestCase() sets to English.
QString txt(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// The newest open alert's text, closing it; empty when none is open.
QString takeAlert(QWidget* screen)
{
    // Every visible box named "alert" is closed, not only the one whose text is returned; the text
    // left is the last visible box in findChildren() order.
    QString text;
    for (QMessageBox* box : screen->findChildren<QMessageBox*>(QStringLiteral("alert"))) {
        if (!box->isVisible())
            continue;
        text = box->text();
        box->done(0);
    }
    // Lets the closing take effect before the caller checks the screen again.
    QCoreApplication::processEvents();
    return text;
}

} // namespace

// Test slots run in declaration order, each framed by init() and cleanup(); the members below
// outlive single tests only where noted.
class TstCombinedScreens : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Shared for the whole run; it holds preferences, the fake picker, the fake position source,
    // events and the app context.
    std::unique_ptr<test::TestApp> _app;
    // Rebuilt in init() for each test, giving each test its own files, output folder and clock.
    std::unique_ptr<CombinedWorld> _world;
    std::unique_ptr<Navigator> _nav;
    std::shared_ptr<DecryptedFileData> _viewed;
    // Loopback listener whose port becomes the map tile and geocoder base address.
    QTcpServer _nowhere;

    // Pushes a new screen on each call; the cast gives null if the route built something else.
    CombinedEncryptionScreen* encryptionScreen()
    {
        _nav->push(QStringLiteral("/test_encryption"));
        return qobject_cast<CombinedEncryptionScreen*>(_nav->currentScreen());
    }
    // The path travels as route data and the route reads it with toString(), so the default empty
    // string means no preselected file.
    CombinedDecryptionScreen* decryptionScreen(const QString& path = {})
    {
        _nav->push(QStringLiteral("/test_decryption"), path);
        return qobject_cast<CombinedDecryptionScreen*>(_nav->currentScreen());
    }
    QPushButton* button(QWidget* screen, const char* name)
    {
        return screen->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // The queue sits in a shared_ptr so the copied lambda keeps its state across calls; each ask
    // takes the first answer, and once the queue is empty every ask returns nullopt, which the
    // tests use as a cancelled dialog. The asker's arguments are ignored.
    void answerTimes(ConditionsPanel* panel, QList<std::optional<QDateTime>> answers)
    {
        auto queue = std::make_shared<QList<std::optional<QDateTime>>>(std::move(answers));
        panel->setDateTimeAsker([queue](const QString&, const QDateTime&, const QDate&, const QDate&) {
            return queue->isEmpty() ? std::nullopt : queue->takeFirst();
        });
    }
    // Both spies are attached before the click so a result signalled at once is still caught; if
    // both signals fired, the failure wins.
    std::optional<QString> runDecryption(CombinedDecryptionScreen* screen)
    {
        QSignalSpy done(screen, &CombinedDecryptionScreen::decrypted);
        QSignalSpy failed(screen, &CombinedDecryptionScreen::failed);
        button(screen, "decryptButton")->click();
        // Waits up to two minutes; qFatal ends the whole run rather than only this test.
        if (!QTest::qWaitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, 120000))
            qFatal("decryption did not finish");
        if (!failed.isEmpty())
            return failed.at(0).at(0).toString();
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        // Test mode sends QStandardPaths locations to test-specific folders, away from the user's
        // own.
        QStandardPaths::setTestModeEnabled(true);
        _app = std::make_unique<test::TestApp>(_dir.path());
        // Map tiles and address searches reach only a loopback server that
        // hangs up at once.
        QVERIFY(_nowhere.listen(QHostAddress::LocalHost));
        connect(&_nowhere, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one signal may stand for several.
            while (QTcpSocket* peer = _nowhere.nextPendingConnection()) {
                peer->close();
                peer->deleteLater();
            }
        });
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(_nowhere.serverPort());
        // The template keeps {z}, {x} and {y} placeholders for the map view to fill per tile.
        _app->preferences.setValue(QString::fromLatin1(MapSettings::kTileUrlKey), base + QStringLiteral("/{z}/{x}/{y}.png"));
        _app->preferences.setValue(QString::fromLatin1(MapSettings::kGeocoderUrlKey), base);
        // Localization reads the preferences, then the language is forced to English so txt() keys
        // match the screens.
        initializeLocalization(_app->preferences);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        _world = std::make_unique<CombinedWorld>();
        _viewed.reset();
        _nav = std::make_unique<Navigator>();
        // The program's own routes stay available for the home screen, the location picker and
        // Place-based opening.
        registerAppRoutes(*_nav, _app->context);
        // The same screens as the program's, on the test's fixed world.
        _nav->registerRoute(QStringLiteral("/test_encryption"), [this](Navigator& nav, const QVariant&) -> QWidget* {
            return new CombinedEncryptionScreen(nav, std::make_shared<CombinedEncryptionLogic>(_world->services()),
                                                *_app->platform.picker, _app->context.share());
        });
        _nav->registerRoute(QStringLiteral("/test_decryption"), [this](Navigator& nav, const QVariant& path) -> QWidget* {
            return new CombinedDecryptionScreen(nav, std::make_shared<CombinedDecryptionLogic>(_world->services()),
                                                *_app->platform.picker, path.toString());
        });
        // Replaces the real viewer with a label and keeps the route data, so a test sees what
        // would have been shown.
        _nav->registerRoute(QString::fromLatin1(routes::kViewer), [this](Navigator&, const QVariant& data) -> QWidget* {
            _viewed = data.value<std::shared_ptr<DecryptedFileData>>();
            return new QLabel(QStringLiteral("viewer"));
        });
        // A blank screen pushed first so every test screen sits above a plain bottom screen.
        _nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        _nav->push(QStringLiteral("/start"));
        _nav->resize(900, 900);
        _nav->show();
    }

    void cleanup()
    {
        // Destroying the navigator first tears down the screens; waiting for the pool then lets
        // any worker finish before the next test, and processEvents() delivers what those workers
        // queued.
        _nav.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    void homeCardsAndIncomingFilesReachTheScreens()
    {
        // A local route builds the real home screen with the app's themes so its cards can be
        // tapped.
        _nav->registerRoute(QStringLiteral("/home_test"), [this](Navigator& nav, const QVariant&) -> QWidget* {
            return new MainHomeScreen(nav, _app->themes);
        });
        _nav->push(QStringLiteral("/home_test"));
        auto* home = _nav->currentScreen();
        // Cards are found by "card_" plus their title key.
        const auto card = [home](const char* key) {
            return home->findChild<TaskCard*>(QStringLiteral("card_") + QString::fromLatin1(key));
        };
        QVERIFY(card("mode_policies_title")->isEnabled());
        QVERIFY(card("combined_decryption")->isEnabled());
        // Tapping the policies card must push the combined encryption screen.
        card("mode_policies_title")->tap();
        QVERIFY(qobject_cast<CombinedEncryptionScreen*>(_nav->currentScreen()));
        // The shortcut to the other screen.
        _nav->currentScreen()->findChild<QToolButton*>(QStringLiteral("openDecryption"))->click();
        QVERIFY(qobject_cast<CombinedDecryptionScreen*>(_nav->currentScreen()));

        // A handed-over file opens the program's own route with its path.
        const QString file = _world->source(QStringLiteral("x.combined"), "anything");
        // Place::CombinedDecryption resolves through the routes from registerAppRoutes(), not the
        // test route, and the file path must reach the screen as its selection.
        QVERIFY(_nav->open(Place::CombinedDecryption, file));
        auto* screen = qobject_cast<CombinedDecryptionScreen*>(_nav->currentScreen());
        QVERIFY(screen);
        QCOMPARE(screen->selectedPath(), file);
    }

    void droppedFileIsHandedToTheHome()
    {
        // Built on the running QApplication and the app context; drops go through openDropped()
        // without a real drag.
        RootWindow window(*qobject_cast<QApplication*>(QCoreApplication::instance()), _app->context);
        QSignalSpy handed(&_app->events, &AppEvents::filesDropped);
        const QString file = _world->source(QStringLiteral("d.combined"), "x");
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        // A local file is accepted, filesDropped fires once and the pending list holds that path.
        QVERIFY(window.openDropped(&mime));
        QCOMPARE(handed.size(), 1);
        QCOMPARE(_app->events.takePendingDroppedFiles(), QStringList{file});
        mime.setUrls({QUrl(QStringLiteral("https://example.test/a.combined"))});
        // A non-local URL is refused and, as the count of 2 below shows, emits nothing.
        QVERIFY(!window.openDropped(&mime));
        // The same file twice is one file.
        mime.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)});
        QVERIFY(window.openDropped(&mime));
        QCOMPARE(handed.size(), 2);
        QCOMPARE(_app->events.takePendingDroppedFiles(), QStringList{file});
    }

    void initialFileStatuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("status");
        // A null path and a blank one both mean nothing was given, so the screen shows its ready
        // text and selects nothing.
        QTest::newRow("none") << QString() << false << false << txt("ready_for_decryption");
        QTest::newRow("blank") << QStringLiteral("   ") << false << false << txt("ready_for_decryption");
        // A .combined name that does not exist on disk is not selected.
        QTest::newRow("gone") << QStringLiteral("gone.combined") << false << false << txt("file_not_selected");
        QTest::newRow("combined") << QStringLiteral("a.combined") << true << true
                                  << txt("file_selected") + QStringLiteral(": a.combined");
        // The extension check ignores case.
        QTest::newRow("upper case") << QStringLiteral("b.COMBINED") << true << true
                                    << txt("file_selected") + QStringLiteral(": b.COMBINED");
        // An existing file with another extension is refused as invalid.
        QTest::newRow("other") << QStringLiteral("notes.txt") << true << false << txt("invalid_file");
    }
    void initialFileStatuses()
    {
        QFETCH(QString, name);
        QFETCH(bool, create);
        QFETCH(bool, selected);
        QFETCH(QString, status);
        QString path = name;
        // Blank names stay as they are; otherwise the file is written with "x" as content, or only
        // a path inside the world folder is built without creating it.
        if (!name.trimmed().isEmpty())
            path = create ? _world->source(name, "x") : _world->dir.filePath(name);
        auto* screen = decryptionScreen(path);
        QCOMPARE(screen->statusText(), status);
        QCOMPARE(screen->selectedPath().isEmpty(), !selected);
        // The decrypt button is enabled exactly when a file is selected.
        QCOMPARE(button(screen, "decryptButton")->isEnabled(), selected);
    }

    void pickingFiles()
    {
        auto* enc = encryptionScreen();
        // With no file the encryption and clear buttons start disabled.
        QCOMPARE(enc->statusText(), txt("combined_ready"));
        QVERIFY(!button(enc, "encryptButton")->isEnabled());
        QVERIFY(!button(enc, "clearFileButton")->isEnabled());
        const QString path = _world->source(QStringLiteral("plan.pdf"), "pdf");
        // Picker answers are used in order: the path first, then nullopt as a cancelled dialog.
        _app->platform.picker->answers = {std::optional<QString>(path), std::optional<QString>()};
        enc->pickFile();
        QCOMPARE(enc->statusText(), txt("file_selected") + QStringLiteral(": plan.pdf"));
        QVERIFY(button(enc, "encryptButton")->isEnabled());
        // A cancelled pick clears the earlier selection instead of keeping it.
        enc->pickFile();  // cancelled
        QCOMPARE(enc->statusText(), txt("file_not_selected"));
        QVERIFY(enc->selectedPath().isEmpty());
        // The answer list is refilled because the earlier answers were used up.
        _app->platform.picker->answers = {std::optional<QString>(path)};
        enc->pickFile();
        button(enc, "clearFileButton")->click();
        QCOMPARE(enc->statusText(), txt("file_not_selected"));
        QVERIFY(!button(enc, "encryptButton")->isEnabled());

        auto* dec = decryptionScreen();
        _app->platform.picker->answers = {std::optional<QString>(_world->source(QStringLiteral("notes.txt"), "n"))};
        dec->pickFile();
        // On the decryption screen a picked non-.combined file raises an alert and leaves nothing
        // selected.
        QCOMPARE(takeAlert(dec), txt("select_combined_files"));
        QCOMPARE(dec->statusText(), txt("invalid_file"));
        QVERIFY(dec->selectedPath().isEmpty());
    }

    void imagesAreCappedAtFive()
    {
        auto* screen = encryptionScreen();
        ConditionsPanel* panel = screen->conditions();
        QStringList seven;
        for (int i = 1; i <= 7; ++i)
            seven << QStringLiteral("/img/%1.png").arg(i);
        // Four pick answers in order: seven paths, a cancel, an empty choice, and one new path.
        _app->platform.picker->multiAnswers = {seven, std::nullopt, QStringList{}, QStringList{"/img/a.png"}};
        panel->pickImages();
        // Seven paths are cut to the first five with an alert, and the button shows the count.
        QCOMPARE(takeAlert(screen), txt("max_5_images_visual_password"));
        QCOMPARE(panel->images(), seven.first(5));
        QCOMPARE(button(screen, "imagesButton")->text(), txt("images") + QStringLiteral(": 5"));
        panel->pickImages();  // cancelled
        panel->pickImages();  // nothing chosen
        // Neither a cancel nor an empty choice changes the kept images.
        QCOMPARE(panel->images(), seven.first(5));
        panel->pickImages();
        // A new pick replaces the list instead of appending to it, and one image raises no alert.
        QCOMPARE(panel->images(), QStringList{"/img/a.png"});
        QVERIFY(takeAlert(screen).isEmpty());
        button(screen, "imagesClear")->click();
        QVERIFY(panel->images().isEmpty());
        // After clearing, the button falls back to its unset caption.
        QCOMPARE(button(screen, "imagesButton")->text(), txt("select_images"));
    }

    void radiusSliderEndsAndReset()
    {
        auto* screen = encryptionScreen();
        ConditionsPanel* panel = screen->conditions();
        auto* slider = screen->findChild<QSlider*>(QStringLiteral("radiusSlider"));
        // The radius slider stays hidden until a target exists.
        QVERIFY(!slider->isVisible());
        panel->setTarget({55.7558, 37.6173});
        QVERIFY(slider->isVisible());
        // The button shows the target's coordinates with four decimals, as given here.
        QCOMPARE(button(screen, "locationButton")->text(), txt("gps_set") + QStringLiteral(": 55.7558, 37.6173"));
        // A new target starts with a 100 m radius.
        QCOMPARE(panel->radius(), 100);
        slider->setValue(slider->maximum());
        // The slider spans 10 to 1000 m; a Right key press from 10 gives 20, one step of 10.
        QCOMPARE(panel->radius(), 1000);
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("radiusLabel"))->text(),
                 txt("radius") + QStringLiteral(" (") + txt("meters") + QStringLiteral("): 1000"));
        slider->setValue(slider->minimum());
        QCOMPARE(panel->radius(), 10);
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(panel->radius(), 20);
        button(screen, "locationClear")->click();
        QVERIFY(!panel->target());
        panel->setTarget({1, 2});
        // Clearing the target and setting another resets the radius from 20 back to 100.
        QCOMPARE(panel->radius(), 100);
    }

    void timesAreComposedAndShown()
    {
        // The year is not padded to four digits while month, day, hour and minute are padded to
        // two.
        QCOMPARE(ConditionsPanel::formatLocal(QDateTime(QDate(987, 3, 5), QTime(9, 7), Qt::LocalTime)),
                 QStringLiteral("987-03-05 09:07"));
        // Seconds and milliseconds are dropped: 13:45:59.500 becomes 13:45.
        const QDateTime composed = ConditionsPanel::composeLocal(QDate(2027, 1, 2), QTime(13, 45, 59, 500));
        QCOMPARE(composed, QDateTime(QDate(2027, 1, 2), QTime(13, 45), Qt::LocalTime));

        auto* screen = encryptionScreen();
        ConditionsPanel* panel = screen->conditions();
        // The start answer carries seconds and the end answer is a cancel.
        answerTimes(panel, {QDateTime(QDate(2027, 1, 2), QTime(8, 5, 31), Qt::LocalTime), std::nullopt});
        panel->pickStart();
        // 08:05:31 from the asker is stored as 08:05.
        QCOMPARE(panel->start(), QDateTime(QDate(2027, 1, 2), QTime(8, 5), Qt::LocalTime));
        QCOMPARE(button(screen, "startButton")->text(), txt("start_time") + QStringLiteral(": 2027-01-02 08:05"));
        panel->pickEnd();  // cancelled
        QVERIFY(!panel->end());
        QCOMPARE(button(screen, "endButton")->text(), txt("set_end_time"));
        // The clear button is enabled with only a start set, and it clears both ends.
        QVERIFY(button(screen, "timeClear")->isEnabled());
        button(screen, "timeClear")->click();
        QVERIFY(!panel->start() && !panel->end());
    }

    void progressText()
    {
        // The fraction is rounded to a whole percent, 0.456 giving 46, and clamped to 0..100, so
        // 1.7 shows 100 and -1 shows 0.
        QCOMPARE(CombinedEncryptionScreen::progressText(0.456), txt("encrypting") + QStringLiteral(" 46%"));
        QCOMPARE(CombinedEncryptionScreen::progressText(1.7), txt("encrypting") + QStringLiteral(" 100%"));
        QCOMPARE(CombinedEncryptionScreen::progressText(-1), txt("encrypting") + QStringLiteral(" 0%"));
    }

    void refusedBeforeAnyWork_data()
    {
        QTest::addColumn<QString>("password");
        // -1 in either hour column means that time is never picked.
        QTest::addColumn<int>("startHour");  // -1: none
        QTest::addColumn<int>("endHour");
        QTest::addColumn<QString>("alert");
        // An end equal to or before the start is refused with the same message.
        QTest::newRow("end equals start") << QString() << 9 << 9 << txt("svc_feat_combined_end_not_after_start");
        QTest::newRow("end before start") << QString() << 10 << 9 << txt("svc_feat_combined_end_not_after_start");
        QTest::newRow("end without start") << QString() << -1 << 9 << txt("combined_end_needs_start");
        // "short" fails the strength rules; no times are set for this row.
        QTest::newRow("weak password") << QStringLiteral("short") << -1 << -1 << txt("error_password_requirements");
    }
    void refusedBeforeAnyWork()
    {
        QFETCH(QString, password);
        QFETCH(int, startHour);
        QFETCH(int, endHour);
        QFETCH(QString, alert);
        auto* screen = encryptionScreen();
        _app->platform.picker->answers = {std::optional<QString>(_world->source(QStringLiteral("f.txt"), "x"))};
        screen->pickFile();
        ConditionsPanel* panel = screen->conditions();
        typeNewPassword(panel, password);
        panel->setTarget({1, 1});
        const QDate day(2027, 5, 1);
        // Times are queued start first because the asker hands out answers in order; with start -1
        // the single answer goes to pickEnd().
        QList<std::optional<QDateTime>> times;
        if (startHour >= 0)
            times << QDateTime(day, QTime(startHour, 0), Qt::LocalTime);
        if (endHour >= 0)
            times << QDateTime(day, QTime(endHour, 0), Qt::LocalTime);
        answerTimes(panel, times);
        if (startHour >= 0)
            panel->pickStart();
        if (endHour >= 0)
            panel->pickEnd();
        // The click must fail at once with an alert: the screen never turns busy and nothing is
        // written to the output folder.
        button(screen, "encryptButton")->click();
        QCOMPARE(takeAlert(screen), alert);
        QVERIFY(!screen->busy());
        QVERIFY(QDir(_world->outDir()).isEmpty());
    }

    void blankPasswordCountsAsNone()
    {
        auto* screen = encryptionScreen();
        _app->platform.picker->answers = {std::optional<QString>(_world->source(QStringLiteral("g.txt"), "geo only"))};
        screen->pickFile();
        // A password of only spaces is typed, and a location is the only other condition.
        typeNewPassword(screen->conditions(), QStringLiteral("   "));
        screen->conditions()->setTarget({55.75, 37.61});
        const auto [container, error] = runEncryption(screen);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The header has no password envelope, only a geolocation one, and secure decryption stays
        // off in the default mode.
        const codec::Json envelopes = test::headerOf(container)["envelopes"];
        QVERIFY(!envelopes.contains("password"));
        QVERIFY(envelopes.contains("geolocation"));
        QCOMPARE(test::headerOf(container)["secureDecryption"].get<bool>(), false);

        // The same blank field offered to a password envelope in "all" mode.
        screen->findChild<CapsuleShareDialog*>()->reject();
        screen->conditions()->setTarget({55.75, 37.61});
        typeNewPassword(screen->conditions(), test::kStrongPassword);
        const auto [withPassword, error2] = runEncryption(screen);
        QVERIFY2(error2.isEmpty(), qPrintable(error2));
        auto* dec = decryptionScreen(withPassword);
        // Two spaces typed against a container that needs a password must fail with the
        // required-password message.
        dec->conditions()->passwordField()->edit()->setText(QStringLiteral("  "));
        dec->conditions()->setTarget({55.75, 37.61});
        const std::optional<QString> failure = runDecryption(dec);
        QVERIFY(failure);
        QVERIFY2(failure->contains(txt("error_password_required")), qPrintable(*failure));
        // The same message is shown both as an alert and after the status prefix.
        QCOMPARE(takeAlert(dec), *failure);
        QCOMPARE(dec->statusText(), txt("decryption_failed") + QStringLiteral(": ") + *failure);
    }

    void modesDecideSecureDecryptionAndMilitaryGrade()
    {
        auto* screen = encryptionScreen();
        _app->platform.picker->answers = {std::optional<QString>(_world->source(QStringLiteral("m.txt"), "modes"))};
        screen->pickFile();
        typeNewPassword(screen->conditions(), test::kStrongPassword);
        // Choosing the maximum mode by its radio button also changes mode().
        screen->findChild<QRadioButton*>(QStringLiteral("modeRadio_maximum"))->click();
        QCOMPARE(screen->mode(), EncryptionMode::maximum);
        const auto [container, error] = runEncryption(screen);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const codec::Json header = test::headerOf(container);
        // The maximum mode turns on both secure decryption and military grade in the header.
        QCOMPARE(header["secureDecryption"].get<bool>(), true);
        QCOMPARE(header["militaryGrade"].get<bool>(), true);
    }

    // Encrypt with password + place + time through the screen, then open the
    // file through the decryption screen: inside the window and the area,
    // outside the window, and far from the target.
    void endToEndThroughBothScreens()
    {
        // 40000 bytes of generated pattern, so a wrong or partial decryption shows in the byte
        // comparison.
        const QByteArray plaintext = test::patternBytes(40000, 3);
        const QString source = _world->source(QStringLiteral("report.txt"), plaintext);
        // The world's clock in local time anchors the window of one hour either side.
        const QDateTime now = _world->clock.nowUtc().toLocalTime();
        const GeoPoint target{55.75581, 37.61761};

        auto* enc = encryptionScreen();
        _app->platform.picker->answers = {std::optional<QString>(source)};
        enc->pickFile();
        ConditionsPanel* conditions = enc->conditions();
        // The password is typed with spaces around it, while decryption later types it bare, so
        // surrounding spaces must not count.
        typeNewPassword(conditions, QStringLiteral("  ") + test::kStrongPassword + QStringLiteral(" "));
        conditions->setTarget(target);
        answerTimes(conditions, {now.addSecs(-3600), now.addSecs(3600)});
        conditions->pickStart();
        conditions->pickEnd();
        // inAppOnly must come back as allowExport false on the viewed data.
        enc->setAttachmentAccess(CapsuleAttachmentAccess::inAppOnly);
        // Spied on the progress bar's value so the run is shown to report progress.
        QSignalSpy progress(enc->findChild<QProgressBar*>(QStringLiteral("statusProgress")), &QProgressBar::valueChanged);
        const auto [container, error] = runEncryption(enc);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!progress.isEmpty());
        // The status is the success line, a newline, then the container path.
        QVERIFY(enc->statusText().startsWith(txt("encryption_completed_successfully") + QLatin1Char('\n')));
        QVERIFY(enc->statusText().endsWith(container));
        auto* share = enc->findChild<CapsuleShareDialog*>();
        QVERIFY(share && share->isVisible());
        share->reject();
        // The conditions stay for another run.
        QCOMPARE(conditions->target()->latitude, target.latitude);
        QVERIFY(conditions->start());

        // Each opening sets the trusted time, pushes a fresh decryption screen on the container,
        // types the password and a location, and runs it.
        const auto open = [&](const QDateTime& trustedNow, GeoPoint at) {
            _world->setTrustedNow(trustedNow.toUTC());
            auto* dec = decryptionScreen(container);
            dec->conditions()->passwordField()->edit()->setText(test::kStrongPassword);
            dec->conditions()->setTarget(at);
            return std::make_pair(dec, runDecryption(dec));
        };

        // Now and at the target: inside both the window and the 100 m radius.
        const auto [inside, insideFailure] = open(now, target);
        QVERIFY2(!insideFailure, qPrintable(insideFailure.value_or(QString())));
        QCOMPARE(inside->statusText(), txt("decryption_complete"));
        auto* success = inside->findChild<QMessageBox*>(QStringLiteral("successDialog"));
        QVERIFY(success && success->isVisible());
        // The success dialog is shown first; the viewer route runs only once that dialog is
        // closed.
        QVERIFY(!_viewed);  // the viewer waits for the dialog
        success->done(0);
        QTRY_VERIFY(_viewed);
        QCOMPARE(_viewed->data, plaintext);
        QVERIFY(!_viewed->allowExport);
        QVERIFY(!_viewed->secureDecryption);

        // Two hours later is an hour past the window's end.
        const auto [late, lateFailure] = open(now.addSecs(7200), target);
        QVERIFY(lateFailure);
        QVERIFY2(lateFailure->contains(txt("capsule_time_not_met")), qPrintable(*lateFailure));
        QCOMPARE(takeAlert(late), *lateFailure);

        // A point far outside the default 100 m radius.
        const auto [far, farFailure] = open(now, GeoPoint{48.8566, 2.3522});
        QVERIFY(farFailure);
        QVERIFY2(farFailure->contains(txt("capsule_geo_not_met")), qPrintable(*farFailure));

        // "Any": the password alone opens it even outside the window.
        _world->setTrustedNow(now.addSecs(7200).toUTC());
        auto* any = decryptionScreen(container);
        any->conditions()->passwordField()->edit()->setText(test::kStrongPassword);
        any->findChild<QRadioButton*>(QStringLiteral("condition_or"))->click();
        QCOMPARE(any->conditions()->conditionMode(), DecryptionMode::or_);
        QVERIFY(!runDecryption(any));
    }

    void locationComesBackFromThePicker()
    {
        auto* screen = encryptionScreen();
        // No target yet: the picker asks the device, which has no fix.
        _app->position.enqueueFailure();
        button(screen, "locationButton")->click();
        auto* picker = qobject_cast<LocationPicker*>(_nav->currentScreen());
        QVERIFY(picker);
        // Waits for the picker's fallback point, which has latitude 0 when the device gives no
        // fix.
        QTRY_VERIFY(picker->current());
        QCOMPARE(picker->current()->latitude, 0.0);
        // A comma decimal separator is accepted as 48.8566.
        picker->latitudeField()->setText(QStringLiteral("48,8566"));
        picker->longitudeField()->setText(QStringLiteral("2.3522"));
        picker->findChild<QToolButton*>(QStringLiteral("confirmLocation"))->click();
        // Confirming pops back to the encryption screen and sets its target.
        QCOMPARE(_nav->currentScreen(), screen);
        QCOMPARE(screen->conditions()->target()->latitude, 48.8566);
        QCOMPARE(screen->conditions()->target()->longitude, 2.3522);

        // With a target the picker starts there, without asking the device.
        const int asked = int(_app->position.requests().size());
        button(screen, "locationButton")->click();
        picker = qobject_cast<LocationPicker*>(_nav->currentScreen());
        QCOMPARE(picker->current()->latitude, 48.8566);
        QCOMPARE(int(_app->position.requests().size()), asked);
        // Leaving without confirming keeps the earlier target.
        _nav->pop();  // left without confirming: nothing changes
        QCOMPARE(screen->conditions()->target()->longitude, 2.3522);
    }

    // Pictures for a person to look at: only with QUILLORA_SCREENSHOT_DIR.
    void screenshots()
    {
        // Skipped without the variable, so normal runs write no files.
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        QDir().mkpath(out);
        auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
        const QString file = _world->source(QStringLiteral("quarterly-report.pdf"), "pdf");
        // Two languages by two themes give four combinations, each saving one encryption and one
        // decryption picture.
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            LanguageNotifier::instance().setLanguage(language);
            for (const bool dark : {false, true}) {
                AppThemes::apply(app, dark);
                const QString suffix = QStringLiteral("_%1_%2.png").arg(language, dark ? "dark" : "light");
                // The encryption screen is taller, so the navigator is resized before each grab.
                _nav->resize(900, 1700);
                auto* enc = encryptionScreen();
                _app->platform.picker->answers = {std::optional<QString>(file)};
                enc->pickFile();
                typeNewPassword(enc->conditions(), test::kStrongPassword);
                enc->conditions()->setTarget({55.7558, 37.6173});
                answerTimes(enc->conditions(), {QDateTime(QDate(2027, 1, 2), QTime(9, 0), Qt::LocalTime),
                                                QDateTime(QDate(2027, 1, 9), QTime(18, 30), Qt::LocalTime)});
                enc->conditions()->pickStart();
                enc->conditions()->pickEnd();
                // Mode, file, password, place and a week-long window are set so every part of the
                // screen is filled in.
                enc->setMode(EncryptionMode::reliable);
                QCoreApplication::processEvents();
                QVERIFY(_nav->grab().save(out + QStringLiteral("/combined_encryption") + suffix));
                _nav->pop();
                _nav->resize(900, 1000);
                auto* dec = decryptionScreen(_world->source(QStringLiteral("report.combined"), "x"));
                dec->conditions()->setTarget({55.7558, 37.6173});
                QCoreApplication::processEvents();
                QVERIFY(_nav->grab().save(out + QStringLiteral("/combined_decryption") + suffix));
                _nav->pop();
            }
        }
        // The language and light theme are restored so later tests see English texts.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        AppThemes::apply(app, false);
    }

    void nothingChangesWhileWorking()
    {
        auto* screen = encryptionScreen();
        _app->platform.picker->answers = {std::optional<QString>(_world->source(QStringLiteral("w.txt"), "w"))};
        screen->pickFile();
        typeNewPassword(screen->conditions(), test::kStrongPassword);
        button(screen, "encryptButton")->click();
        // The file is small, but the check right after the click relies on the screen turning busy
        // before the worker ends.
        QVERIFY(screen->busy());
        screen->setMode(EncryptionMode::maximum);
        // While busy, a mode change is ignored and the mode stays fast.
        QCOMPARE(screen->mode(), EncryptionMode::fast);
        screen->conditions()->setTarget({1, 1});
        // A new target is ignored too, and picking another file is disabled.
        QVERIFY(!screen->conditions()->target());
        QVERIFY(!button(screen, "selectFileButton")->isEnabled());
        // Closing mid-run leaves no container behind, whether the worker is
        // still writing or has written and waits to be heard.
        _nav->pop();
        // Forces deferred deletions so the popped screen is really destroyed before the workers
        // are waited for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        // After the workers finish and their queued events are delivered, the output folder must
        // still be empty.
        QVERIFY(QDir(_world->outDir()).isEmpty());
    }
};

// Creates the application object and runs the private slots; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(TstCombinedScreens)
#include "tst_combined_screens.moc"
