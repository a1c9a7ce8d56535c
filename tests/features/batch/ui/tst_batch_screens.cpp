/*
 * Drives the batch encryption and decryption screens through the app's Navigator, over the
 * combined logic of a CombinedWorld. init builds a fresh world, logic factory, GatedFactory and
 * Navigator for every test. It registers test routes that build screens over either factory, plus
 * a viewer route that records what it is asked to show. cleanup tears the navigator down and waits
 * on the global thread pool, so no run outlives its test. Helpers type passwords, wait for a
 * screen's runFinished signal, and close alerts and share dialogs so a test can go on.
 */
#include "../../combined/CombinedTestKit.h"

#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/storage/TempRoot.h"
#include "core/text/Localization.h"
#include "features/batch/BatchLogic.h"
#include "features/batch/BatchOperations.h"
#include "features/batch/ui/BatchDecryptionScreen.h"
#include "features/batch/ui/BatchOperationsScreen.h"
#include "features/batch/ui/BatchParts.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "features/home/ui/MainHomeScreen.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "ui/ScreenParts.h"
#include "support/app/TestApp.h"
#include "ui/AppShell.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace quillora;
using quillora::test::CombinedWorld;

namespace {

// Returns the localized text for a key given as a Latin-1 C string.
QString txt(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Holds every file that starts once the file named "gate" has started, until
// the test lets them go: the cancel is then seen before more files could
// have started, whatever the machine's speed.
class GatedFactory final : public BatchLogicFactory {
public:
    // The wrapped factory is held by reference and must outlive this one. Here both live in the
    // fixture and are remade together in init.
    explicit GatedFactory(BatchLogicFactory& inner) : _inner(inner) {}
    // Every logic the engine asks for wraps one made by the inner factory with the same scheduler,
    // so each file passes the gate check before the real work.
    std::unique_ptr<BatchFileLogic> createLogic(ReencryptionScheduler* s) override
    {
        return std::make_unique<Logic>(*this, _inner.createLogic(s));
    }
    ReencryptionScheduler* scheduler() override { return _inner.scheduler(); }
    // The flag is set under the mutex before notify_all, so a held file either sees it at its
    // check or is woken. All held files then go on together.
    void release()
    {
        const std::lock_guard lock(_mutex);
        _released = true;
        _wake.notify_all();
    }

private:
    class Logic final : public BatchFileLogic {
    public:
        Logic(GatedFactory& f, std::unique_ptr<BatchFileLogic> inner) : _f(f), _inner(std::move(inner)) {}
        // The gate file sets _entered before the wait test, so it is held too. Files already past
        // this block run unhindered. Every later call waits until release, or at most 120 seconds,
        // and then runs its real encryption.
        QString encryptFileCombined(const QString& path, const CombinedEncryptionOptions& options) override
        {
            {
                std::unique_lock lock(_f._mutex);
                if (path.contains(QLatin1String("gate")))
                    _f._entered = true;
                // A safety net only: a test that never releases fails instead of hanging.
                if (_f._entered)
                    _f._wake.wait_for(lock, std::chrono::seconds(120), [this] { return _f._released; });
            }
            return _inner->encryptFileCombined(path, options);
        }
        // Decryption passes straight through and is never gated.
        DecryptedFileData decryptFileCombined(const QString& path, const CombinedDecryptionRequest& r) override
        {
            return _inner->decryptFileCombined(path, r);
        }

    private:
        // Every logic shares the factory's mutex and flags through this reference.
        GatedFactory& _f;
        std::unique_ptr<BatchFileLogic> _inner;
    };

    BatchLogicFactory& _inner;
    std::mutex _mutex;
    std::condition_variable _wake;
    // Both flags are guarded by _mutex and never reset, so one GatedFactory gates a single run;
    // init makes a new one for each test.
    bool _entered = false;
    bool _released = false;
};

// Lists files only, hidden and system ones included, sorted by name, so even a leftover hidden
// file in the directory counts.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// _dir and _app last the whole test case, while the world, factories and navigator are remade
// before each test.
class TstBatchScreens : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<test::TestApp> _app;
    std::unique_ptr<CombinedWorld> _world;
    std::unique_ptr<CombinedBatchLogicFactory> _factory;
    std::unique_ptr<GatedFactory> _gated;
    SystemRandom _random;
    std::unique_ptr<Navigator> _nav;
    // Filled by the viewer route: the data it was last asked to show, and how many times it
    // opened.
    std::shared_ptr<DecryptedFileData> _viewed;
    int _viewerOpened = 0;

    // A new engine is built for each screen, with its temp root in the world's tmp directory,
    // which the cancel test later checks is empty.
    std::shared_ptr<BatchOperations> engine(BatchLogicFactory& factory)
    {
        return std::make_shared<BatchOperations>(factory, _random,
                                                 TempRoot(_world->dir.filePath(QStringLiteral("tmp"))));
    }
    // Pushes the route and returns the new top screen, or null if that route built something else.
    BatchOperationsScreen* operationsScreen(bool gated = false)
    {
        _nav->push(gated ? QStringLiteral("/test_gated") : QStringLiteral("/test_batch"));
        return qobject_cast<BatchOperationsScreen*>(_nav->currentScreen());
    }
    // The memory budget travels as route data and is read back with toLongLong.
    BatchDecryptionScreen* decryptionScreen(qint64 budget)
    {
        _nav->push(QStringLiteral("/test_batch_decryption"), budget);
        return qobject_cast<BatchDecryptionScreen*>(_nav->currentScreen());
    }
    // Names are the stem plus a two-digit index, so i = 7 gives f07.txt with the content "content
    // of file 7". The padding keeps name order equal to index order.
    QStringList sources(int count, const QString& stem = QStringLiteral("f"))
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << _world->source(QStringLiteral("%1%2.txt").arg(stem).arg(i, 2, 10, QLatin1Char('0')),
                                    QByteArray("content of file ") + QByteArray::number(i));
        return paths;
    }
    // Fills both the entry and the confirmation field of the screen's password field.
    void setPassword(BatchOperationsScreen* screen, const QString& first, const QString& second)
    {
        screen->passwordField()->first()->edit()->setText(first);
        screen->passwordField()->confirmation()->edit()->setText(second);
    }
    // The spy only sees runFinished emitted after this point. A run that does not finish within
    // 300 seconds aborts the whole binary with qFatal instead of failing one test.
    template <typename Screen>
    void waitForRun(Screen* screen)
    {
        QSignalSpy done(screen, &Screen::runFinished);
        if (!QTest::qWaitFor([&] { return !done.isEmpty(); }, 300000))
            qFatal("the batch run did not finish");
    }
    // Closes every visible message box named "alert" and returns the text of the last one, or an
    // empty string if none was shown.
    QString takeAlert(QWidget* screen)
    {
        QString text;
        for (QMessageBox* box : screen->findChildren<QMessageBox*>(QStringLiteral("alert"))) {
            if (!box->isVisible())
                continue;
            text = box->text();
            box->done(0);
        }
        QCoreApplication::processEvents();
        return text;
    }
    // Dismisses the share dialogs a finished run left open, then lets events settle.
    void closeShareDialogs(QWidget* screen)
    {
        for (auto* d : screen->findChildren<CapsuleShareDialog*>())
            d->done(0);
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        // Test mode points standard paths at test locations instead of the user's own.
        QStandardPaths::setTestModeEnabled(true);
        _app = std::make_unique<test::TestApp>(_dir.path());
        initializeLocalization(_app->preferences);
        // The notifier is started before the language is set, and English is fixed because the
        // tests compare against English texts.
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        _world = std::make_unique<CombinedWorld>();
        _factory = std::make_unique<CombinedBatchLogicFactory>(_world->services());
        _gated = std::make_unique<GatedFactory>(*_factory);
        _viewed.reset();
        _viewerOpened = 0;
        // The app routes are registered first, then the test routes built on this test's
        // factories.
        _nav = std::make_unique<Navigator>();
        registerAppRoutes(*_nav, _app->context);
        _nav->registerRoute(QStringLiteral("/test_batch"), [this](Navigator& nav, const QVariant&) -> QWidget* {
            return new BatchOperationsScreen(nav, engine(*_factory), *_app->platform.picker, _app->context.share());
        });
        _nav->registerRoute(QStringLiteral("/test_gated"), [this](Navigator& nav, const QVariant&) -> QWidget* {
            return new BatchOperationsScreen(nav, engine(*_gated), *_app->platform.picker, _app->context.share());
        });
        _nav->registerRoute(QStringLiteral("/test_batch_decryption"),
                            [this](Navigator& nav, const QVariant& budget) -> QWidget* {
                                return new BatchDecryptionScreen(nav, engine(*_factory), *_app->platform.picker,
                                                                 budget.toLongLong());
                            });
        // The viewer route keeps the shared data and returns a plain label, so opening a result
        // can be checked without the real viewer.
        _nav->registerRoute(QString::fromLatin1(routes::kViewer), [this](Navigator&, const QVariant& data) -> QWidget* {
            _viewed = data.value<std::shared_ptr<DecryptedFileData>>();
            ++_viewerOpened;
            return new QLabel(QStringLiteral("viewer"));
        });
        // A blank first screen gives later pushes something to pop back to.
        _nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        _nav->push(QStringLiteral("/start"));
        _nav->resize(900, 900);
        _nav->show();
    }

