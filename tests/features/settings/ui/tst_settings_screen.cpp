/*
 * Tests SettingsScreen widgets and their wiring: navigation in and out, guide and trust-document
 * rows, cleanup controls, reset, diagnostics text, cache clearing and server-list editing, plus a
 * command-line run that must use the lists saved here. initTestCase builds one shared TestApp.
 * init creates a Navigator with the app routes and a "/test_settings" route. That route builds a
 * SettingsScreen from the store and settings that the screen() helper sets just before pushing,
 * and it swaps capsule cleanup for a recorder. cleanup destroys the navigator, waits for the
 * global thread pool and drains events before dropping the in-memory store, so background work
 * never outlives the store it reads.
 */
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/settings/SecureSettingsService.h"
#include "core/storage/CredentialStores.h"
#include "core/text/Localization.h"
#include "features/home/ui/MainHomeScreen.h"
#include "features/onboarding/ui/GraphicTutorialScreen.h"
#include "features/onboarding/ui/OnboardingScreen.h"
#include "features/onboarding/ui/TutorialViewerScreen.h"
#include "features/settings/ui/SettingsScreen.h"
#include "features/storage_picker/ui/StorageFilePickerScreen.h"
#include "support/CliRunner.h"
#include "support/FakeConnectivity.h"
#include "support/FakeSntpServer.h"
#include "support/app/TestApp.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

using namespace quillora;

namespace {

// Records one call to the replaced capsule cleanup: the two flags and the days passed, if any.
struct CleanupCall {
    bool files = false;
    bool temp = false;
    std::optional<int> days;
};

} // namespace

