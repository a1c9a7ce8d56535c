/*
 * Drives the re-encryption dashboard through a Navigator built on one shared TestApp, and checks
 * its scheduled-entry list, its counters, the monitoring toggle and its confirmation dialogs.
 * initTestCase builds the TestApp in a temporary directory and sets the language to English. init
 * builds a new Navigator for each test, with a blank "/start" page as its base, so opening a
 * screen always pushes onto a known stack. cleanup destroys that Navigator and cancels every
 * scheduled entry, so the shared reencryption service starts empty for the next test. Helpers
 * schedule entries, find visible message boxes by object name and press buttons by their localized
 * label.
 */
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/text/Localization.h"
#include "features/reencryption/ui/ReencryptionDashboardScreen.h"
#include "features/settings/ui/SettingsScreen.h"
#include "support/TestFiles.h"
#include "support/app/TestApp.h"
#include "ui/AppThemes.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

using namespace quillora;

namespace {

// Looks up the localized text for a Latin-1 key, so checks compare against whatever the current
// language gives rather than fixed English strings.
QString txt(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

} // namespace

class TstReencryptionDashboard : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Created once in initTestCase and shared by every test, which is why cleanup must cancel the
    // entries each test schedules.
    std::unique_ptr<test::TestApp> _app;
    // Rebuilt in init and destroyed in cleanup, so each test gets a fresh screen stack.
    std::unique_ptr<Navigator> _nav;

    // Returns null when the current screen is not a dashboard, so callers check the result with
    // QVERIFY before using it.
    ReencryptionDashboardScreen* open()
    {
        _nav->open(Place::ReencryptionDashboard);
        return qobject_cast<ReencryptionDashboardScreen*>(_nav->currentScreen());
    }

    // Entries named c1 ... cN, ending in an hour.
    void schedule(int count)
    {
        // The end is one hour past the app clock's current time: 3'600'000'000 microseconds is
        // 3600 seconds.
        const codec::IsoTime end = codec::IsoTime::fromMicros(_app->clock.nowMicros() + 3'600'000'000LL, false);
        for (int i = 1; i <= count; ++i) {
            // Names are numbered from 1 in scheduling order, so the tests can expect c1 first and
            // c5 as the fifth row; each working copy path is the container path plus
            // ".temp_decrypted".
            const QString path = _dir.filePath(QStringLiteral("c%1.combined").arg(i));
            _app->reencryption.scheduleAutoReencrypt(path, path + ".temp_decrypted", end, {});
        }
    }

    // Only visible boxes count, so a hidden box with the same name is skipped; returns null when
    // none is shown. The screen has to show the box without a blocking loop, because this lookup
    // runs after click() has returned.
    QMessageBox* dialog(QWidget* screen, const char* name)
    {
        for (QMessageBox* box : screen->findChildren<QMessageBox*>(QString::fromLatin1(name)))
            if (box->isVisible())
                return box;
        return nullptr;
    }

    // The button is matched by its localized caption, so the key must be the same one the screen
    // used for that button; the first match is clicked and the test fails if no caption matches.
    void answer(QMessageBox* box, const char* key)
    {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == txt(key)) {
                b->click();
                return;
            }
        QFAIL("no such button");
    }

private slots:
    void initTestCase()
    {
        // Test mode redirects QStandardPaths to test locations, so the run never writes to the
        // user's real data folders.
        QStandardPaths::setTestModeEnabled(true);
        _app = std::make_unique<test::TestApp>(_dir.path());
        // Localization reads its state from the test preferences, and English is then forced so
        // every txt() and L:: lookup matches the screen's text.
        initializeLocalization(_app->preferences);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        _nav = std::make_unique<Navigator>();
        registerAppRoutes(*_nav, _app->context);
        // A blank base page means the dashboard is pushed on top of something, not used as the
        // root of the stack.
        _nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        _nav->push(QStringLiteral("/start"));
        _nav->resize(900, 700);
        _nav->show();
    }

    void cleanup()
    {
        // The screen goes first; then every entry is cancelled by its container path, so the next
        // test's counters start at zero; watching of working copies is stopped as well.
        _nav.reset();
        for (const ScheduledReencryption& s : _app->reencryption.scheduledReencryptions())
            _app->reencryption.cancelAutoReencrypt(s.containerPath);
        _app->workingCopies.stopWatching();
    }

