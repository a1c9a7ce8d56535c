// The first-start guide, the illustrated tutorial and the document viewer,
// and how the program reaches them (first start, F1).

#include "app/Navigator.h"
#include "app/RootWindow.h"
#include "app/Routes.h"
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "features/home/IncomingFiles.h"
#include "features/home/ui/AppHome.h"
#include "features/home/ui/MainHomeScreen.h"
#include "features/lock/AppLockService.h"
#include "features/lock/ui/AppLockGate.h"
#include "features/onboarding/TutorialAssets.h"
#include "features/onboarding/ui/GraphicTutorialScreen.h"
#include "features/onboarding/ui/OnboardingScreen.h"
#include "features/onboarding/ui/TutorialViewerScreen.h"
#include "features/lock/ui/AppLockScreen.h"
#include "features/lock/ui/PinDialog.h"
#include "support/FailingKeysStore.h"
#include "support/FakeMonotonicClock.h"
#include "support/Fakes.h"
#include "support/app/TestApp.h"
#include "ui/AppThemes.h"
#include "ui/ScreenParts.h"
#include "ui/ThemeManager.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace quillora;

namespace {

// Converts a Latin-1 key and passes it to L::get; the tests compare widget texts with this result
// instead of fixed English strings.
QString lt(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Assets from a table the test fills; anything else is missing.
tutorial_assets::Loader tableLoader(std::shared_ptr<QHash<QString, QByteArray>> table)
{
    // The lambda captures the shared_ptr by value, so the table stays alive as long as the loader
    // does. Entries added after the screen is built are still seen, which the retry test relies
    // on.
    return [table](const QString& path) -> std::optional<QByteArray> {
        // Only an absent key counts as missing: an empty QByteArray stored in the table would be
        // returned as a found document.
        if (!table->contains(path))
            return std::nullopt;
        return table->value(path);
    };
}

} // namespace

class TstGuides : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Used only to initialise localisation for the whole test case; each test makes its own
    // preferences.
    InMemoryPreferences _prefs;

private slots:
    void initTestCase()
    {
        // Localisation is set up once, and the language is forced to English so that lt() and the
        // screens start from the same language.
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void cleanup()
    {
        // Waits for anything queued on the global thread pool before the next test starts. The
        // language is then reset, because some tests switch it.
        QThreadPool::globalInstance()->waitForDone();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void onboardingPagesAndButtons()
    {
        InMemoryPreferences prefs;
        int finished = 0;
        OnboardingScreen screen(prefs, [&finished] { ++finished; });
        // The widget must be shown, or isVisible() stays false for every button and the checks on
        // the back button would mean nothing.
        screen.show();
        QCOMPARE(screen.currentPage(), 0);
        QVERIFY(!screen.backButton()->isVisible());
        QCOMPARE(screen.nextButton()->text(), lt("button_next"));
        QVERIFY(!screen.dontShowAgain()->isChecked());
        // On the first page, back does nothing.
        screen.back();
        QCOMPARE(screen.currentPage(), 0);
        // kPageCount - 1 clicks reach the last page, and the back button is visible on every page
        // after the first.
        for (int page = 1; page < OnboardingScreen::kPageCount; ++page) {
            screen.nextButton()->click();
            QCOMPARE(screen.currentPage(), page);
            QVERIFY(screen.backButton()->isVisible());
        }
        QCOMPARE(screen.nextButton()->text(), lt("button_start"));
        screen.backButton()->click();
        // Back from the last page lands on page 2, which these checks tie to a kPageCount of 4.
        QCOMPARE(screen.currentPage(), 2);
        QCOMPARE(screen.nextButton()->text(), lt("button_next"));
        // Reaching the last page does not finish the guide; only pressing next on it does.
        QCOMPARE(finished, 0);
    }

    // Finishing stores the box as it stands; a ticked box shown again stays ticked.
    void onboardingStoresTheCheckbox_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::newRow("ticked") << true;
        QTest::newRow("clear") << false;
    }

    void onboardingStoresTheCheckbox()
    {
        QFETCH(bool, ticked);
        InMemoryPreferences prefs;
        int finished = 0;
        OnboardingScreen screen(prefs, [&finished] { ++finished; });
        screen.dontShowAgain()->setChecked(ticked);
        // kPageCount calls to next: kPageCount - 1 page moves, then one more on the last page,
        // which finishes and stores the box.
        for (int i = 0; i < OnboardingScreen::kPageCount; ++i)
            screen.next();
        QCOMPARE(finished, 1);
        // The preference is stored as the text "true" or "false" under "onboarding_hide".
        QCOMPARE(prefs.value(QStringLiteral("onboarding_hide")), ticked ? QStringLiteral("true") : QStringLiteral("false"));
        // A second screen over the same preferences reads the stored value back into its checkbox;
        // it is given an empty finish callback.
        OnboardingScreen again(prefs, {});
        QCOMPARE(again.dontShowAgain()->isChecked(), ticked);
    }

    // A first start goes from the splash to the guide, and from the guide
    // to the main home screen; once the box is ticked, straight there.
    void firstStartShowsTheGuideOnce()
    {
        // Each test that builds a TestApp gets its own directory under the shared temporary one.
        test::TestApp app(_dir.filePath(QStringLiteral("first")));
        // Removing the key makes the first pass behave as a start where the guide was never
        // hidden.
        app.preferences.remove(QStringLiteral("onboarding_hide"));
        // Both passes share app.preferences, so the second pass sees what the first one stored
        // when it finished.
        for (const bool secondStart : {false, true}) {
            Navigator nav;
            registerAppRoutes(nav, app.context);
            nav.resize(900, 700);
            nav.show();
            nav.push(QString::fromLatin1(routes::kRoot));
            auto* home = qobject_cast<AppHome*>(nav.currentScreen());
            QVERIFY(home);
            // finishSplash ends the splash at once instead of waiting for it.
            home->finishSplash();
            // QTRY_VERIFY keeps running the event loop until the handlers report ready, and only
            // then is the guide-or-home choice checked.
            QTRY_VERIFY(home->handlersInitialized());
            auto* guide = home->findChild<OnboardingScreen*>();
            if (secondStart) {
                QVERIFY(!guide);
                QVERIFY(home->findChild<MainHomeScreen*>());
                break;
            }
            QVERIFY(guide);
            QVERIFY(!home->findChild<MainHomeScreen*>());
            guide->dontShowAgain()->setChecked(true);
            for (int i = 0; i < OnboardingScreen::kPageCount; ++i)
                guide->next();
            // Polled, because the switch to the main home screen may land in a later event-loop
            // turn.
            QTRY_VERIFY(home->findChild<MainHomeScreen*>() && home->findChild<MainHomeScreen*>()->isVisible());
            QCOMPARE(app.preferences.value(QStringLiteral("onboarding_hide")), QStringLiteral("true"));
        }
    }

    // Every drawing of the tutorial is there and draws; a missing one leaves
    // the page its icon and tags instead.
    void illustrationsAndTheirFallback()
    {
        // Every listed illustration must load from the resources and parse as valid SVG.
        for (const QString& path : tutorial_assets::illustrations()) {
            const auto data = tutorial_assets::loadBuiltIn(path);
            QVERIFY2(data, qPrintable(path));
            QVERIFY2(QSvgRenderer(*data).isValid(), qPrintable(path));
        }
        Navigator nav;
        nav.registerRoute(QStringLiteral("/"), [](Navigator&, const QVariant&) { return new QWidget; });
        nav.push(QStringLiteral("/"));
        // The table is filled with the real drawings. One is then removed and one is overwritten
        // with broken SVG, so exactly two pages must fall back.
        auto table = std::make_shared<QHash<QString, QByteArray>>();
        const QStringList pictures = tutorial_assets::illustrations();
        for (const QString& p : pictures)
            table->insert(p, *tutorial_assets::loadBuiltIn(p));
        table->remove(pictures[2]);
        (*table)[pictures[3]] = "<svg this is not";
        // The screen is built without being pushed and is deleted by hand at the end; the
        // navigator is only needed as a constructor argument.
        auto* screen = new GraphicTutorialScreen(nav, tableLoader(table));
        const auto fallbacks = screen->findChildren<QWidget*>(QStringLiteral("illustrationFallback"));
        QCOMPARE(fallbacks.size(), 2);
        // Two fallbacks and five pictures: the list of illustrations holds seven entries.
        QCOMPARE(screen->findChildren<QWidget*>(QStringLiteral("illustrationPicture")).size(), 5);
        // The first fallback shows the three tag chips, in the order conditions, protection,
        // delivery.
        const auto tags = fallbacks.first()->findChildren<QLabel*>(QStringLiteral("guideChip"));
        QStringList texts;
        for (QLabel* t : tags)
            texts << t->text();
        QCOMPARE(texts, (QStringList{lt("tutorial_graphic_tag_conditions"), lt("tutorial_graphic_tag_protection"),
                                     lt("tutorial_graphic_tag_delivery")}));
        delete screen;
    }

    void tutorialPagesCloseAtTheEnd()
    {
        Navigator nav;
        nav.registerRoute(QStringLiteral("/"), [](Navigator&, const QVariant&) { return new QWidget; });
        // The /t route builds the screen with its default loader, which reads the built-in
        // resources.
        nav.registerRoute(QStringLiteral("/t"), [](Navigator& n, const QVariant&) { return new GraphicTutorialScreen(n); });
        nav.show();
        nav.push(QStringLiteral("/"));
        nav.push(QStringLiteral("/t"));
        auto* screen = qobject_cast<GraphicTutorialScreen*>(nav.currentScreen());
        QVERIFY(screen);
        // Back on the first page stays on page 0, leaving the navigator stack unchanged.
        screen->back();
        QCOMPARE(screen->currentPage(), 0);
        for (int i = 1; i < GraphicTutorialScreen::kPageCount; ++i)
            screen->next();
        QCOMPARE(screen->currentPage(), GraphicTutorialScreen::kPageCount - 1);
        auto* next = screen->findChild<QPushButton*>(QStringLiteral("tutorialNext"));
        QCOMPARE(next->text(), lt("tutorial_graphic_finish"));
        // Finish on the last page pops the tutorial, so only the "/" screen is left.
        next->click();
        QCOMPARE(nav.depth(), 1);
    }

    // German asked for, no German document: the English one is shown.
    void viewerFallsBackToEnglish()
    {
        // Only the English document exists, so the German candidate fails and the English one,
        // next in order, is used.
        auto table = std::make_shared<QHash<QString, QByteArray>>();
        table->insert(QStringLiteral("assets/tutorials/CIVILIAN_TUTORIAL_en.md"), "# English guide");
        TutorialViewerArguments args;
        args.language = QStringLiteral("de");
        args.showGallery = false;
        TutorialViewerScreen screen(args, tableLoader(table));
        // With this loader, loading has already finished when the constructor returns.
        QVERIFY(!screen.loading());
        QCOMPARE(screen.loadedText(), QStringLiteral("# English guide"));
        QCOMPARE(screen.loadedPath(), QStringLiteral("assets/tutorials/CIVILIAN_TUTORIAL_en.md"));
        // Shown as plain text: the markup characters stay.
        QCOMPARE(screen.findChild<QPlainTextEdit*>(QStringLiteral("tutorialText"))->toPlainText(), QStringLiteral("# English guide"));
    }

    // The built-in guide and a built-in trust document, as the user gets them.
    void viewerShowsBuiltInDocuments()
    {
        // The default loader reads real resources. A Russian guide exists, so the first candidate
        // is used, and showGallery keeps its default.
        TutorialViewerArguments general;
        general.language = QStringLiteral("ru");
        TutorialViewerScreen guide(general);
        QCOMPARE(guide.loadedPath(), QStringLiteral("assets/tutorials/CIVILIAN_TUTORIAL_ru.md"));
        QVERIFY(guide.findChild<QWidget*>(QStringLiteral("illustrationGallery")));

        TutorialViewerArguments trust;
        trust.documentPath = QStringLiteral("assets/tutorials/trust/en/PUBLIC_SECURITY_MODEL.md");
        trust.language = QStringLiteral("ru");
        TutorialViewerScreen doc(trust);
        // The "en" directory in the given path is replaced by "ru", and that file exists.
        QCOMPARE(doc.loadedPath(), QStringLiteral("assets/tutorials/trust/ru/PUBLIC_SECURITY_MODEL.md"));
        // A trust document gets no gallery, even with showGallery left at its default.
        QVERIFY(!doc.findChild<QWidget*>(QStringLiteral("illustrationGallery")));
    }

    // Nothing to show: one translated error and "retry", which loads again.
    void viewerFailureOffersRetry()
    {
        // With an empty table, every candidate is missing.
        auto table = std::make_shared<QHash<QString, QByteArray>>();
        TutorialViewerArguments args;
        args.documentPath = QStringLiteral("assets/tutorials/trust/en/NOPE.md");
        TutorialViewerScreen screen(args, tableLoader(table));
        // The error text is the translated prefix, then ": ", then the requested path.
        QVERIFY(screen.errorText().startsWith(lt("tutorial_load_error") + QStringLiteral(": ")));
        QVERIFY(screen.errorText().contains(args.documentPath));
        auto* retry = screen.findChild<QPushButton*>(QStringLiteral("tutorialRetry"));
        QVERIFY(retry && !retry->isHidden());
        // The document is added under the plain trust path, the last candidate, which is reached
        // whatever language comes first.
        table->insert(QStringLiteral("assets/tutorials/trust/NOPE.md"), "found");
        QSignalSpy loaded(&screen, &TutorialViewerScreen::loaded);
        retry->click();
        // Retry loads again synchronously: exactly one loaded signal, carrying true.
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.at(0).at(0).toBool(), true);
        QCOMPARE(screen.errorText(), QString());
        QCOMPARE(screen.loadedText(), QStringLiteral("found"));
        // After a successful load the error is cleared and the retry button is hidden again.
        QVERIFY(retry->isHidden());
    }