    void cleanup()
    {
        // Destroying the navigator first closes the screens. Waiting on the global thread pool
        // then lets any work still running finish before the next test, and processEvents drains
        // what that work posted.
        _nav.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // The home card leads to the encryption screen and its tool button to the decryption screen.
    // Each Escape pops one screen until home is on top again.
    void homeCardsOpenBothScreensAndEscapeGoesBack()
    {
        _nav->registerRoute(QStringLiteral("/home_test"), [this](Navigator& nav, const QVariant&) -> QWidget* {
            return new MainHomeScreen(nav, _app->themes);
        });
        _nav->push(QStringLiteral("/home_test"));
        QWidget* home = _nav->currentScreen();
        auto* encryptCard = home->findChild<TaskCard*>(QStringLiteral("card_mode_batch_title"));
        auto* decryptCard = home->findChild<TaskCard*>(QStringLiteral("card_batch_decryption"));
        QVERIFY(encryptCard->isEnabled());
        QVERIFY(decryptCard->isEnabled());
        encryptCard->tap();
        auto* screen = qobject_cast<BatchOperationsScreen*>(_nav->currentScreen());
        QVERIFY(screen);
        screen->findChild<QToolButton*>(QStringLiteral("openBatchDecryption"))->click();
        QVERIFY(qobject_cast<BatchDecryptionScreen*>(_nav->currentScreen()));
        // Key clicks only reach a focused widget in an active window.
        _nav->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_nav.get()));
        _nav->currentScreen()->setFocus();
        QTest::keyClick(_nav->currentScreen(), Qt::Key_Escape);
        QTRY_VERIFY(qobject_cast<BatchOperationsScreen*>(_nav->currentScreen()));
        _nav->currentScreen()->setFocus();
        QTest::keyClick(_nav->currentScreen(), Qt::Key_Escape);
        QTRY_COMPARE(_nav->currentScreen(), home);
    }

    void chipsShowFiveNamesAndCountTheRest_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QString>("summary");
        // The rows expect up to five file-name chips, then one chip counting the rest: seven files
        // give five names and a "more_files" chip with count 2.
        QTest::newRow("none") << 0 << QStringList() << txt("no_files_selected");
        QTest::newRow("one") << 1 << QStringList{QStringLiteral("f00.txt")} << txt("files_selected") + QStringLiteral(": 1");
        QTest::newRow("five") << 5
                              << QStringList{QStringLiteral("f00.txt"), QStringLiteral("f01.txt"), QStringLiteral("f02.txt"),
                                             QStringLiteral("f03.txt"), QStringLiteral("f04.txt")}
                              << txt("files_selected") + QStringLiteral(": 5");
        QTest::newRow("seven") << 7
                               << QStringList{QStringLiteral("f00.txt"), QStringLiteral("f01.txt"), QStringLiteral("f02.txt"),
                                              QStringLiteral("f03.txt"), QStringLiteral("f04.txt"),
                                              L::fmt(QStringLiteral("more_files"), {{QStringLiteral("count"), QStringLiteral("2")}})}
                               << txt("files_selected") + QStringLiteral(": 7");
    }
    void chipsShowFiveNamesAndCountTheRest()
    {
        QFETCH(int, count);
        QFETCH(QStringList, chips);
        QFETCH(QString, summary);
        BatchOperationsScreen* screen = operationsScreen();
        // Chosen in one pick: several at once.
        _app->platform.picker->multiAnswers = {sources(count)};
        screen->addFiles();
        QCOMPARE(screen->files().size(), count);
        QCOMPARE(screen->chips()->chipTexts(), chips);
        QCOMPARE(screen->chips()->findChild<QLabel*>(QStringLiteral("filesSummary"))->text(), summary);
        // The encrypt button is enabled only when at least one file is chosen.
        QCOMPARE(screen->findChild<QPushButton*>(QStringLiteral("encryptButton"))->isEnabled(), count > 0);
        QVERIFY(!screen->chips()->chipTexts().contains(QStringLiteral("2 more")) || count == 7);
    }

    void passwordIsTrimmedAndMustBeConfirmed()
    {
        BatchOperationsScreen* screen = operationsScreen();
        screen->setFiles(sources(1));
        // A differing confirmation shows the mismatch label, and encrypt raises an alert without
        // starting a run.
        setPassword(screen, test::kStrongPassword, test::kStrongPassword + QStringLiteral("x"));
        QVERIFY(screen->findChild<QLabel*>(QStringLiteral("passwordMismatch"))->isVisibleTo(screen));
        screen->encrypt();
        QCOMPARE(takeAlert(screen), txt("passwords_do_not_match"));
        QVERIFY(!screen->busy());
        // Blanks around either entry do not count.
        setPassword(screen, QStringLiteral("  ") + test::kStrongPassword, test::kStrongPassword + QStringLiteral(" "));
        QVERIFY(!screen->findChild<QLabel*>(QStringLiteral("passwordMismatch"))->isVisibleTo(screen));
        screen->encrypt();
        waitForRun(screen);
        closeShareDialogs(screen);
        QCOMPARE(screen->results().size(), 1);
        QVERIFY(screen->results().first().success);
        // Decrypting with the untrimmed strong password proves the blanks were trimmed before
        // encryption.
        const DecryptedFileData plain = _world->decrypt(*screen->results().first().outputPath,
                                                        [] {
                                                            CombinedDecryptionRequest r;
                                                            r.password = test::kStrongPassword;
                                                            return r;
                                                        }());
        QCOMPARE(plain.data, QByteArray("content of file 0"));
        // One file: its path in the status, and the share dialog for it.
        QVERIFY(screen->statusText().contains(*screen->results().first().outputPath));
    }

    void twentyFilesWithOneFailureEndToEnd()
    {
        // A full run over 20 files through the real logic, with one file removed after it was
        // chosen.
        BatchOperationsScreen* screen = operationsScreen();
        const QStringList paths = sources(20);
        screen->setFiles(paths);
        // The eighth file is gone by the time the run reaches it.
        QVERIFY(QFile::remove(paths[7]));
        setPassword(screen, test::kStrongPassword, test::kStrongPassword);
        QSignalSpy progress(screen, &BatchOperationsScreen::fileProgress);
        QVERIFY(screen->findChild<QPushButton*>(QStringLiteral("encryptButton"))->isEnabled());
        screen->findChild<QPushButton*>(QStringLiteral("encryptButton"))->click();
        QVERIFY(screen->busy());
        QVERIFY(screen->findChild<QPushButton*>(QStringLiteral("cancelRun"))->isVisible());
        waitForRun(screen);
        QVERIFY(!progress.isEmpty());
        // The second argument of fileProgress is the total, here 20 files.
        QCOMPARE(progress.first().at(1).toInt(), 20);

        const QList<BatchOperationResult> results = screen->results();
        QCOMPARE(results.size(), 20);
        for (int i = 0; i < 20; ++i) {
            // Rows follow the order the files were chosen in.
            QCOMPARE(results[i].sourcePath, paths[i]);
            QCOMPARE(results[i].success, i != 7);
        }
        QVERIFY(results[7].error->contains(QStringLiteral("f07.txt")));
        // Only the 19 surviving files leave a container in the output directory.
        QCOMPARE(filesIn(_world->outDir()).size(), 19);
        QVERIFY(screen->statusText().contains(BatchResultsView::countLine(results)));
        // The status shows the count line and a count of 19, one per success.
        QVERIFY(screen->statusText().contains(QStringLiteral(": 19")));

        // One line per file; the failed one carries its reason, and only
        // containers on disk can be shared.
        QWidget* card = screen->findChild<QWidget*>(QStringLiteral("resultsCard"));
        QVERIFY(card->isVisible());
        const QList<QWidget*> rows = card->findChildren<QWidget*>(QStringLiteral("resultRow"));
        QCOMPARE(rows.size(), 20);
        // There are 19 share buttons: one per success, none for the failure.
        QCOMPARE(card->findChildren<QToolButton*>(QStringLiteral("shareResult")).size(), 19);
        // The failed row's accessible name carries its error text.
        QVERIFY(rows[7]->accessibleName().contains(*results[7].error));
        for (QToolButton* share : card->findChildren<QToolButton*>(QStringLiteral("shareResult"))) {
            QVERIFY(!share->accessibleName().isEmpty());
            QVERIFY(!share->toolTip().isEmpty());
        }
    }

    void cancelMidRunLeavesNoPartialFile()
    {
        // This run goes through the gated factory. The third file is replaced by the gate file,
        // whose start holds it and every file started after it.
        BatchOperationsScreen* screen = operationsScreen(true);
        QStringList paths = sources(20);
        paths[2] = _world->source(QStringLiteral("f02_gate.txt"), "the gate");
        screen->setFiles(paths);
        setPassword(screen, test::kStrongPassword, test::kStrongPassword);
        GatedFactory* gate = _gated.get();
        // The engine's word that the gate file started is what cancels.
        connect(screen, &BatchOperationsScreen::fileProgress, this,
                [screen, gate](int, int, const QString& label) {
                    if (label.contains(QLatin1String("gate"))) {
                        // Cancelling before releasing means the cancel is already set when the
                        // held files go on, so no file after them is started.
                        screen->cancel();
                        gate->release();
                    }
                });
        screen->encrypt();
        waitForRun(screen);

        const QList<BatchOperationResult> results = screen->results();
        QCOMPARE(results.size(), 20);
        QStringList written;
        int cancelled = 0;
        for (const BatchOperationResult& r : results) {
            if (r.success) {
                QVERIFY(QFileInfo(*r.outputPath).isFile());
                written << QFileInfo(*r.outputPath).fileName();
            } else {
                QCOMPARE(r.errorKey, QStringLiteral("svc_feat_batch_cancelled"));
                ++cancelled;
            }
        }
        // The gate file and the ones held with it finished; nothing after them started.
        QVERIFY(cancelled >= 20 - 5);
        written.sort();
        // Every success left exactly its own container in the output directory, and nothing else
        // is there.
        QCOMPARE(filesIn(_world->outDir()), written);
        // No partial file is left in the temp root.
        QVERIFY(filesIn(_world->dir.filePath(QStringLiteral("tmp"))).isEmpty());
        QVERIFY(screen->statusText().contains(txt("batch_cancelled_status")));
        QVERIFY(!screen->busy());
    }

    void archiveOfThreeFilesDecryptsIntoItsFiles()
    {
        BatchOperationsScreen* screen = operationsScreen();
        const QStringList paths = sources(3, QStringLiteral("a"));
        screen->setFiles(paths);
        setPassword(screen, test::kStrongPassword, test::kStrongPassword);
        // Files meant for the viewer only are never unpacked to disk.
        screen->setAttachmentAccess(CapsuleAttachmentAccess::allowSave);
        // Archive mode needs a name, so the first encrypt only raises an alert.
        screen->setArchiveMode(true);
        screen->encrypt();
        QCOMPARE(takeAlert(screen), txt("archive_name_required"));
        screen->setArchiveName(QStringLiteral("bundle"));
        screen->encrypt();
        waitForRun(screen);
        closeShareDialogs(screen);
        QCOMPARE(screen->results().size(), 1);
        // One container holds all three files and is named from the archive name.
        const QString container = *screen->results().first().outputPath;
        QCOMPARE(QFileInfo(container).fileName(), QStringLiteral("bundle.combined"));

        // Decrypting that one container in archive mode writes its files beside it.
        screen->setFiles({container});
        screen->decrypt();
        waitForRun(screen);
        const QList<BatchOperationResult> results = screen->results();
        // There is one result per packed file, each written in the container's directory with
        // bytes equal to the sources, in order.
        QCOMPARE(results.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(results[i].success);
            QCOMPARE(QFileInfo(*results[i].outputPath).absolutePath(), QFileInfo(container).absolutePath());
            QCOMPARE(test::readFile(*results[i].outputPath), test::readFile(paths[i]));
        }
        QCOMPARE(screen->findChildren<QToolButton*>(QStringLiteral("shareResult")).size(), 3);

        // Without archive mode the same run decrypts in memory: nothing to share.
        screen->setArchiveMode(false);
        screen->decrypt();
        waitForRun(screen);
        // A single in-memory result for the single container.
        QCOMPARE(screen->results().size(), 1);
        QVERIFY(screen->results().first().success);
        QVERIFY(screen->findChildren<QToolButton*>(QStringLiteral("shareResult")).isEmpty());
    }

    void decryptionKeepsWhatFitsAndOpensTheRestLazily()
    {
        const QStringList paths = sources(3, QStringLiteral("d"));
        QStringList containers;
        CombinedEncryptionOptions options;
        options.password = test::kStrongPassword;
        for (const QString& p : paths)
            containers << _world->encrypt(p, options);
        // The broken file is placed second, which shifts the real containers to indexes 0, 2 and
        // 3.
        containers.insert(1, _world->source(QStringLiteral("broken.combined"), "not a container"));

        // Room for one plaintext of this size only.
        BatchDecryptionScreen* screen = decryptionScreen(20);
        screen->setFiles(containers);
        // A leading blank in the decryption password is tolerated as well.
        screen->conditions()->passwordField()->edit()->setText(QStringLiteral(" ") + test::kStrongPassword);
        screen->decrypt();
        waitForRun(screen);
        const QList<BatchOperationResult> results = screen->results();
        QCOMPARE(results.size(), 4);
        QVERIFY(!results[1].success);
        QVERIFY(!results[1].error->isEmpty());
        QCOMPARE(screen->keptCount(), 1);
        // Nothing opens in the viewer during or after the run.
        QCOMPARE(_viewerOpened, 0);
        // In-memory results are opened, never shared.
        QWidget* card = screen->findChild<QWidget*>(QStringLiteral("resultsCard"));
        QVERIFY(card->findChildren<QToolButton*>(QStringLiteral("shareResult")).isEmpty());
        // There are three open buttons, one per success, none for the broken file.
        QCOMPARE(card->findChildren<QToolButton*>(QStringLiteral("openResult")).size(), 3);

        for (int index : {0, 2, 3}) {
            QSignalSpy opened(screen, &BatchDecryptionScreen::resultOpened);
            screen->openResult(index);
            QTRY_COMPARE(opened.size(), 1);
            QVERIFY(_viewed);
            // Maps a result index back to its source around the broken entry: 0 to 0, 2 to 1, 3 to
            // 2.
            const int source = index == 0 ? 0 : index - 1;
            QCOMPARE(_viewed->data, test::readFile(paths[source]));
            // Pops the viewer, so the next open starts from the decryption screen.
            _nav->pop();
        }
        QCOMPARE(_viewerOpened, 3);
    }

    // A single container opens in the viewer straight after the run, with no openResult call.
    void oneContainerOpensInTheViewerAtOnce()
    {
        CombinedEncryptionOptions options;
        options.password = test::kStrongPassword;
        const QString container = _world->encrypt(sources(1, QStringLiteral("o")).first(), options);
        BatchDecryptionScreen* screen = decryptionScreen(BatchDecryptionScreen::kDefaultMemoryBudget);
        screen->setFiles({container});
        screen->conditions()->passwordField()->edit()->setText(test::kStrongPassword);
        screen->decrypt();
        QTRY_COMPARE(_viewerOpened, 1);
        QCOMPARE(_viewed->data, QByteArray("content of file 0"));
    }
};

// A full application object is needed, since widgets are shown and clicked.
QTEST_MAIN(TstBatchScreens)
#include "tst_batch_screens.moc"