    // With 7 entries the list shows only five rows, c1 to c5 in order, and sums up the rest as
    // "and more" with count 7 - 5 = 2. Both counters still count all 7, and only the five shown
    // rows get a cancel button.
    void sevenEntriesShowFiveRowsAndTheRest()
    {
        schedule(7);
        ReencryptionDashboardScreen* screen = open();
        QVERIFY(screen);
        const QStringList rows = screen->scheduledRowTexts();
        QCOMPARE(rows.size(), 5);
        QVERIFY(rows.first().startsWith(QStringLiteral("c1.combined, ")));
        QVERIFY(rows.last().startsWith(QStringLiteral("c5.combined, ")));
        QCOMPARE(screen->moreText(), L::fmt(QStringLiteral("and_more_files"), {{QStringLiteral("count"), QStringLiteral("2")}}));
        QCOMPARE(screen->counterText(QStringLiteral("trackedFiles")), QStringLiteral("7"));
        QCOMPARE(screen->counterText(QStringLiteral("activeTimers")), QStringLiteral("7"));
        QCOMPARE(screen->findChildren<QToolButton*>(QStringLiteral("cancelScheduled")).size(), 5);
    }

    // With nothing scheduled there are no rows and no "more" text, and the placeholder label is
    // shown.
    void emptyListSaysSo()
    {
        ReencryptionDashboardScreen* screen = open();
        QVERIFY(screen->scheduledRowTexts().isEmpty());
        // isVisibleTo checks visibility relative to the screen, so the result does not depend on
        // the window being mapped yet.
        QVERIFY(screen->findChild<QLabel*>(QStringLiteral("noScheduled"))->isVisibleTo(screen));
        QVERIFY(screen->moreText().isEmpty());
    }

    // Stopping: the watcher shows deactivated, timers drop to 0 while the
    // entries stay, listed without a cancel button.
    void stopMonitoringLeavesInactiveEntries()
    {
        schedule(2);
        ReencryptionDashboardScreen* screen = open();
        // Monitoring is started first so that the stop leaves a state that was really active.
        screen->startMonitoring();
        QVERIFY(screen->watcherText().endsWith(txt("active")));
        screen->stopMonitoring();
        QVERIFY(screen->watcherText().endsWith(txt("deactivated")));
        QCOMPARE(screen->counterText(QStringLiteral("activeTimers")), QStringLiteral("0"));
        QCOMPARE(screen->counterText(QStringLiteral("trackedFiles")), QStringLiteral("2"));
        QCOMPARE(screen->findChildren<QToolButton*>(QStringLiteral("cancelScheduled")).size(), 0);
        for (const QString& row : screen->scheduledRowTexts())
            QVERIFY(row.contains(txt("deactivated")));
    }

    void cancellingAsksFirst()
    {
        schedule(2);
        ReencryptionDashboardScreen* screen = open();
        // The first cancel button belongs to c1's row. The button list is fetched again before
        // each click, so it reflects the rows as they are now.
        screen->findChildren<QToolButton*>(QStringLiteral("cancelScheduled")).first()->click();
        QMessageBox* box = dialog(screen, "confirmCancelReencrypt");
        QVERIFY(box);
        answer(box, "cancel");
        // Declining leaves both entries in the service itself, not only on the screen.
        QCOMPARE(_app->reencryption.stats().trackedFiles, 2);
        screen->findChildren<QToolButton*>(QStringLiteral("cancelScheduled")).first()->click();
        answer(dialog(screen, "confirmCancelReencrypt"), "confirm");
        QCOMPARE(_app->reencryption.stats().trackedFiles, 1);
        QCOMPARE(screen->scheduledRowTexts().size(), 1);
        // Confirming removed c1, so c2 is the only row left.
        QVERIFY(screen->scheduledRowTexts().first().startsWith(QStringLiteral("c2.combined")));
    }

    // Declining keeps the watched files; confirming destroys them.
    void clearingWatchedFilesAsksFirst()
    {
        // A decrypted working copy with some plain content is watched directly, which gives one
        // watched file and one recent file.
        const QString copy = _dir.filePath(QStringLiteral("w.combined.temp_decrypted"));
        test::writeFile(copy, "plain");
        _app->workingCopies.watchFile(copy);
        ReencryptionDashboardScreen* screen = open();
        QCOMPARE(screen->counterText(QStringLiteral("watchedFilesCount")), QStringLiteral("1"));
        QCOMPARE(screen->counterText(QStringLiteral("recentFiles")), QStringLiteral("1"));
        screen->findChild<QPushButton*>(QStringLiteral("clearFiles"))->click();
        answer(dialog(screen, "confirmClearFiles"), "cancel");
        QVERIFY(QFile::exists(copy));
        QCOMPARE(screen->counterText(QStringLiteral("watchedFilesCount")), QStringLiteral("1"));
        screen->findChild<QPushButton*>(QStringLiteral("clearFiles"))->click();
        answer(dialog(screen, "confirmClearFiles"), "confirm");
        // Confirming deletes the working copy from disk and the watched count drops to 0.
        QVERIFY(!QFile::exists(copy));
        QCOMPARE(screen->counterText(QStringLiteral("watchedFilesCount")), QStringLiteral("0"));
    }