    // A change of language loads once more, in the new language; saying the
    // same language again does not.
    void viewerReloadsOncePerLanguageChange()
    {
        auto table = std::make_shared<QHash<QString, QByteArray>>();
        table->insert(QStringLiteral("assets/tutorials/CIVILIAN_TUTORIAL_en.md"), "en");
        table->insert(QStringLiteral("assets/tutorials/CIVILIAN_TUTORIAL_fr.md"), "fr");
        TutorialViewerArguments args;
        args.showGallery = false;
        // No language is set in the arguments, so the screen follows the app language, English
        // here.
        TutorialViewerScreen screen(args, tableLoader(table));
        QCOMPARE(screen.loadedText(), QStringLiteral("en"));
        QSignalSpy loaded(&screen, &TutorialViewerScreen::loaded);
        LanguageNotifier::instance().setLanguage(QStringLiteral("fr"));
        // Polled, because the reload can arrive through the event loop after the notifier changes
        // the language.
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(screen.loadedText(), QStringLiteral("fr"));
        QCOMPARE(screen.loadedLanguage(), QStringLiteral("fr"));
        // Setting the same language again, then flushing the event loop twice, must leave the
        // count of loaded signals at one.
        LanguageNotifier::instance().setLanguage(QStringLiteral("fr"));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(loaded.size(), 1);
    }

