/*
 * Exercises the home shell: the blocking progress overlay's minimum display time, its percent and
 * dot animation, the splash particle layout, the routing of incoming files to decryption screens,
 * and which main-screen cards are enabled. The Fixture builds a real Navigator whose "/" route is
 * AppHome and whose decryption and encryption routes record the route and argument into opened.
 * Incoming files arrive either as a pending command-line path or as openFile events through
 * AppEvents, and are only routed once the splash is finished. Test files hold a single byte with
 * no header, so only their names decide their kind.
 */
#include "support/TestFiles.h"
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "ui/ThemeManager.h"
#include "features/home/IncomingFiles.h"
#include "features/home/ui/AnimatedSplashScreen.h"
#include "features/home/ui/AppHome.h"
#include "features/home/ui/MainHomeScreen.h"
#include "ui/AppShell.h"
#include "ui/BlockingProgressOverlay.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

class TstAppHome : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;
    // Shared by all slots; makeFile writes into it and it is deleted with the test object.
    QTemporaryDir _dir;

    QString makeFile(const QString& name)
    {
        const QString path = _dir.filePath(name);
        // qFatal aborts the run, since without the file later checks would mislead.
        if (!test::writeFile(path, "x"))
            qFatal("fixture");
        return path;
    }

    // A navigator with the home at "/" and recording stand-ins for the
    // screens a file can open; `pendingFile` as handed on the command line.
    struct Fixture {
        explicit Fixture(Preferences& prefs, const QString& pendingFile = {}) : themes(prefs)
        {
            // Set before the home is built so AppHome finds the path at startup.
            events.setPendingOpenFilePath(pendingFile);
            nav.resize(1000, 700);
            // The lambdas capture this, so every route sees this fixture's themes, events and
            // opened list.
            nav.registerRoute(QStringLiteral("/"), [this](Navigator& n, const QVariant&) -> QWidget* {
                return new AppHome(n, themes, events);
            });
            for (const char* route : {routes::kSimpleDecryption, routes::kCombinedDecryption, routes::kFileDecryption,
                                      routes::kSimpleEncryption}) {
                nav.registerRoute(QString::fromLatin1(route), [this, route](Navigator&, const QVariant& arg) -> QWidget* {
                    // Records which route was pushed and its argument as text, which is the file
                    // path for incoming files.
                    opened.append({QString::fromLatin1(route), arg.toString()});
                    return new QWidget;
                });
            }
            nav.show();
            nav.push(QStringLiteral("/"));
            // Null if "/" did not build an AppHome; tests dereference it directly.
            home = qobject_cast<AppHome*>(nav.currentScreen());
        }
        // Declared before nav, so members are destroyed with nav first, before the themes and
        // events that AppHome was given.
        ThemeManager themes;
        AppEvents events;
        Navigator nav;
        AppHome* home = nullptr;
        QList<std::pair<QString, QString>> opened;
    };

