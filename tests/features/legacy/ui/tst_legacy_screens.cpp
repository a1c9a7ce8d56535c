/*
 * These GUI tests drive the legacy decryption screens for plain, time-locked and location-locked
 * files, and the received-file and file-info dialogs, through their widgets. A fake picker, clock,
 * network time, trusted time and position source are injected, and containers are written into a
 * temporary directory by the legacy test writer. Decryption and file analysis run on the global
 * thread pool, so tests wait on the screens' finished signals, and cleanup() drains the pool
 * between tests. Localization is set up once in English. One test opens a file through the whole
 * app's home and routes, others check the countdown text, Tab reachability with accessible names,
 * and optional screenshots.
 */
#include "features/simple/SimpleTestKit.h"
#include "support/FakePosition.h"
#include "support/FakeTrustedTime.h"
#include "support/Fakes.h"
#include "support/LegacyTestWriter.h"
#include "support/app/TestApp.h"

#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "core/trust/TimeService.h"
#include "features/home/ui/AppHome.h"
#include "features/legacy/FileEncryptionLogic.h"
#include "features/legacy/GeolocationDecryptionLogic.h"
#include "features/legacy/TimeDecryptionLogic.h"
#include "features/legacy/ui/FileDecryptionScreen.h"
#include "features/legacy/ui/GeolocationDecryptionScreen.h"
#include "features/legacy/ui/LegacyScreenParts.h"
#include "ui/ScreenParts.h"
#include "features/legacy/ui/TimeDecryptionScreen.h"
#include "features/received/ui/ReceivedFileDialogs.h"
#include "ui/AppThemes.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QApplication>
#include <QScopeGuard>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;
namespace lw = quillora::test::legacy;

namespace {

const QString kPassword = QStringLiteral("Str0ng&Secret");

// Looks up a localized string by its Latin-1 key in the current language, so expected texts follow
// the language set in initTestCase().
QString lt(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

QPushButton* button(QWidget* screen, const char* name)
{
    return screen->findChild<QPushButton*>(QString::fromLatin1(name));
}

QLineEdit* passwordEdit(QWidget* screen)
{
    return screen->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
}

// The object names of the controls Tab visits from the first one, once
// round; each must have a name a screen reader can say.
QStringList tabRound(QWidget* window)
{
    QStringList visited;
    QWidget* start = QApplication::focusWidget();
    // With no focused widget the round returns a single entry starting with '<', which
    // keyboardAndNames() counts as a failure.
    if (!start)
        return {QStringLiteral("<no focus>")};
    QWidget* at = start;
    do {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(at);
        const QString name = a ? a->text(QAccessible::Name) : QString();
        // A control with a blank accessible name is recorded as an "<unnamed …>" entry carrying
        // its object name and class, so the failure message shows which control it was.
        visited << (name.trimmed().isEmpty() ? QStringLiteral("<unnamed %1 %2>").arg(at->objectName(), QString::fromLatin1(at->metaObject()->className())) : at->objectName());
        QTest::keyClick(at, Qt::Key_Tab);
        at = QApplication::focusWidget();
    } while (at && at != start && visited.size() < 40 && window->isAncestorOf(at));
    return visited;
}

} // namespace

class TstLegacyScreens : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Preferences held in memory back the localization that initTestCase() sets up.
    InMemoryPreferences _prefs;
    // Seed 7 makes the containers built with _aes repeatable. _nav is the navigator for screens
    // built outside the app.
    SeededRandom _random{7};
    AESService _aes{_random, cheapArgon2()};
    Navigator _nav;