    // F1 opens the tutorial over any screen, but not past a closed lock.
    void helpKeyOpensTheTutorial()
    {
        test::TestApp app(_dir.filePath(QStringLiteral("help")));
        {
            // The scope ends this window before the lock is set up for the second one.
            RootWindow root(*qApp, app.context);
            root.show();
            // The window is made active so that the F1 key click is delivered to it.
            QApplication::setActiveWindow(&root);
            auto* home = root.findChild<AppHome*>();
            home->finishSplash();
            QTRY_VERIFY(home->handlersInitialized());
            // Settings is opened first, to show that F1 works over a screen other than home.
            QVERIFY(root.navigator()->open(Place::Settings));
            QTest::keyClick(&root, Qt::Key_F1);
            QVERIFY(qobject_cast<GraphicTutorialScreen*>(root.navigator()->currentScreen()));
            QCOMPARE(root.navigator()->currentRoute(), QString::fromLatin1(routes::kTutorialCivilian));
            const int depth = root.navigator()->depth();
            // With the tutorial already on top, openTutorial returns false and pushes nothing.
            QVERIFY(!root.openTutorial());
            QCOMPARE(root.navigator()->depth(), depth);
        }
        // Two separate service objects share app.secureStore: the first stores the PIN, the second
        // enables the lock.
        AppLockService(app.secureStore, app.random, app.clock, app.appLock.argon2).setPin(QStringLiteral("1234"));
        AppLockService(app.secureStore, app.random, app.clock, app.appLock.argon2).setEnabled(true);
        app.appLock.session = std::make_shared<AppLockSession>();
        // A new window, built once the lock is enabled, starts behind the gate.
        RootWindow root(*qApp, app.context);
        root.show();
        auto* home = root.findChild<AppHome*>();
        home->finishSplash();
        // Waits until the gate is showing the lock screen itself.
        QTRY_VERIFY(root.findChild<AppLockGate*>() && root.findChild<AppLockGate*>()->showing()
                                                          == AppLockGate::Showing::lockScreen);
        QVERIFY(!root.openTutorial());
        // While locked, nothing is pushed and the navigator stays at depth 1.
        QCOMPARE(root.navigator()->depth(), 1);
    }