class TstSettingsScreen : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<test::TestApp> _app;
    std::unique_ptr<Navigator> _nav;
    // Replaced on every screen() call, so each screen gets a SettingsService bound to the store
    // that test chose.
    std::shared_ptr<SecureSettingsService> _settings;
    // Points to the store the next pushed screen will use; screen() sets it, and the route
    // dereferences it when building the screen.
    CredentialStore* _store = nullptr;
    std::unique_ptr<CredentialStore> _ownStore;
    // A shared pointer, so the cleanup callback holds its own copy of it and can append even if
    // this member is replaced by the next init.
    std::shared_ptr<QList<CleanupCall>> _cleanups;
    // Outlives the screen and its background work, as the program's store does.
    std::unique_ptr<InMemoryCredentialStore> _memory;

    // The store and settings have to be set before the push, because the route reads them while it
    // builds the screen.
    SettingsScreen* screen(CredentialStore& store)
    {
        _store = &store;
        _settings = std::make_shared<SecureSettingsService>(store);
        _settings->initialize();
        _nav->push(QStringLiteral("/test_settings"));
        return qobject_cast<SettingsScreen*>(_nav->currentScreen());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _app = std::make_unique<test::TestApp>(_dir.path());
        initializeLocalization(_app->preferences);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        _cleanups = std::make_shared<QList<CleanupCall>>();
        _memory = std::make_unique<InMemoryCredentialStore>();
        _nav = std::make_unique<Navigator>();
        registerAppRoutes(*_nav, _app->context);
        _nav->registerRoute(QStringLiteral("/test_settings"), [this](Navigator& nav, const QVariant&) -> QWidget* {
            SettingsServices services{_settings, *_store, _app->preferences, _app->themes, _app->folders,
                                      _app->trustedTime, {}};
            // The recorder logs the call and returns fixed stats, with the second value set to 1
            // only when files were asked for.
            services.capsuleCleanup = [calls = _cleanups](bool files, bool temp, std::optional<int> days) {
                calls->append({files, temp, days});
                return CapsuleCleanupStats{2, files ? 1 : 0, 0};
            };
            return new SettingsScreen(nav, std::move(services));
        });
        _nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        _nav->push(QStringLiteral("/start"));
        _nav->resize(900, 900);
        _nav->show();
    }

    void cleanup()
    {
        // The screen is destroyed first; background tasks are then waited for and their queued
        // events delivered, and only after that is the store freed.
        _nav.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        _memory.reset();
    }

    // The home screen's settings button opens the settings screen, which has an app-lock section
    // and shows the version. Browse opens the file picker, and Escape pops back one screen at a
    // time, first to settings and then to home.
    void settingsButtonOpensTheScreenAndEscapeGoesBack()
    {
        _nav->registerRoute(QStringLiteral("/home_test"), [this](Navigator& nav, const QVariant&) -> QWidget* {
            return new MainHomeScreen(nav, _app->themes);
        });
        _nav->push(QStringLiteral("/home_test"));
        QWidget* home = _nav->currentScreen();
        auto* button = home->findChild<QToolButton*>(QStringLiteral("settingsButton"));
        QVERIFY(button->isEnabled());
        button->click();
        auto* settings = qobject_cast<SettingsScreen*>(_nav->currentScreen());
        QVERIFY(settings);
        // The app lock's controls have a place waiting for them.
        QVERIFY(settings->appLockSection());
        QVERIFY(settings->findChild<QWidget*>(QStringLiteral("appLockSection")));
        QVERIFY(settings->findChild<QLabel*>(QStringLiteral("versionText"))->text().contains(QStringLiteral(QUILLORA_VERSION)));
        auto* browse = settings->findChild<QPushButton*>(QStringLiteral("browseFiles"));
        QVERIFY(browse->isEnabled());
        browse->click();
        QVERIFY(qobject_cast<StorageFilePickerScreen*>(_nav->currentScreen()));
        // The window has to be active before key clicks go to the focused screen; QTRY waits
        // because going back may happen after the key event.
        _nav->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_nav.get()));
        _nav->currentScreen()->setFocus();
        QTest::keyClick(_nav->currentScreen(), Qt::Key_Escape);
        QTRY_COMPARE(_nav->currentScreen(), static_cast<QWidget*>(settings));
        settings->setFocus();
        QTest::keyClick(settings, Qt::Key_Escape);
        QTRY_COMPARE(_nav->currentScreen(), home);
    }

    // Each guide row opens its screen through the program's own routes; the
    // introduction comes back at the next start too.
    void guideRowsOpenTheirScreens()
    {
        // Hiding the introduction is set first, so the check below proves that opening it again
        // resets the flag to "false".
        _app->preferences.setValue(QString::fromLatin1(OnboardingScreen::kHideKey), QStringLiteral("true"));
        SettingsScreen* settings = screen(*_memory);
        // Pops back to the settings screen before each click, so every button is pressed from
        // settings no matter what the last one opened.
        const auto openFrom = [&](const char* button) {
            while (_nav->currentScreen() != settings)
                _nav->pop();
            settings->findChild<QPushButton*>(QString::fromLatin1(button))->click();
            return _nav->currentScreen();
        };
        auto* full = qobject_cast<TutorialViewerScreen*>(openFrom("fullTutorial"));
        QVERIFY(full);
        // The viewer loads in the background, so the test waits until loading ends before checking
        // for an error.
        QTRY_VERIFY(!full->loading());
        QVERIFY(full->errorText().isEmpty());
        QVERIFY(qobject_cast<GraphicTutorialScreen*>(openFrom("quickTutorial")));
        QVERIFY(qobject_cast<OnboardingScreen*>(openFrom("showOnboardingAgain")));
        QCOMPARE(_app->preferences.value(QString::fromLatin1(OnboardingScreen::kHideKey)), QStringLiteral("false"));
    }

    // A trust document opens in the document viewer, in the interface's
    // language, once its dialog has closed.
    void trustDocumentOpensInTheViewer()
    {
        LanguageNotifier::instance().setLanguage(QStringLiteral("de"));
        // The scope guard puts English back even when a QVERIFY returns early.
        const auto english = qScopeGuard([] { LanguageNotifier::instance().setLanguage(QStringLiteral("en")); });
        SettingsScreen* settings = screen(*_memory);
        settings->findChild<QPushButton*>(QStringLiteral("trustDocuments"))->click();
        auto* dialog = settings->findChild<QDialog*>(QStringLiteral("trustDocumentsDialog"));
        QVERIFY(dialog);
        const QList<QPushButton*> entries = dialog->findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^trustDoc_")));
        QVERIFY(!entries.isEmpty());
        entries.first()->click();
        TutorialViewerScreen* viewer = nullptr;
        // QTRY waits because the viewer opens only after the dialog has closed, not during the
        // click.
        QTRY_VERIFY((viewer = qobject_cast<TutorialViewerScreen*>(_nav->currentScreen())));
        QTRY_VERIFY(!viewer->loading());
        QVERIFY2(viewer->errorText().isEmpty(), qPrintable(viewer->errorText()));
        // The loaded path has the German folder, which matches the interface language set above.
        QVERIFY(viewer->loadedPath().contains(QStringLiteral("/trust/de/")));
        QVERIFY(!viewer->loadedText().isEmpty());
    }

    void cleanupControlsStoreAndRunTheRules()
    {
        InMemoryCredentialStore& store = *_memory;
        SettingsScreen* s = screen(store);
        QSignalSpy ran(s, &SettingsScreen::cleanupRan);
        // Choosing 90 days turns cleanup on and runs it once with 90 days; QTRY waits because the
        // run finishes later.
        s->chooseHistoryDays(90);
        QTRY_COMPARE(ran.size(), 1);
        QCOMPARE(_cleanups->size(), 1);
        QCOMPARE(_cleanups->first().days, std::optional<int>(90));
        QVERIFY(_settings->isCapsuleAutoCleanupEnabled());
        QCOMPARE(_settings->capsuleHistoryTtlDays(), 90);
        QVERIFY(s->findChild<QCheckBox*>(QStringLiteral("autoCleanup"))->isChecked());

        // Choosing 0 turns cleanup off without running; the next expected count of 2 shows that no
        // run was added here.
        s->chooseHistoryDays(0);
        QVERIFY(!_settings->isCapsuleAutoCleanupEnabled());
        QVERIFY(!s->findChild<QCheckBox*>(QStringLiteral("autoCleanup"))->isChecked());
        // Ticking the box with no days kept picks 30 and runs.
        s->findChild<QCheckBox*>(QStringLiteral("autoCleanup"))->click();
        QTRY_COMPARE(ran.size(), 2);
        QCOMPARE(_cleanups->last().days, std::optional<int>(30));
        QCOMPARE(_settings->capsuleHistoryTtlDays(), 30);
        // Ticking delete-files while cleanup is on stores the choice and runs with files set.
        s->findChild<QCheckBox*>(QStringLiteral("deleteFiles"))->click();
        QTRY_COMPARE(ran.size(), 3);
        QVERIFY(_cleanups->last().files);
        QVERIFY(_settings->capsuleDeleteFiles());
    }

    void resetKeepsTheLockAndShowsTheDefaults()
    {
        InMemoryCredentialStore& store = *_memory;
        store.write(QStringLiteral("applock"), QStringLiteral("pin_hash"), QStringLiteral("h"));
        store.write(QStringLiteral("keystore"), QStringLiteral("k1"), QStringLiteral("key"));
        SettingsScreen* s = screen(store);
        // Unticking secure deletion and saving a custom time server give reset two settings to put
        // back.
        s->findChild<QCheckBox*>(QStringLiteral("secureDeletion"))->click();
        QVERIFY(!_settings->isSecureDeletionEnabled());
        s->serverEditor(ServerList::timeServers)->setPlainText(QStringLiteral("127.0.0.1:1123"));
        QVERIFY(s->saveServerList(ServerList::timeServers));
        QSignalSpy reset(s, &SettingsScreen::settingsReset);
        s->resetSettings();
        // The reset signal is emitted once, synchronously. Afterwards the checkbox and the server
        // editor show the defaults, one line each, and the lock hash and key survive.
        QCOMPARE(reset.size(), 1);
        QVERIFY(_settings->isSecureDeletionEnabled());
        QVERIFY(s->findChild<QCheckBox*>(QStringLiteral("secureDeletion"))->isChecked());
        QCOMPARE(s->serverEditor(ServerList::timeServers)->toPlainText().split(u'\n'),
                 defaultServerLines(ServerList::timeServers));
        QCOMPARE(store.read(QStringLiteral("applock"), QStringLiteral("pin_hash")), QStringLiteral("h"));
        QCOMPARE(store.read(QStringLiteral("keystore"), QStringLiteral("k1")), QStringLiteral("key"));
    }

    void diagnosticsNameTheStoreButNoSecret()
    {
        InMemoryCredentialStore& keyring = *_memory;
        keyring.write(QStringLiteral("keystore"), QStringLiteral("k1"), QStringLiteral("SECRET-VALUE-123"));
        SettingsScreen* s = screen(keyring);
        QSignalSpy refreshed(s, &SettingsScreen::diagnosticsRefreshed);
        // Diagnostics fill in later, so the test waits for the refresh signal before reading
        // labels.
        QTRY_VERIFY(!refreshed.isEmpty());
        QCOMPARE(s->findChild<QLabel*>(QStringLiteral("credentialStore"))->text(), L::get(QStringLiteral("settings_store_secret_service")));
        for (QLabel* label : s->findChildren<QLabel*>())
            QVERIFY(!label->text().contains(QStringLiteral("SECRET-VALUE-123")));
        // With no time data stored the status shows 50, the default score read from an empty
        // store.
        QVERIFY(s->findChild<QLabel*>(QStringLiteral("timeStatus"))->text().contains(QStringLiteral("50")));
        // For the encrypted-file store the description is the file-store text plus a second line
        // saying only file permissions protect it.
        EncryptedFileCredentialStore file(_dir.filePath(QStringLiteral("creds.bin")));
        // The fallback says plainly that only the file's permissions guard it.
        QCOMPARE(SettingsScreen::credentialStoreDescription(file),
                 L::get(QStringLiteral("settings_store_encrypted_file")) + QLatin1Char('\n')
                     + L::get(QStringLiteral("settings_store_file_permissions_only")));
    }

    void clearCacheEmptiesOnlyThePrivateTemporaryRoot()
    {
        InMemoryCredentialStore& store = *_memory;
        SettingsScreen* s = screen(store);
        const QString root = _app->folders.tempRoot;
        QVERIFY(QDir().mkpath(root + QStringLiteral("/work")));
        QFile inside(root + QStringLiteral("/work/plain.txt"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.write("plaintext");
        inside.close();
        // The root is limited to its owner first, so the clearing has to work inside a private
        // directory.
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString beside = QFileInfo(root).absolutePath() + QStringLiteral("/neighbour.txt");
        QFile other(beside);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QSignalSpy cleared(s, &SettingsScreen::cacheCleared);
        // The signal's argument is true on success. The file inside the root is gone, the root
        // stays a directory, and the file next to it is untouched.
        s->clearCache(true);
        QTRY_COMPARE(cleared.size(), 1);
        QVERIFY(cleared.first().first().toBool());
        QVERIFY(!QFile::exists(inside.fileName()));
        QVERIFY(QFileInfo(root).isDir());
        QVERIFY(QFile::exists(beside));
    }

    void invalidServerLineIsRefusedWithItsLine()
    {
        InMemoryCredentialStore& store = *_memory;
        SettingsScreen* s = screen(store);
        // The second line uses a scheme that probes do not allow, so saving must fail.
        s->serverEditor(ServerList::connectivityProbes)->setPlainText(QStringLiteral("https://ok.example/\nftp://bad.example/"));
        QVERIFY(!s->saveServerList(ServerList::connectivityProbes));
        const QList<QLabel*> errors = s->findChildren<QLabel*>(QStringLiteral("serverError"));
        bool shown = false;
        // Some visible error label must contain 2, the bad line's position counting from one.
        for (QLabel* e : errors)
            shown = shown || (e->isVisibleTo(s) && e->text().contains(QStringLiteral("2")));
        QVERIFY(shown);
        // The refused list is not stored, so the probes stay at their defaults; restoring defaults
        // then hides every error label.
        QCOMPARE(_settings->listValue(QStringLiteral("connectivity_probe_urls")), defaultServerLines(ServerList::connectivityProbes));
        s->restoreServerDefaults(ServerList::connectivityProbes);
        for (QLabel* e : errors)
            QVERIFY(!e->isVisibleTo(s));
    }

    void serverListEditedHereIsUsedByTheCommandLine()
    {
        // The store the command line opens in a throwaway home without a session bus.
        QTemporaryDir home;
        // The command line runs with a throwaway home, and the credentials file is created where
        // it looks under that home, so both sides share one encrypted store.
        const QProcessEnvironment env = test::throwawayHomeEnvironment(home.path());
        const QString appData = home.path() + QStringLiteral("/.local/share/Quillora");
        QVERIFY(QDir().mkpath(appData));
        EncryptedFileCredentialStore store(appData + QStringLiteral("/credentials.bin"));
        SettingsScreen* s = screen(store);

        SystemClock clock;
        // A local SNTP server with a 1500 ms offset and a probe server answering 204 stand in for
        // the network; the DNS list is left empty.
        test::FakeSntpServer ntp(clock, {.offsetMs = 1500});
        test::FakeHttpProbeServer probe(204);
        s->serverEditor(ServerList::timeServers)->setPlainText(ntp.setting());
        s->serverEditor(ServerList::connectivityProbes)->setPlainText(probe.url());
        s->serverEditor(ServerList::dnsProbes)->setPlainText(QString());
        for (ServerList list : {ServerList::timeServers, ServerList::connectivityProbes, ServerList::dnsProbes})
            QVERIFY(s->saveServerList(list));

        QProcess cli;
        cli.setProcessEnvironment(env);
        // The command-line tool asks for JSON time output under the strict profile with a 2000 ms
        // limit, and it gets up to 60 s to finish.
        cli.start(qEnvironmentVariable("QUILLORA_CLI"),
                  {QStringLiteral("--json"), QStringLiteral("time"), QStringLiteral("--profile"), QStringLiteral("strict"),
                   QStringLiteral("--time-limit-ms"), QStringLiteral("2000")});
        QVERIFY(cli.waitForFinished(60000));
        const QByteArray out = cli.readAllStandardOutput().trimmed();
        QCOMPARE(cli.exitCode(), 0);
        const nlohmann::json json = nlohmann::json::parse(out.toStdString(), nullptr, false);
        // Both a trusted result and a sync are required, and each fake server must have been
        // contacted, which proves the saved lists were used.
        QCOMPARE(json["isTrusted"], true);
        QCOMPARE(json["syncPerformed"], true);
        QVERIFY(ntp.requests() >= 1);
        QVERIFY(probe.requests() >= 1);
        // The screen's background reads end before the store does.
        _nav.reset();
        QThreadPool::globalInstance()->waitForDone();
    }
};

QTEST_MAIN(TstSettingsScreen)
#include "tst_settings_screen.moc"