    // Writes the bytes into the temporary directory and returns the full path for screens and
    // pickers.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = _dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

private slots:
    void initTestCase()
    {
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        // English is forced so that lt() returns the same text the screens display.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void cleanup()
    {
        // Waiting for the pool and then draining the event loop keeps one test's queued results
        // from reaching the next test's objects.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // A ".enc" handed to the running program goes through the home to its
    // screen and decrypts there with the program's own key derivation.
    void encHandedOverDecryptsEndToEnd()
    {
        TestApp app(_dir.filePath(QStringLiteral("home")));
        SystemRandom random;
        // No cheapArgon2 argument here, unlike the members. The screen reached through the app
        // uses the app's own logic, so the container must match it.
        AESService aes(random);
        const QString container = write(QStringLiteral("letter.enc"), lw::encOnePiece(aes, kPassword, "dear reader", ".txt"));

        Navigator nav;
        // Registering the app routes lets push() and the home's hand-over build real screens from
        // app.context.
        registerAppRoutes(nav, app.context);
        nav.resize(900, 760);
        nav.show();
        nav.push(QString::fromLatin1(routes::kRoot));
        auto* home = qobject_cast<AppHome*>(nav.currentScreen());
        QVERIFY(home);
        home->finishSplash();
        // The file is delivered only after handlersInitialized() turns true.
        QTRY_VERIFY(home->handlersInitialized());
        QSignalSpy handled(home, &AppHome::incomingFileHandled);
        // deliver() reports whether the event was accepted. The second argument of
        // incomingFileHandled reports whether handling succeeded.
        QVERIFY(app.events.deliver(QStringLiteral("openFile"), container));
        QVERIFY(handled.wait(10000));
        QCOMPARE(handled.at(0).at(1).toBool(), true);

        auto* screen = qobject_cast<FileDecryptionScreen*>(nav.currentScreen());
        QVERIFY(screen);
        QCOMPARE(screen->selectedPath(), container);
        // The screen was opened with the path already set, so its status says decryption is
        // starting from a selected file.
        QCOMPARE(screen->statusText(), lt("file_selected_starting_decryption"));
        QPushButton* decrypt = button(screen, "decryptButton");
        QVERIFY(!decrypt->isEnabled());
        // The first character typed enables the button.
        QTest::keyClick(passwordEdit(screen), Qt::Key_S);
        QVERIFY(decrypt->isEnabled());
        // setText fills in the whole password after the one typed character has enabled the
        // button.
        passwordEdit(screen)->setText(kPassword);

        QSignalSpy done(screen, &FileDecryptionScreen::decryptionFinished);
        // Return in the password field starts decryption, as pressing the button would.
        QTest::keyClick(passwordEdit(screen), Qt::Key_Return);
        QVERIFY(done.wait(60000));
        QCOMPARE(done.at(0).at(1).toBool(), true);
        const QString written = done.at(0).at(0).toString();
        // The output is written beside the container with the stored extension in place of .enc:
        // letter.enc becomes letter.txt.
        QCOMPARE(written, _dir.filePath(QStringLiteral("letter.txt")));
        QCOMPARE(readFile(written), QByteArray("dear reader"));
        QCOMPARE(screen->statusText(), lt("decryption_completed_successfully"));
        QCOMPARE(screen->resultText(),
                 L::fmt(QStringLiteral("file_decryption_result_ready"), {{QStringLiteral("file"), QStringLiteral("letter.txt")}}));
    }

    // Files without a stored salt are refused with the reader's own sentence,
    // and nothing is written.
    void encWithoutSaltIsRefused()
    {
        FakeFilePicker picker;
        const QString container = write(QStringLiteral("nosalt.enc"),
                                        lw::lines({"EXT:.txt"}) + QByteArray(40, 'x'));
        picker.answers = {std::optional<QString>(container)};
        FileDecryptionScreen screen(_nav, std::make_shared<FileEncryptionLogic>(_random, std::nullopt, cheapArgon2()),
                                    picker);
        QCOMPARE(screen.statusText(), lt("ready_for_decryption"));
        // pickFile() takes the picker's single answer, and the status moves from
        // ready_for_decryption to file_decryption_status_ready.
        screen.pickFile();
        QCOMPARE(screen.statusText(), lt("file_decryption_status_ready"));
        passwordEdit(&screen)->setText(kPassword);
        QSignalSpy done(&screen, &FileDecryptionScreen::decryptionFinished);
        screen.decrypt();
        QVERIFY(done.wait(20000));
        QCOMPARE(done.at(0).at(1).toBool(), false);
        // The status is the localized decryption_error text, a colon and a space, then the
        // message.
        QVERIFY2(screen.statusText().startsWith(lt("decryption_error") + QStringLiteral(": ")), qPrintable(screen.statusText()));
        // The reader's refusal reaches the user as the sentence for a damaged file.
        QCOMPARE(screen.statusText(),
                 lt("decryption_error") + QStringLiteral(": ")
                     + ErrorHandler::getUserFriendlyError(
                         LocalizedError::damaged(QStringLiteral("svc_feat_file_decrypt_salt_not_found"))));
        QVERIFY(screen.resultText().isEmpty());
        // No output with the stored extension was created.
        QVERIFY(!QFile::exists(_dir.filePath(QStringLiteral("nosalt.txt"))));
    }

    void countdownText_data()
    {
        // A -1 in the data becomes std::nullopt, and an unknown remaining time gives empty text.
        QTest::addColumn<qint64>("remaining"); // -1: not known
        QTest::addColumn<QString>("expected");
        const QString until = lt("until_unlock") + QStringLiteral(": ");
        const auto u = [](const char* k) { return QLatin1Char(' ') + lt(k); };
        QTest::newRow("unknown") << qint64(-1) << QString();
        QTest::newRow("zero") << qint64(0) << lt("file_ready_for_decryption");
        // 500 ms shows 1 second: the remaining time is rounded up to whole seconds, so the
        // countdown never reads 0 while time is left.
        QTest::newRow("half a second still waits") << qint64(500) << until + QStringLiteral("1") + u("seconds");
        QTest::newRow("59 s") << qint64(59'000) << until + QStringLiteral("59") + u("seconds");
        // From one minute on, the larger units come first and the smaller ones follow, zeros
        // included.
        QTest::newRow("one minute") << qint64(60'000)
                                    << until + QStringLiteral("1") + u("minutes") + QStringLiteral(" 0") + u("seconds");
        QTest::newRow("90 minutes") << qint64(90 * 60'000)
                                    << until + QStringLiteral("1") + u("hours") + QStringLiteral(" 30") + u("minutes")
                                           + QStringLiteral(" 0") + u("seconds");
        // (26·60 + 3)·60 + 4 = 93784 s, shown as 1 day 2 hours 3 minutes. Once days appear, the
        // seconds are dropped.
        QTest::newRow("one day and a bit, no seconds")
            << qint64(((26 * 60 + 3) * 60 + 4) * 1000LL)
            << until + QStringLiteral("1") + u("days") + QStringLiteral(" 2") + u("hours") + QStringLiteral(" 3")
                   + u("minutes");
    }
    void countdownText()
    {
        QFETCH(qint64, remaining);
        QFETCH(QString, expected);
        QCOMPARE(TimeDecryptionScreen::remainingText(remaining < 0 ? std::nullopt : std::optional<qint64>(remaining)),
                 expected);
    }

    // On a clock that stands still, the countdown moves only by its ticks;
    // the button opens at zero, and the network time asked again at the
    // press still decides.
    void timeScreenOpensOnlyAtZero()
    {
        FakeClock clock;
        FakeNetworkTime ntp(clock);
        TimeService time(ntp, clock, NetworkEndpoint{QStringLiteral("ntp.test"), 123});
        const qint64 now = clock.nowMillis();
        // The unlock instant lies two seconds after the fake clock's current time, in milliseconds
        // since the epoch.
        const qint64 unlock = now + 2'000;
        FakeTrustedTime trusted(FakeTrustedTime::trusted(QDateTime::fromMSecsSinceEpoch(unlock, Qt::UTC)));
        const QString container =
            write(QStringLiteral("later.timeenc"),
                  lw::timeenc(_aes, ".txt", {"TIME:" + QByteArray::number(unlock)}, "time has come", kPassword));
        FakeFilePicker picker;
        auto logic = std::make_shared<TimeDecryptionLogic>(_random, trusted, std::nullopt, cheapArgon2());
        TimeDecryptionScreen screen(_nav, logic, time, picker, container);
        // With the screen's timer stopped, the countdown moves only when tick() is called.
        screen.findChild<QTimer*>()->stop(); // the test ticks
        // Network time and unlock time are read in the background, so QTRY waits until both are
        // set.
        QTRY_VERIFY(screen.networkTime() && screen.unlockTime());
        // The remaining time is unlock minus network time, 2000 ms, because the fake network time
        // follows the fake clock.
        QCOMPARE(screen.remainingMs(), std::optional<qint64>(2'000));
        QCOMPARE(screen.statusText(), lt("file_selected") + QStringLiteral(": later.timeenc"));
        QCOMPARE(screen.findChild<QLabel*>(QStringLiteral("unlockTime"))->text(),
                 TimeDecryptionScreen::timeText(QDateTime::fromMSecsSinceEpoch(unlock, Qt::UTC)));

        QPushButton* decrypt = button(&screen, "decryptButton");
        passwordEdit(&screen)->setText(kPassword);
        QVERIFY(!decrypt->isEnabled());
        QCOMPARE(decrypt->text(), lt("waiting_for_unlock"));
        // Each tick takes 1000 ms off the remaining time, so two ticks reach 0 and open the
        // button.
        screen.tick();
        QCOMPARE(screen.remainingMs(), std::optional<qint64>(1'000));
        QVERIFY(!decrypt->isEnabled());
        screen.tick();
        QCOMPARE(screen.remainingMs(), std::optional<qint64>(0));
        QVERIFY(decrypt->isEnabled());
        QCOMPARE(decrypt->text(), lt("decrypt_file"));
        QCOMPARE(screen.findChild<QLabel*>(QStringLiteral("countdownText"))->text(), lt("file_ready_for_decryption"));
        screen.tick();
        // A further tick holds the remaining time at 0 and never goes below it.
        QCOMPARE(screen.remainingMs(), std::optional<qint64>(0));
        // Without a password the button closes again.
        passwordEdit(&screen)->clear();
        QVERIFY(!decrypt->isEnabled());
        passwordEdit(&screen)->setText(kPassword);

        // The network clock has not moved: asked again, it forbids.
        QSignalSpy done(&screen, &TimeDecryptionScreen::decryptionFinished);
        // The press asks the network time again. The clock has not moved, so the remaining time is
        // recomputed as 2000 ms and the button closes.
        decrypt->click();
        QVERIFY(done.wait(20000));
        QCOMPARE(screen.statusText(), lt("decryption_forbidden_wait"));
        QCOMPARE(screen.remainingMs(), std::optional<qint64>(2'000));
        QVERIFY(!decrypt->isEnabled());

        // After the clock moves 2000 ms, two ticks bring the countdown back to zero. The next
        // press's network check now finds the unlock time reached.
        clock.advanceMillis(2'000);
        screen.tick();
        screen.tick();
        QVERIFY(decrypt->isEnabled());
        decrypt->click();
        QVERIFY(done.wait(20000));
        QCOMPARE(done.last().at(1).toBool(), true);
        const QString written = _dir.filePath(QStringLiteral("later.txt"));
        // On success the status gives the full output path on a new line. The output is later.txt
        // beside the container.
        QCOMPARE(screen.statusText(), lt("file_decrypted_successfully") + QStringLiteral(":\n") + written);
        QCOMPARE(readFile(written), QByteArray("time has come"));
    }

    void timeScreenPicking()
    {
        FakeClock clock;
        FakeNetworkTime ntp(clock);
        TimeService time(ntp, clock, NetworkEndpoint{QStringLiteral("ntp.test"), 123});
        FakeTrustedTime trusted;
        FakeFilePicker picker;
        const QString good = write(QStringLiteral("a.timeenc"),
                                   lw::timeenc(_aes, ".txt", {"TIME:" + QByteArray::number(clock.nowMillis() - 5)}, "x", kPassword));
        // This header has no TIME line, so reading its unlock time fails.
        const QString broken = write(QStringLiteral("b.timeenc"), "EXT:.txt\nno time here\n" + QByteArray(40, 'y'));
        auto logic = std::make_shared<TimeDecryptionLogic>(_random, trusted, std::nullopt, cheapArgon2());
        TimeDecryptionScreen screen(_nav, logic, time, picker);
        screen.findChild<QTimer*>()->stop();
        QCOMPARE(screen.statusText(), lt("file_not_selected"));
        QSignalSpy read(&screen, &TimeDecryptionScreen::unlockTimeRead);

        // The picker hands out its answers in order, one per pickFile(): the good file, the broken
        // one, then a cancelled pick.
        picker.answers = {std::optional<QString>(good), std::optional<QString>(broken), std::optional<QString>()};
        screen.pickFile();
        QVERIFY(read.wait(10000));
        QTRY_VERIFY(screen.networkTime().has_value());
        // An unlock time already passed reads as ready at once.
        QCOMPARE(screen.remainingMs(), std::optional<qint64>(0));

        screen.pickFile();
        QVERIFY(read.wait(10000));
        // The first argument of unlockTimeRead is false for the broken file. The selection and
        // both times are then cleared.
        QCOMPARE(read.last().at(0).toBool(), false);
        QVERIFY2(screen.statusText().startsWith(lt("file_analysis_error") + QStringLiteral(": ")), qPrintable(screen.statusText()));
        QVERIFY(screen.selectedPath().isEmpty());
        QVERIFY(!screen.unlockTime() && !screen.remainingMs());

        screen.pickFile();
        // A cancelled pick returns the status to file_not_selected.
        QCOMPARE(screen.statusText(), lt("file_not_selected"));
    }

    void geoScreen()
    {
        FakePositionSource position;
        FakeFilePicker picker;
        // Every fix below is stamped with the current UTC time.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString container =
            write(QStringLiteral("place.geo_encrypted"), lw::geoEncrypted(_aes, ".txt", "at the well", kPassword));
        auto logic = std::make_shared<GeolocationDecryptionLogic>(_random, position, std::nullopt, cheapArgon2());
        GeolocationDecryptionScreen screen(_nav, logic, position, picker);
        screen.resize(800, 900);
        screen.show();
        QCOMPARE(screen.statusText(), lt("file_not_selected"));

        // The radius moves in 10 m steps from 10 to 1000, from 50, by keyboard.
        auto* slider = screen.findChild<QSlider*>(QStringLiteral("radiusSlider"));
        QCOMPARE(screen.radiusMeters(), 50);
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(screen.radiusMeters(), 60);
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(screen.radiusMeters(), 10);
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(screen.radiusMeters(), 1000);
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(screen.radiusMeters(), 990);

        // Without a target, pickAndDecrypt() stops at its first check and asks for a target.
        screen.pickAndDecrypt();
        QCOMPARE(screen.statusText(), lt("select_target_location_first"));

        // No fix: the error shows and the target can be typed instead.
        position.enqueueFailure();
        QSignalSpy target(&screen, &GeolocationDecryptionScreen::targetChanged);
        screen.selectCurrentLocation();
        QTRY_VERIFY(!screen.fetching());
        QCOMPARE(screen.statusKind(), int(StatusCard::Kind::error));
        QVERIFY(screen.statusText().startsWith(lt("location_error") + QStringLiteral(": ")));
        QTest::keyClicks(screen.findChild<QLineEdit*>(QStringLiteral("latitudeEdit")), QStringLiteral("48.5"));
        // A latitude alone makes no target; both fields must hold a value.
        QVERIFY(!screen.target());
        QTest::keyClicks(screen.findChild<QLineEdit*>(QStringLiteral("longitudeEdit")), QStringLiteral("2,25"));
        QVERIFY(screen.target());
        // "2,25" is read as 2.25, so a comma is accepted as the decimal separator.
        QCOMPARE(screen.target()->longitude, 2.25);

        // A fix replaces it.
        position.enqueue(makeFix(48.8566, 2.3522, now));
        screen.selectCurrentLocation();
        // A fix fills the latitude edit with six decimals and replaces the typed target.
        QTRY_COMPARE(screen.findChild<QLineEdit*>(QStringLiteral("latitudeEdit"))->text(), QStringLiteral("48.856600"));
        QCOMPARE(screen.target()->latitude, 48.8566);

        screen.pickAndDecrypt();
        // With a target but no password, pickAndDecrypt() asks for the password before the picker
        // is used.
        QCOMPARE(screen.statusText(), lt("enter_decryption_password"));
        passwordEdit(&screen)->setText(kPassword);

        // An empty optional is a cancelled pick. It ends at file_not_selected and counts as the
        // picker's first call.
        picker.answers = {std::optional<QString>()};
        screen.pickAndDecrypt();
        QCOMPARE(screen.statusText(), lt("file_not_selected"));

        // Far away: refused; the next press tries the same file, unasked.
        picker.answers = {std::optional<QString>(container)};
        // Latitude 40.0 lies about 985 km south of 48.8566, far beyond the 990 m radius.
        position.enqueue(makeFix(40.0, 2.3522, now));
        QSignalSpy done(&screen, &GeolocationDecryptionScreen::decryptionFinished);
        screen.pickAndDecrypt();
        QVERIFY(done.wait(20000));
        QCOMPARE(done.last().at(1).toBool(), false);
        QCOMPARE(screen.statusKind(), int(StatusCard::Kind::error));
        QVERIFY(screen.statusText().startsWith(lt("decryption_error") + QStringLiteral(": ")));
        // Two picks so far: the cancelled one and this one.
        QCOMPARE(picker.calls, 2);

        // This fix is about 13 m from the target, inside the radius. Return in the password field
        // retries the remembered file, so the picker is not called again.
        position.enqueue(makeFix(48.8567, 2.3523, now));
        QTest::keyClick(passwordEdit(&screen), Qt::Key_Return);
        QVERIFY(done.wait(20000));
        QCOMPARE(done.last().at(1).toBool(), true);
        QCOMPARE(picker.calls, 2);
        // The output is place.txt beside the container.
        const QString written = _dir.filePath(QStringLiteral("place.txt"));
        QCOMPARE(screen.statusKind(), int(StatusCard::Kind::success));
        QCOMPARE(readFile(written), QByteArray("at the well"));
    }


    // Every control is reached with Tab alone and named for screen readers.
    void keyboardAndNames_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("controls");
        const QStringList password{QStringLiteral("passwordEdit"), QStringLiteral("passwordEye")};
        // These are the controls each screen must reach; the order they are listed in is not
        // checked.
        QTest::newRow("file") << QStringLiteral("file")
                              << (QStringList{QStringLiteral("selectFileButton")} + password
                                  + QStringList{QStringLiteral("decryptButton")});
        QTest::newRow("time") << QStringLiteral("time")
                              << (QStringList{QStringLiteral("selectFileButton")} + password);
        QTest::newRow("geo") << QStringLiteral("geo")
                             << (QStringList{QStringLiteral("latitudeEdit"), QStringLiteral("longitudeEdit"),
                                             QStringLiteral("currentLocationButton"), QStringLiteral("radiusSlider")}
                                 + password + QStringList{QStringLiteral("decryptButton")});
        QTest::newRow("received") << QStringLiteral("received")
                                  << QStringList{QStringLiteral("laterButton"), QStringLiteral("detailsButton"),
                                                 QStringLiteral("decrypt_actionButton")};
        QTest::newRow("info") << QStringLiteral("info")
                              << QStringList{QStringLiteral("closeButton"), QStringLiteral("decrypt_actionButton")};
    }
    void keyboardAndNames()
    {
        QFETCH(QString, which);
        QFETCH(QStringList, controls);
        FakeClock clock;
        FakeNetworkTime ntp(clock);
        TimeService time(ntp, clock, NetworkEndpoint{QStringLiteral("ntp.test"), 123});
        FakeTrustedTime trusted;
        FakePositionSource position;
        FakeFilePicker picker;
        // The screens' background work uses the services above: it ends before they do.
        const auto waitForWork = qScopeGuard([] { QThreadPool::globalInstance()->waitForDone(); });
        // A beacon with metadata and a geo-constraint flag, for the two dialogs.
        const QVariantMap beacon{{QStringLiteral("metadata"),
                                  QVariantMap{{QStringLiteral("original_filename"), QStringLiteral("a.pdf")},
                                              {QStringLiteral("has_geo_constraints"), true}}}};
        std::unique_ptr<QWidget> w;
        if (which == QLatin1String("file")) {
            w = std::make_unique<FileDecryptionScreen>(_nav, std::make_shared<FileEncryptionLogic>(_random), picker,
                                                       _dir.filePath(QStringLiteral("k.enc")));
        } else if (which == QLatin1String("time")) {
            w = std::make_unique<TimeDecryptionScreen>(_nav, std::make_shared<TimeDecryptionLogic>(_random, trusted),
                                                       time, picker);
        } else if (which == QLatin1String("geo")) {
            w = std::make_unique<GeolocationDecryptionScreen>(
                _nav, std::make_shared<GeolocationDecryptionLogic>(_random, position), position, picker);
        } else if (which == QLatin1String("received")) {
            // The dialogs take only a path string, and the file is never opened.
            w = std::make_unique<ReceivedFileDialog>(QStringLiteral("/d/a.combined"), beacon);
        } else {
            w = std::make_unique<FileInfoDialog>(QStringLiteral("/d/a.combined"),
                                                 QVariantMap{{QStringLiteral("beacon"), beacon}});
        }
        w->resize(800, 900);
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // The password, typed from the keyboard, opens the file screen's button.
        if (auto* edit = passwordEdit(w.get()); edit && which == QLatin1String("file")) {
            edit->setFocus();
            QTest::keyClicks(edit, QStringLiteral("pw"));
        }
        const QString first = controls.first();
        w->findChild<QWidget*>(first)->setFocus();
        // Focus changes arrive through the event loop, so QTRY waits until the first control has
        // it.
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), first);
        const QStringList round = tabRound(w.get());
        for (const QString& name : round)
            QVERIFY2(!name.startsWith(QLatin1Char('<')), qPrintable(round.join(QLatin1Char(' '))));
        for (const QString& control : controls)
            QVERIFY2(round.contains(control), qPrintable(control + QStringLiteral(" not in ") + round.join(QLatin1Char(' '))));
    }

    // Pictures of the screens and the received-file dialogs in two languages
    // and both themes, for a person to look at (QUILLORA_SCREENSHOT_DIR).
    void screenshots()
    {
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        // Runs only when the environment variable names an output directory; otherwise it is
        // skipped.
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        QDir().mkpath(out);
        FakeClock clock;
        FakeNetworkTime ntp(clock);
        TimeService time(ntp, clock, NetworkEndpoint{QStringLiteral("ntp.test"), 123});
        FakeTrustedTime trusted;
        FakePositionSource position;
        FakeFilePicker picker;
        // The screens' background work uses the services above: it ends before they do.
        const auto waitForWork = qScopeGuard([] { QThreadPool::globalInstance()->waitForDone(); });
        const QString timeFile = write(QStringLiteral("shot.timeenc"),
                                       lw::timeenc(_aes, ".txt", {"TIME:" + QByteArray::number(clock.nowMillis() + 5'405'000)}, "x", kPassword));
        const QString encFile = write(QStringLiteral("shot.enc"), lw::encOnePiece(_aes, kPassword, "x", ".txt"));
        // A beacon with every field the dialogs can show.
        const QVariantMap beacon{{QStringLiteral("beacon_id"), QStringLiteral("1700000000000")},
                                 {QStringLiteral("version"), QStringLiteral("v2.0")},
                                 {QStringLiteral("created_at"), QStringLiteral("2024-03-05T07:08:09.123456")},
                                 {QStringLiteral("metadata"),
                                  QVariantMap{{QStringLiteral("original_filename"), QStringLiteral("Quarterly report.pdf")},
                                              {QStringLiteral("encryption_type"), QStringLiteral("military")},
                                              {QStringLiteral("has_geo_constraints"), true},
                                              {QStringLiteral("has_temporal_constraints"), true},
                                              {QStringLiteral("sender_info"), QStringLiteral("Quillora_INTERNAL")}}},
                                 {QStringLiteral("security"), QVariantMap{{QStringLiteral("requires_military_clearance"), true}}}};
        const QVariantMap info{{QStringLiteral("beacon"), beacon},
                               {QStringLiteral("file_size"), 1536000},
                               {QStringLiteral("modified"), QStringLiteral("2024-03-06T10:00:00")}};
        // Two languages times two themes give four images of each of the five views, 20 files in
        // all.
        for (const char* language : {"en", "ru"}) {
            LanguageNotifier::instance().setLanguage(QString::fromLatin1(language));
            for (bool dark : {false, true}) {
                AppThemes::apply(*qApp, dark);
                const QString tag = QString::fromLatin1(language) + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"));
                // A screen is shot at the size given; a dialog at its own, at least 720 wide.
                const auto shoot = [&](QWidget& w, const QString& name, QSize size = {}) {
                    // A dialog gets its size hint, widened to at least 720 and capped at 900 by
                    // 1000.
                    w.resize(size.isValid() ? size : w.sizeHint().expandedTo(QSize(720, 0)).boundedTo(QSize(900, 1000)));
                    w.show();
                    QCoreApplication::processEvents();
                    // Files are named name_language_theme.png, for example file_ru_dark.png.
                    QVERIFY(w.grab().save(out + QLatin1Char('/') + name + QLatin1Char('_') + tag + QStringLiteral(".png")));
                };
                FileDecryptionScreen file(_nav, std::make_shared<FileEncryptionLogic>(_random), picker, encFile);
                shoot(file, QStringLiteral("file"), QSize(760, 620));
                auto logic = std::make_shared<TimeDecryptionLogic>(_random, trusted);
                TimeDecryptionScreen timeScreen(_nav, logic, time, picker, timeFile);
                // With the timer stopped, the countdown in the picture stays fixed.
                timeScreen.findChild<QTimer*>()->stop();
                QTRY_VERIFY(timeScreen.networkTime() && timeScreen.unlockTime());
                shoot(timeScreen, QStringLiteral("time"), QSize(760, 860));
                GeolocationDecryptionScreen geo(_nav, std::make_shared<GeolocationDecryptionLogic>(_random, position),
                                                position, picker);
                shoot(geo, QStringLiteral("geo"), QSize(760, 900));
                ReceivedFileDialog receivedDialog(QStringLiteral("/home/u/Downloads/report.combined"), beacon);
                shoot(receivedDialog, QStringLiteral("received"));
                FileInfoDialog infoDialog(QStringLiteral("/home/u/Downloads/report.combined"), info);
                shoot(infoDialog, QStringLiteral("info"));
            }
        }
        // English is restored so that the following tests still match lt().
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }
};

QTEST_MAIN(TstLegacyScreens)
#include "tst_legacy_screens.moc"