private slots:
    void initTestCase()
    {
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void overlayStaysAtLeastItsMinimum_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("hold");
        // The minimum hold is 420 ms: dismiss returns 420 minus elapsed, floored at zero, so 100
        // ms elapsed leaves 320.
        QTest::newRow("at once") << qint64(0) << 420;
        QTest::newRow("quick job") << qint64(100) << 320;
        QTest::newRow("one short") << qint64(419) << 1;
        QTest::newRow("exactly") << qint64(420) << 0;
        QTest::newRow("long job") << qint64(5000) << 0;
    }
    void overlayStaysAtLeastItsMinimum()
    {
        QFETCH(qint64, elapsed);
        QFETCH(int, hold);
        qint64 now = 1000;
        QWidget host;
        host.resize(500, 400);
        auto* under = new QPushButton(QStringLiteral("under"), &host);
        under->setGeometry(10, 10, 100, 40);
        host.show();
        // Injected clock: now only moves when the test adds elapsed, so the returned hold is
        // exact.
        BlockingProgressOverlay overlay(&host, [&now] { return now; });
        overlay.start(QStringLiteral("Working"), 0.0);
        QVERIFY(overlay.isVisible());
        QCOMPARE(overlay.geometry(), host.rect());
        // Clicks meant for the page land on the overlay.
        QSignalSpy clicks(under, &QPushButton::clicked);
        QCOMPARE(host.childAt(20, 20), &overlay);
        // The click goes to whatever widget is under the point, which is the overlay, so the
        // button never sees it.
        QTest::mouseClick(host.childAt(20, 20), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(clicks.size(), 0);

        now += elapsed;
        bool after = false;
        // dismiss returns the remaining hold and holds back the callback until it has passed.
        QCOMPARE(overlay.dismiss([&after] { after = true; }), hold);
        if (hold > 0) {
            QVERIFY(overlay.isVisible());
            QVERIFY(!after);
        }
        // QTRY spins the event loop long enough for a positive hold to elapse on the real timer.
        QTRY_VERIFY(after);
        QVERIFY(!overlay.isVisible());
    }

    void overlayShowsPercentOrCyclingDots()
    {
        QWidget host;
        host.resize(400, 300);
        host.show();
        BlockingProgressOverlay overlay(&host);
        overlay.start(QStringLiteral("Encrypting"), 0.455);
        // 0.455 rounds to 46.
        QCOMPARE(overlay.percentText(), QStringLiteral("46% / 100%"));
        // Out-of-range values clamp: 1.7 shows 100 and -1 shows 0.
        overlay.setProgress(1.7);
        QCOMPARE(overlay.percentText(), QStringLiteral("100% / 100%"));
        overlay.setProgress(-1);
        QCOMPARE(overlay.percentText(), QStringLiteral("0% / 100%"));
        // No value switches to indeterminate mode: the percent is empty and the message cycles one
        // to three dots, then back to one.
        overlay.setProgress(std::nullopt);
        QCOMPARE(overlay.percentText(), QString());
        QCOMPARE(overlay.messageText(), QStringLiteral("Encrypting."));
        QTRY_COMPARE(overlay.messageText(), QStringLiteral("Encrypting.."));
        QTRY_COMPARE(overlay.messageText(), QStringLiteral("Encrypting..."));
        QTRY_COMPARE(overlay.messageText(), QStringLiteral("Encrypting."));
        host.resize(700, 500);
        // The overlay follows the host's resize.
        QCOMPARE(overlay.geometry(), host.rect());
    }

    void splashIsTheSameEveryStart()
    {
        const auto a = AnimatedSplashScreen::makeParticles();
        const auto b = AnimatedSplashScreen::makeParticles();
        // 56 particles with identical positions and radii on every call, so the splash looks the
        // same on each start.
        QCOMPARE(a.size(), 56);
        for (int i = 0; i < a.size(); ++i) {
            QCOMPARE(a[i].base, b[i].base);
            QCOMPARE(a[i].radius, b[i].radius);
        }
    }

    void commandLineFileOpensAfterTheSplash()
    {
        const QString file = makeFile(QStringLiteral("Report.SIMPLE"));
        Fixture f(_prefs, file);
        QSignalSpy handled(f.home, &AppHome::incomingFileHandled);
        QVERIFY(f.home->showingSplash());
        QVERIFY(f.home->findChild<AnimatedSplashScreen*>());
        // One pass of the event loop while the splash is up must not open the file yet.
        QCoreApplication::processEvents();
        QVERIFY(f.opened.isEmpty());
        // The real splash timer ends it; no gate is configured, so the file follows.
        QTRY_VERIFY_WITH_TIMEOUT(!f.home->showingSplash(), 10000);
        QVERIFY(f.home->findChild<MainHomeScreen*>());
        QTRY_COMPARE(handled.size(), 1);
        QCOMPARE(f.opened.size(), 1);
        QCOMPARE(f.opened[0].first, QString::fromLatin1(routes::kSimpleDecryption));
        // The recorded argument is the full path handed on the command line.
        QCOMPARE(f.opened[0].second, file);
        QVERIFY(!f.home->processingIncoming());
        QVERIFY(!f.home->overlay()->isVisible());
        // The pending path is cleared once used, so it is not opened again.
        QVERIFY(f.events.pendingOpenFilePath().isEmpty());
    }

    void incomingFilesFollowTheRoutingTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("route");
        QTest::newRow("simple") << QStringLiteral("Report.SIMPLE") << QString::fromLatin1(routes::kSimpleDecryption);
        QTest::newRow("combined anywhere") << QStringLiteral("data.combined.bak")
                                           << QString::fromLatin1(routes::kCombinedDecryption);
        QTest::newRow("enc wins over combined") << QStringLiteral("x.combined.enc")
                                                << QString::fromLatin1(routes::kFileDecryption);
        QTest::newRow("no screen") << QStringLiteral("notes.txt") << QString();
        // The fixture registers no capsule route, so nothing opens and the handled flag is false.
        QTest::newRow("no screen built yet") << QStringLiteral("letter.qzcaps") << QString();
    }
    void incomingFilesFollowTheRoutingTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, route);
        const QString file = makeFile(name);
        Fixture f(_prefs);
        QSignalSpy handled(f.home, &AppHome::incomingFileHandled);
        // Ends the splash at once instead of waiting for its timer.
        f.home->finishSplash();
        QTRY_VERIFY(f.home->handlersInitialized());
        // The desktop event, as a later start delivers it.
        QVERIFY(f.events.deliver(QStringLiteral("openFile"), QVariantMap{{QStringLiteral("path"), file}}));
        // Processing starts on delivery and the overlay shows straight away.
        QVERIFY(f.home->processingIncoming());
        QVERIFY(f.home->overlay()->isVisible());
        QTRY_COMPARE(handled.size(), 1);
        // The second argument of incomingFileHandled tells whether a screen was opened.
        QCOMPARE(handled.at(0).at(1).toBool(), !route.isEmpty());
        QCOMPARE(f.opened.size(), route.isEmpty() ? 0 : 1);
        if (!route.isEmpty())
            QCOMPARE(f.opened[0], std::make_pair(route, file));
        QVERIFY(!f.home->overlay()->isVisible());
    }

    void eventsWaitForTheGateAndTheLastOneWins()
    {
        const QString first = makeFile(QStringLiteral("first.simple"));
        const QString second = makeFile(QStringLiteral("second.simple"));
        Fixture f(_prefs);
        QSignalSpy handled(f.home, &AppHome::incomingFileHandled);
        f.events.deliver(QStringLiteral("openFile"), first);
        f.events.deliver(QStringLiteral("openFile"), QStringLiteral("  ") + second);
        // A map without a path key is refused and does not replace the second path.
        f.events.deliver(QStringLiteral("openFile"), QVariantMap{{QStringLiteral("name"), first}});
        QCoreApplication::processEvents();
        // Before the splash ends, events are held rather than routed.
        QVERIFY(f.opened.isEmpty());
        f.home->finishSplash();
        QTRY_COMPARE(handled.size(), 1);
        QCOMPARE(f.opened.size(), 1);
        // Only the last accepted path opens, trimmed of its leading spaces.
        QCOMPARE(f.opened[0].second, second);
    }

    void missingFileShowsTheLoadingError()
    {
        Fixture f(_prefs);
        QSignalSpy handled(f.home, &AppHome::incomingFileHandled);
        f.home->finishSplash();
        QTRY_VERIFY(f.home->handlersInitialized());
        // A path in the temp dir that was never written.
        f.events.deliver(QStringLiteral("openFile"), _dir.filePath(QStringLiteral("gone.simple")));
        QTRY_COMPARE(handled.size(), 1);
        QVERIFY(f.opened.isEmpty());
        // Exactly one bottom notice, carrying the loading error text, appears on the window.
        const auto notices = f.nav.window()->findChildren<QLabel*>(QStringLiteral("bottomNotice"));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0]->text(), L::get(QStringLiteral("loading_error")));
    }

    void mainScreenCardsFollowTheScreensThatExist()
    {
        ThemeManager themes(_prefs);
        Navigator nav;
        // Only these two routes exist, and cards whose screens are not registered are disabled.
        nav.registerRoute(QString::fromLatin1(routes::kSimpleEncryption),
                          [](Navigator&, const QVariant&) { return new QWidget; });
        nav.registerRoute(QString::fromLatin1(routes::kSimpleDecryption),
                          [](Navigator&, const QVariant&) { return new QWidget; });
        nav.registerRoute(QStringLiteral("/home"), [&themes](Navigator& n, const QVariant&) -> QWidget* {
            return new MainHomeScreen(n, themes);
        });
        nav.resize(1200, 800);
        nav.show();
        nav.push(QStringLiteral("/home"));
        auto* screen = qobject_cast<MainHomeScreen*>(nav.currentScreen());
        const auto card = [screen](const char* key) {
            return screen->findChild<TaskCard*>(QStringLiteral("card_") + QString::fromLatin1(key));
        };
        // The files card opens simple encryption, so it is enabled; the capsule, geo phone and
        // batch cards have no route.
        QVERIFY(!card("mode_capsule_title")->isEnabled());
        QVERIFY(!card("geo_phone_task_title")->isEnabled());
        QVERIFY(!card("mode_batch_title")->isEnabled());
        QVERIFY(card("mode_files_title")->isEnabled());
        QVERIFY(card("simple_decryption")->isEnabled());
        // No settings route, so the settings button is disabled; the theme button exists
        // regardless.
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("settingsButton"))->isEnabled());
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("themeButton")));

        auto* fold = screen->findChild<QPushButton*>(QStringLiteral("advancedToggle"));
        QVERIFY(!screen->showAdvanced());
        QVERIFY(fold->text().startsWith(L::get(QStringLiteral("advanced_features_show"))));
        // Advanced cards start folded away, with the toggle offering to show them.
        QVERIFY(!card("mode_files_title")->isVisible());
        fold->click();
        QVERIFY(screen->showAdvanced());
        QVERIFY(fold->text().startsWith(L::get(QStringLiteral("advanced_features_hide"))));
        QVERIFY(card("mode_files_title")->isVisible());
        // Two columns at 1200 wide; after narrowing to 700 the layout drops to one once it is laid
        // out again, hence QTRY.
        QCOMPARE(screen->advancedColumns(), 2);
        nav.resize(700, 800);
        QTRY_COMPARE(screen->advancedColumns(), 1);

        card("mode_capsule_title")->tap(); // disabled: nothing happens
        // The home screen is still the only one on the stack.
        QCOMPARE(nav.depth(), 1);
        card("mode_files_title")->tap();
        // Tapping an enabled card pushes its route.
        QCOMPARE(nav.currentRoute(), QString::fromLatin1(routes::kSimpleEncryption));
    }
};

QTEST_MAIN(TstAppHome)
#include "tst_app_home.moc"