    // Pictures of the lock and the guides, two languages, both looks, wide
    // and narrow, for a person to look at (QUILLORA_SCREENSHOT_DIR).
    void screenshots()
    {
        // Runs only when the variable names an output directory; otherwise it is skipped.
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        QDir().mkpath(out);
        test::TestApp app(_dir.filePath(QStringLiteral("shots")));
        test::FakeMonotonicClock clock;
        // Two languages times two looks times two widths make eight rounds. Each round saves
        // twelve pictures, so 96 files in all.
        for (const char* language : {"en", "ru"}) {
            LanguageNotifier::instance().setLanguage(QString::fromLatin1(language));
            for (const bool dark : {false, true}) {
                AppThemes::apply(*qApp, dark);
                for (const int width : {1000, 600}) {
                    // Resizes to the round's width by 750, shows the widget, and processes events
                    // both before and after waiting for the thread pool, so that results posted
                    // from background work are painted.
                    const auto save = [&](QWidget* w, const QString& name) {
                        w->resize(width, 750);
                        w->show();
                        QCoreApplication::processEvents();
                        QThreadPool::globalInstance()->waitForDone();
                        QCoreApplication::processEvents();
                        // The multi-argument arg fills %1 to %4, and the separate arg(width) fills
                        // %5: directory/name_language_look_width.png.
                        QVERIFY(w->grab().save(QStringLiteral("%1/%2_%3_%4_%5.png")
                                                   .arg(out, name, QString::fromLatin1(language),
                                                        dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                                   .arg(width)));
                    };
                    // Builds a lock screen whose PIN check always answers wrong, with the given
                    // wait, and whose other callbacks do nothing.
                    const auto lockScreen = [&](qint64 wait, bool bio) {
                        return std::make_unique<AppLockScreen>(
                            [wait](const QString&, std::function<void(PinCheck)> done, std::function<void(const QString&)>) {
                                done({PinCheck::Outcome::wrong, wait});
                            },
                            [](std::function<void(bool)>) {}, [] {}, bio, clock);
                    };
                    {
                        auto s = lockScreen(0, true);
                        save(s.get(), QStringLiteral("lock_normal"));
                    }
                    {
                        auto s = lockScreen(0, false);
                        s->pinField()->edit()->setText(QStringLiteral("1234"));
                        s->submit();
                        save(s.get(), QStringLiteral("lock_wrong"));
                    }
                    {
                        // A non-zero wait, so the picture shows the lock screen after a wrong PIN
                        // that comes with a wait.
                        auto s = lockScreen(480'000, false);
                        s->pinField()->edit()->setText(QStringLiteral("1234"));
                        s->submit();
                        save(s.get(), QStringLiteral("lock_waiting"));
                    }
                    {
                        test::FailingKeysStore store;
                        // The lock is enabled in the failing store. Reads of the hash key are then
                        // made to fail, so the gate cannot check a PIN and settles on its retry
                        // state.
                        AppLockService(store, app.random, app.clock, app.appLock.argon2).setEnabled(true);
                        store.failingReads = {QString::fromLatin1(AppLockService::kHashKey)};
                        AppLockServices services = app.appLock;
                        // Copies the app's lock services, swapping in the failing store and a
                        // fresh session.
                        AppLockServices broken{store, services.random, services.clock, services.monotonic,
                                               services.biometrics, services.lifecycle,
                                               std::make_shared<AppLockSession>(), services.argon2};
                        AppLockGate gate(new QWidget, broken, {});
                        QSignalSpy settled(&gate, &AppLockGate::settled);
                        // Waits, with QSignalSpy's default timeout, until the gate reports it has
                        // settled, before taking its picture.
                        QVERIFY(settled.wait());
                        save(&gate, QStringLiteral("lock_retry"));
                    }
                    // The first three onboarding pages, each reached by calling next on a fresh
                    // screen.
                    for (int page = 0; page < 3; ++page) {
                        InMemoryPreferences prefs;
                        OnboardingScreen s(prefs, {});
                        for (int i = 0; i < page; ++i)
                            s.next();
                        save(&s, QStringLiteral("onboarding_%1").arg(page + 1));
                    }
                    {
                        Navigator nav;
                        registerAppRoutes(nav, app.context);
                        // Home is pushed under the tutorial, so the pictures show the stack as the
                        // app builds it.
                        nav.push(QString::fromLatin1(routes::kHome));
                        nav.push(QString::fromLatin1(routes::kTutorialCivilian));
                        save(&nav, QStringLiteral("tutorial_1"));
                        // Moves to the second tutorial page for the next picture.
                        qobject_cast<GraphicTutorialScreen*>(nav.currentScreen())->next();
                        save(&nav, QStringLiteral("tutorial_2"));
                        nav.push(QString::fromLatin1(routes::kTutorialMarkdown));
                        save(&nav, QStringLiteral("viewer"));
                        nav.push(QString::fromLatin1(routes::kSettings));
                        save(&nav, QStringLiteral("settings"));
                    }
                    {
                        PinDialog dialog([](const QString&) {});
                        // Three digits are entered and save is called, so the picture shows the
                        // dialog after a save of that entry.
                        dialog.pinField()->edit()->setText(QStringLiteral("123"));
                        dialog.save();
                        save(&dialog, QStringLiteral("pin_dialog"));
                    }
                }
            }
        }
        // Restores the light look, so later tests do not inherit the dark one.
        AppThemes::apply(*qApp, false);
    }
};

// A full application object is created, because these tests build widgets and windows.
QTEST_MAIN(TstGuides)
#include "tst_guides.moc"