    // One row is a parsable ISO time; the other is text that is not a time and must come back
    // unchanged.
    void endTimeFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("local time") << "2026-12-14T09:05:00.000" << "14.12.26 09:05";
        QTest::newRow("not a time") << "next tuesday" << "next tuesday";
    }

    void endTimeFormat()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // For the time row the expected text is recomputed as the same instant in the machine's
        // local zone, formatted dd.MM.yy HH:mm, so the check holds in any time zone; the other row
        // keeps its literal expectation.
        if (text.startsWith(QStringLiteral("2026")))
            shown = codec::IsoTime::parse(text)->toDateTime().toLocalTime().toString(QStringLiteral("dd.MM.yy HH:mm"));
        QCOMPARE(ReencryptionDashboardScreen::formatEndTime(text), shown);
    }

    void reachableFromSettings()
    {
        _nav->open(Place::Settings);
        // The settings screen must have an enabled button that leads to the dashboard.
        auto* button = _nav->currentScreen()->findChild<QPushButton*>(QStringLiteral("openReencryptionDashboard"));
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        button->click();
        QVERIFY(qobject_cast<ReencryptionDashboardScreen*>(_nav->currentScreen()));
    }

    // Pictures for a person to look at, only when asked for.
    void screenshots()
    {
        // Screenshots are taken only when the environment variable names a folder; otherwise the
        // test is skipped.
        const QString folder = qEnvironmentVariable("QUILLORA_SHOTS_DIR");
        if (folder.isEmpty())
            QSKIP("QUILLORA_SHOTS_DIR not set");
        QDir().mkpath(folder);
        schedule(7);
        const QString copy = _dir.filePath(QStringLiteral("shot.combined.temp_decrypted"));
        test::writeFile(copy, "plain");
        _app->workingCopies.watchFile(copy);
        // Watching is started so the shots show the watcher as active.
        _app->workingCopies.startWatching();
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        // Two languages times two themes times two widths gives 8 layouts, and each is saved twice
        // (top and end), so 16 images.
        for (const char* language : {"en", "ru"}) {
            LanguageNotifier::instance().setLanguage(QString::fromLatin1(language));
            for (const bool dark : {false, true}) {
                AppThemes::apply(*app, dark);
                for (const int width : {1000, 600}) {
                    // The navigator is rebuilt for every shot so the screen is built fresh in the
                    // current language, theme and width.
                    _nav.reset();
                    init();
                    // The height comes from the environment when it is a positive integer;
                    // otherwise it is 750.
                    _nav->resize(width, qEnvironmentVariableIntValue("QUILLORA_SHOTS_HEIGHT") > 0 ? qEnvironmentVariableIntValue("QUILLORA_SHOTS_HEIGHT") : 750);
                    open();
                    // Nested layouts settle one level per pass.
                    for (int pass = 0; pass < 5; ++pass)
                        QCoreApplication::processEvents();
                    // The three-argument arg fills %1 to %3 and the next arg fills %4, giving for
                    // example dashboard_en_dark_600.png in the folder.
                    const QString name = QStringLiteral("%1/dashboard_%2_%3_%4.png")
                                             .arg(folder, QString::fromLatin1(language),
                                                  dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                             .arg(width);
                    QVERIFY(_nav->grab().save(name));
                    // And the end of the screen, where the schedules are.
                    for (QScrollArea* area : _nav->currentScreen()->findChildren<QScrollArea*>())
                        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                    QCoreApplication::processEvents();
                    QVERIFY(_nav->grab().save(QString(name).replace(QStringLiteral(".png"), QStringLiteral("_end.png"))));
                }
            }
        }
        // English and the light theme are restored so any test run after this one sees the usual
        // setup.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        AppThemes::apply(*app, false);
    }
};

QTEST_MAIN(TstReencryptionDashboard)
#include "tst_reencryption_dashboard.moc"
