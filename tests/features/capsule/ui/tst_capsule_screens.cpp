/*
 * Drives the capsule screens end to end through a Navigator: the hub, the open screen and the
 * create wizard. The app's routes are registered together with test routes for the viewer, a hub
 * whose delete confirmation is scripted and a wizard whose share and time dialogs are answered
 * from fields of the test. Helpers push a screen and then wait on its loaded, evaluated or
 * finished signal, so each step runs only after the asynchronous work it depends on. Capsules are
 * written directly through CapsuleService with password "pw". The TestApp, its capsule store and
 * its downloads folder are shared by all tests and are reset in cleanup.
 */
#include "../CapsuleTestKit.h"

#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/content/DecryptedFileData.h"
#include "core/storage/StorageService.h"
#include "core/text/Localization.h"
#include "features/capsule/CapsuleService.h"
#include "features/capsule/CapsuleCaptures.h"
#include "features/capsule/ui/CapsuleHubScreen.h"
#include "features/capsule/ui/CreateCapsuleWizard.h"
#include "features/capsule/ui/OpenCapsuleScreen.h"
#include "features/home/ui/MainHomeScreen.h"
#include "ui/ScreenParts.h"
#include "support/app/TestApp.h"
#include "ui/AppShell.h"
#include "ui/AppThemes.h"
#include "ui/LanguageControls.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

using namespace quillora;

namespace {

// Looks up a localized string by an ASCII key, so expected texts follow the active language
// instead of being written out in English.
QString txt(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

} // namespace

// Each private slot is one test. init and cleanup run around every test, and initTestCase runs
// once before all of them.
class TstCapsuleScreens : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Created once in initTestCase and kept for every test. Its folders, stores and position queue
    // are therefore shared, and cleanup has to empty them.
    std::unique_ptr<test::TestApp> _app;
    // Rebuilt in init and destroyed first in cleanup, which takes every pushed screen with it.
    std::unique_ptr<Navigator> _nav;
    // Set by the viewer route to the payload the open screen passed on. It is reset in init, so
    // each test sees only its own view.
    std::shared_ptr<DecryptedFileData> _viewed;
    // Returned by the hub's delete confirmation callback. While empty, the hub gets no answer.
    std::optional<bool> _deleteAnswer;
    // Given only to the wizard. Its value is milliseconds since the epoch times 1000, so the
    // default title and template start times are fixed. The seconds of this instant do not appear
    // in the expected default title.
    test::FakeClock _wizardClock{QDateTime(QDate(2026, 1, 2), QTime(9, 5, 42)).toMSecsSinceEpoch() * 1000};
    // Queue for the time picker: each pick takes the front answer, and an empty queue means no
    // choice was made.
    QList<std::optional<QDateTime>> _timeAnswers;
    // Answer the share dialog returns. It is reset in init.
    std::optional<ShareDialogAction> _shareAnswer;
    // Every path the wizard offered to share, in call order.
    QStringList _shared;

    // Opens the CreateCapsule place without a seed and returns the wizard, or null if the push was
    // refused or the screen has another type. When created is given, the route's result is written
    // into it as a string.
    CreateCapsuleWizard* wizard(QString* created = nullptr)
    {
        const bool pushed = _nav->open(Place::CreateCapsule, {}, [created](const QVariant& result) {
            if (created)
                *created = result.toString();
        });
        return pushed ? qobject_cast<CreateCapsuleWizard*>(_nav->currentScreen()) : nullptr;
    }
    // Clicks continue on the last step, blocks until finished is emitted and returns that signal's
    // success flag.
    bool runCreate(CreateCapsuleWizard* w)
    {
        QSignalSpy done(w, &CreateCapsuleWizard::finished);
        w->findChild<QPushButton*>(QStringLiteral("wizardContinue"))->click();
        // A bool helper cannot use QVERIFY, so a hang ends the whole run here instead of leaving
        // later tests to fail in confusing ways.
        if (!done.wait(60000))
            qFatal("the wizard did not finish");
        // The first emission's first argument is the success flag.
        return done.first().first().toBool();
    }

    // Builds a fresh service on every call over the app's shared capsule store and a
    // StorageService for the app folders, calling context.unlock() each time.
    std::shared_ptr<CapsuleService> service()
    {
        return std::make_shared<CapsuleService>(_app->context.unlock(), *_app->context.capsules,
                                                StorageService(_app->folders));
    }
    // Writes a capsule with password "pw" and message "hello there". With kGeo in extraBits it
    // also gets a geo target, a 100 m radius and the and_ mode, so both the password and the
    // position must hold. Without kGeo the password is the only condition.
    CapsuleRecord create(const QString& title, CapsuleAttachmentAccess access, QList<CapsuleAttachment> files,
                         int extraBits = 0)
    {
        CapsuleProtection p;
        p.password = QStringLiteral("pw");
        p.attachmentsAccess = access;
        // extraBits is a bit mask, so other bits are ignored here.
        if (extraBits & capsule_bits::kGeo) {
            p.target = CapsuleGeoPoint{55.75, 37.61};
            p.radiusMeters = 100;
            p.mode = DecryptionMode::and_;
        }
        return service()->createCapsule(files, title, QStringLiteral("hello there"), p, {}, false, {});
    }
    // Pushes OpenCapsule with either a bare path or an OpenCapsuleArguments variant and waits up
    // to 20 s for loaded. It returns null when the push is refused, the screen has another type or
    // loading never finishes.
    OpenCapsuleScreen* openScreen(const QVariant& arguments)
    {
        if (!_nav->open(Place::OpenCapsule, arguments))
            return nullptr;
        auto* screen = qobject_cast<OpenCapsuleScreen*>(_nav->currentScreen());
        if (!screen)
            return nullptr;
        QSignalSpy loaded(screen, &OpenCapsuleScreen::loaded);
        return loaded.wait(20000) ? screen : nullptr;
    }
    // Types the password, clicks open and waits for evaluated. It returns that signal's flag,
    // which is true when the capsule opened.
    bool tryOpen(OpenCapsuleScreen* screen, const QString& password)
    {
        // The text goes into the edit inside the PasswordField, the same widget a user types into.
        screen->findChild<PasswordField*>(QStringLiteral("capsulePassword"))->edit()->setText(password);
        QSignalSpy done(screen, &OpenCapsuleScreen::evaluated);
        screen->findChild<QPushButton*>(QStringLiteral("capsuleOpenButton"))->click();
        if (!done.wait(60000))
            qFatal("the capsule did not finish opening");
        return done.first().first().toBool();
    }

private slots:
    // Test mode makes QStandardPaths use test locations, so user folders are not touched. English
    // is set once so that literal expectations such as titles and messages match.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _app = std::make_unique<test::TestApp>(_dir.path());
        // Localization is initialized from the app preferences before the language notifier is
        // started and switched.
        initializeLocalization(_app->preferences);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    // Every test starts from a new navigator with a blank /start screen at the bottom and an empty
    // set of scripted answers.
    void init()
    {
        _viewed.reset();
        _deleteAnswer.reset();
        _nav = std::make_unique<Navigator>();
        registerAppRoutes(*_nav, _app->context);
        // Keeps the payload the open screen sends to the viewer and shows only a label, so tests
        // can inspect what would be displayed.
        _nav->registerRoute(QString::fromLatin1(routes::kViewer), [this](Navigator&, const QVariant& data) -> QWidget* {
            _viewed = data.value<std::shared_ptr<DecryptedFileData>>();
            return new QLabel(QStringLiteral("viewer"));
        });
        // A hub that reads its delete confirmation from _deleteAnswer, so tests decide the answer
        // before calling deleteSelection.
        _nav->registerRoute(QStringLiteral("/test_hub"), [this](Navigator& nav, const QVariant&) -> QWidget* {
            return new CapsuleHubScreen(nav, CapsuleHubServices{std::shared_ptr<CapsuleService>(service()),
                                                                *_app->context.capsules, _app->secureStore,
                                                                *_app->platform.picker, _app->clock,
                                                                [this](QWidget*) { return _deleteAnswer; }});
        });
        // Cleared before the wizard route is registered, because its callbacks read these fields
        // each time a dialog is asked.
        _timeAnswers.clear();
        _shareAnswer.reset();
        _shared.clear();
        // The program's wizard with the dialogs answered by the test.
        _nav->registerRoute(QString::fromLatin1(routes::kCreateCapsule), [this](Navigator& nav, const QVariant& seed) -> QWidget* {
            // The share callback records the offered path and returns _shareAnswer. The time
            // callback answers from the queue. The two last callbacks always return false.
            CreateCapsuleServices services{service(), _app->preferences, *_app->platform.picker, _wizardClock,
                                           _app->random, _app->context.share(), _app->folders.tempRoot,
                                           [this](QWidget*, const QString& path, const QString&, const QString&) {
                                               _shared << path;
                                               return _shareAnswer;
                                           },
                                           [this](const QString&, const QDateTime&, const QDate&, const QDate&) {
                                               // takeFirst removes the answer it returns, so three
                                               // queued answers serve three picks in order.
                                               return _timeAnswers.isEmpty() ? std::nullopt : _timeAnswers.takeFirst();
                                           },
                                           [] { return false; },
                                           [] { return false; }};
            // An empty QVariant yields a null seed, which starts a new capsule. The edit-copy
            // button passes a filled seed.
            return new CreateCapsuleWizard(nav, std::move(services),
                                           seed.value<std::shared_ptr<capsule_ui::CapsuleEditSeed>>());
        });
        // A blank base screen, so back from any pushed screen has somewhere to land.
        _nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        _nav->push(QStringLiteral("/start"));
        // A fixed size keeps layouts and screenshots the same from run to run.
        _nav->resize(1000, 750);
        _nav->show();
    }

    void cleanup()
    {
        // The navigator is destroyed first so no screen starts new work. The thread pool is then
        // drained so background jobs finish before the store is cleared.
        _nav.reset();
        QThreadPool::globalInstance()->waitForDone();
        // Delivers queued results and deferred deletions left by the work that just finished.
        QCoreApplication::processEvents();
        _app->context.capsules->clearAll();
        // The downloads folder is emptied and made again, so the next test's saves start from
        // plain names such as report.pdf.
        QDir(_app->folders.downloads).removeRecursively();
        QDir().mkpath(_app->folders.downloads);
    }

    // Tapping the capsule card on the home screen pushes the hub, and Escape pops back to home.
    void capsuleCardOpensTheHub()
    {
        _nav->registerRoute(QStringLiteral("/home_test"), [this](Navigator& nav, const QVariant&) -> QWidget* {
            return new MainHomeScreen(nav, _app->themes);
        });
        _nav->push(QStringLiteral("/home_test"));
        // The card is found by object name, so renaming it in MainHomeScreen breaks this lookup.
        auto* card = _nav->currentScreen()->findChild<TaskCard*>(QStringLiteral("card_mode_capsule_title"));
        QVERIFY(card);
        QVERIFY(card->isEnabled());
        card->tap();
        QVERIFY(qobject_cast<CapsuleHubScreen*>(_nav->currentScreen()));
        // Escape goes back.
        QApplication::setActiveWindow(_nav.get());
        _nav->currentScreen()->setFocus();
        QTest::keyClick(_nav->currentScreen(), Qt::Key_Escape);
        QVERIFY(qobject_cast<MainHomeScreen*>(_nav->currentScreen()));
    }

    void wrongPasswordIsShownThenTheAttachmentIsSaved()
    {
        // The bytes only need a PDF-like start. They are compared byte for byte after saving and
        // after viewing.
        const QByteArray pdf("%PDF-1.4 fake report");
        const CapsuleRecord made =
            create(QStringLiteral("Quarterly"), CapsuleAttachmentAccess::allowSave,
                   {CapsuleAttachment{QStringLiteral("report.pdf"), pdf}});
        // Handed to the program: the route gets the bare path.
        OpenCapsuleScreen* screen = openScreen(made.filePath);
        QVERIFY(screen);
        // The password requirement is known as soon as the file is loaded, before anything is
        // typed.
        QVERIFY(screen->requirements().password);
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("capsuleHeading"))->text(), QStringLiteral("Quarterly"));

        QVERIFY(!tryOpen(screen, QStringLiteral("nope")));
        // Under "any" the one condition simply is not met.
        QCOMPARE(screen->lastError(), QStringLiteral("capsule_no_conditions_met"));
        // The card shows one line per condition in the form "<condition>: <status>".
        QCOMPARE(screen->cardLines(), QStringList{txt("capsule_condition_password") + QStringLiteral(": ")
                                                  + txt("capsule_status_not_met")});
        // The failure message is the generic text, ": ", then the reason.
        QCOMPARE(screen->lastMessage(), txt("capsule_open_failed") + QStringLiteral(": ")
                                            + txt("capsule_no_conditions_met"));

        // The padded " pw " still opens the capsule, so the entered password is compared after
        // trimming.
        QVERIFY(tryOpen(screen, QStringLiteral(" pw ")));
        QVERIFY(screen->opened());
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("capsuleMessage"))->text(), QStringLiteral("hello there"));
        auto* save = screen->findChild<QPushButton*>(QStringLiteral("attachmentSave"));
        QVERIFY(save);
        // The save button must carry an accessible name, because it would otherwise be unnamed to
        // assistive tools.
        QVERIFY(!save->accessibleName().isEmpty());
        // A second save does not overwrite the first. It gets "_1" before the extension, for
        // example report.pdf then report_1.pdf, and the message names the newer path.
        save->click();
        save->click();
        const QString first = QDir(_app->folders.downloads).filePath(QStringLiteral("report.pdf"));
        const QString second = QDir(_app->folders.downloads).filePath(QStringLiteral("report_1.pdf"));
        QCOMPARE(test::readFile(first), pdf);
        QCOMPARE(test::readFile(second), pdf);
        QCOMPARE(screen->lastMessage(), txt("capsule_saved_to") + QStringLiteral(": ") + second);

        // Viewing goes through the viewer route. The payload carries the name and the extension
        // separately, and export is allowed because the access is allowSave.
        screen->findChild<QPushButton*>(QStringLiteral("attachmentView"))->click();
        QVERIFY(_viewed);
        QCOMPARE(_viewed->data, pdf);
        QCOMPARE(_viewed->fileExtension, QStringLiteral(".pdf"));
        QCOMPARE(_viewed->fileName, QStringLiteral("report"));
        QVERIFY(_viewed->allowExport);
        // Pops the viewer label and returns to the open screen.
        _nav->back();

        // An edited copy starts from what was opened.
        screen->findChild<QPushButton*>(QStringLiteral("capsuleEditCopy"))->click();
        auto* w = qobject_cast<CreateCapsuleWizard*>(_nav->currentScreen());
        QVERIFY(w);
        QCOMPARE(w->title(), QStringLiteral("Quarterly"));
        // The edited copy's attachments must equal what the open screen decrypted.
        QCOMPARE(w->attachments(), screen->result()->attachments);
        QCOMPARE(w->draft().access, CapsuleAttachmentAccess::allowSave);
        QCOMPARE(w->findChild<QPlainTextEdit*>(QStringLiteral("capsuleMessageEdit"))->toPlainText(),
                 QStringLiteral("hello there"));
        // The wizard's password field is prefilled with the password that opened the capsule.
        QCOMPARE(w->findChild<NewPasswordField*>()->first()->edit()->text(),
                 QStringLiteral("pw"));
    }

    void inAppOnlyStaysInTheProgramWhateverTheHeaderSays()
    {
        const CapsuleRecord made = create(QStringLiteral("Secret"), CapsuleAttachmentAccess::inAppOnly,
                                          {CapsuleAttachment{QStringLiteral("plan.txt"), "the plan"}});
        // A received copy whose header was edited on the way: another title.
        auto [header, body] = test::splitCapsule(test::readFile(made.filePath));
        header["title"] = "Edited on the way";
        const QString received = _dir.filePath(QStringLiteral("received.qzcaps"));
        QVERIFY(test::writeFile(received, test::joinCapsule(header, body)));

        OpenCapsuleScreen* screen = openScreen(received);
        QVERIFY(screen);
        QVERIFY(tryOpen(screen, QStringLiteral("pw")));
        // Saving is refused three ways: canSave is false, no save button exists, and a direct
        // saveAttachment call writes nothing.
        QVERIFY(!screen->canSave());
        QVERIFY(!screen->findChild<QPushButton*>(QStringLiteral("attachmentSave")));
        screen->saveAttachment(0);
        // QDir::Hidden makes even a dot-prefixed partial file count as written.
        QVERIFY(QDir(_app->folders.downloads).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // Once open, the payload's own title is shown.
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("capsuleHeading"))->text(), QStringLiteral("Secret"));
        screen->findChild<QPushButton*>(QStringLiteral("attachmentView"))->click();
        QVERIFY(_viewed);
        // The viewer payload also forbids export under inAppOnly.
        QVERIFY(!_viewed->allowExport);
        QCOMPARE(_viewed->data, QByteArray("the plan"));
    }

    void geoUnderAllWaitsForAConfirmedPosition()
    {
        const CapsuleRecord made =
            create(QStringLiteral("Place"), CapsuleAttachmentAccess::allowSave, {}, capsule_bits::kGeo);
        // The list's guess shows the inputs before the file is read.
        OpenCapsuleArguments args{made.filePath, CapsuleDirection::outbox, 5, 1};
        QVERIFY(_nav->open(Place::OpenCapsule, args.toVariant()));
        auto* screen = qobject_cast<OpenCapsuleScreen*>(_nav->currentScreen());
        // This is checked before loaded is awaited, so the requirements come from the arguments
        // and not from the file.
        QVERIFY(screen->requirements().password && screen->requirements().geo);
        QSignalSpy loaded(screen, &OpenCapsuleScreen::loaded);
        QVERIFY(loaded.wait(20000));
        auto* open = screen->findChild<QPushButton*>(QStringLiteral("capsuleOpenButton"));
        // Under and_ with a geo condition, the open button stays disabled until a position has
        // been confirmed.
        QVERIFY(!open->isEnabled());
        // Calling openCapsule directly still refuses and explains that a confirmed position is
        // required.
        screen->openCapsule();
        QCOMPARE(screen->lastMessage(), txt("capsule_geo_confirm_required"));
        // This is the capsule's own target point, well inside its 100 m radius, and it enables the
        // open button.
        screen->setConfirmedLocation(GeoPoint{55.75, 37.61});
        QVERIFY(open->isEnabled());
        const bool opened = tryOpen(screen, QStringLiteral("pw"));
        // QVERIFY2 prints the screen's last message if opening fails.
        QVERIFY2(opened, qPrintable(screen->lastMessage()));
    }

    void hubListsSelectsDeletesAndImports()
    {
        // A 2048-byte attachment gives Alpha a non-zero size for the size text to show.
        const CapsuleRecord a = create(QStringLiteral("Alpha"), CapsuleAttachmentAccess::allowSave,
                                       {CapsuleAttachment{QStringLiteral("a.txt"), QByteArray(2048, 'a')}});
        const CapsuleRecord b = create(QStringLiteral("Beta"), CapsuleAttachmentAccess::allowSave, {}, capsule_bits::kGeo);
        _nav->push(QStringLiteral("/test_hub"));
        auto* hub = qobject_cast<CapsuleHubScreen*>(_nav->currentScreen());
        QVERIFY(hub);
        CapsuleListView* outbox = hub->outbox();
        // Both capsules were written by this app, so both appear in the outbox.
        QCOMPARE(outbox->records().size(), 2);
        // Newest first.
        const QStringList beta = outbox->entryLines(0);
        QCOMPARE(beta.first(), QStringLiteral("Beta"));
        // The last line summarizes the policy, here the and mode together with geo.
        QVERIFY(beta.last().contains(txt("capsule_policy_and")));
        QVERIFY(beta.last().contains(txt("capsule_policy_geo")));
        // Alpha's line reads "1 <attachments> | <size>", with the size formatted by
        // capsule_ui::formatSize.
        QVERIFY(outbox->entryLines(1).contains(QStringLiteral("1 ") + txt("capsule_attachments") + QStringLiteral(" | ")
                                               + capsule_ui::formatSize(a.sizeBytes)));

        // Entry 0 starts selection mode and entry 1 is added, so everything is selected and the
        // button offers to clear. Clearing also leaves selection mode.
        outbox->enterSelection(0);
        QVERIFY(outbox->selecting());
        outbox->toggle(1);
        QCOMPARE(outbox->selectAllText(), txt("capsule_clear_selection"));
        outbox->selectAllOrClear();
        QVERIFY(!outbox->selecting());
        // Unselecting the last entry leaves selection mode.
        outbox->enterSelection(1);
        outbox->toggle(1);
        QVERIFY(!outbox->selecting());

        outbox->enterSelection(0);
        // With the confirmation answered yes, entry 0 (Beta) is deleted together with its file.
        _deleteAnswer = true;
        hub->deleteSelection(outbox);
        QCOMPARE(outbox->records().size(), 1);
        QVERIFY(!QFileInfo::exists(b.filePath));
        // Both placeholders are 1: one record and one file removed.
        QCOMPARE(hub->lastMessage(), L::fmt(QStringLiteral("capsule_delete_done"),
                                            {{QStringLiteral("count"), QStringLiteral("1")},
                                             {QStringLiteral("files"), QStringLiteral("1")}}));

        // Importing lists the file at once with the header's title and no
        // attachments, then opens it; opening fills in the rest.
        const QString picked = _dir.filePath(QStringLiteral("from_friend.qzcaps"));
        // QFile::copy does not overwrite, and the name is unique within this test's temporary
        // directory.
        QVERIFY(QFile::copy(a.filePath, picked));
        // The picker returns queued answers, so the import button receives this path without a
        // dialog.
        _app->platform.picker->answers.append(std::optional<QString>(picked));
        hub->findChild<QToolButton*>(QStringLiteral("hubImportButton"))->click();
        auto* screen = qobject_cast<OpenCapsuleScreen*>(_nav->currentScreen());
        QVERIFY(screen);
        // The inbox lists the import at once from the header alone, so attachmentsCount is still 0
        // at this point.
        QCOMPARE(hub->inbox()->records().size(), 1);
        QCOMPARE(hub->inbox()->records().first().attachmentsCount, 0);
        QCOMPARE(hub->inbox()->entryLines(0).first(), QStringLiteral("Alpha"));
        QSignalSpy loaded(screen, &OpenCapsuleScreen::loaded);
        QVERIFY(loaded.wait(20000));
        QVERIFY(tryOpen(screen, QStringLiteral("pw")));
        // Back on the hub, the record has been updated from the opened payload to one attachment.
        _nav->back();
        QCOMPARE(hub->inbox()->records().size(), 1);
        QCOMPARE(hub->inbox()->records().first().attachmentsCount, 1);
    }

    void wizardStartsFromTheDefaultTitleAndAppliesTemplates()
    {
        CreateCapsuleWizard* w = wizard();
        QVERIFY(w);
        // The title comes from the wizard's clock, formatted to the minute.
        QCOMPARE(w->title(), QStringLiteral("Capsule 2026-01-02 09-05"));
        // Without any condition nothing is written.
        w->next();
        w->next();
        w->next();
        QCOMPARE(w->lastMessage(), txt("capsule_no_conditions"));
        // Not busy and not created shows that the refusal started no creation job.
        QVERIFY(!w->busy());
        QVERIFY(!w->created());

        const auto list = capsule_templates::templatesForCategory(QStringLiteral("personal_time"));
        // Takes the first template in the category that needs a time, so the start and end checks
        // below apply.
        const auto timed = std::find_if(list.begin(), list.end(), [](const auto& t) { return t.requiresTime; });
        QVERIFY(timed != list.end());
        w->selectCategory(QStringLiteral("personal_time"));
        w->selectTemplate(timed->id);
        w->applySelectedTemplate();
        QVERIFY(w->draft().start.has_value());
        // Start equals the clock's time plus the delay in seconds. For example, a 30-minute delay
        // gives 30 * 60 = 1800 s after the clock's time.
        QCOMPARE(*w->draft().start, _wizardClock.nowLocal().addSecs(timed->defaultStartDelayMinutes * 60));
        // An end is set only when the template's window is at least one minute.
        QCOMPARE(w->draft().end.has_value(), timed->defaultWindowMinutes >= 1);
        QVERIFY(w->draft().countdown);
        QCOMPARE(w->findChild<QPlainTextEdit*>(QStringLiteral("capsuleMessageEdit"))->toPlainText(),
                 capsule_templates::templateMessage(*timed));

        // A new start drops the end; an end not after the start is refused.
        _timeAnswers = {QDateTime(QDate(2026, 3, 1), QTime(10, 0)), QDateTime(QDate(2026, 3, 1), QTime(10, 0)),
                        QDateTime(QDate(2026, 3, 1), QTime(11, 0))};
        // The first answer (10:00) sets a new start, which drops the template's end.
        w->pickStart();
        QVERIFY(!w->draft().end);
        // The second answer is also 10:00, which is not after the start, so it is refused and no
        // end is kept.
        w->pickEnd();
        QCOMPARE(w->lastMessage(), txt("capsule_end_before_start"));
        QVERIFY(!w->draft().end);
        // The third answer (11:00) is after the start and is accepted.
        w->pickEnd();
        QCOMPARE(*w->draft().end, QDateTime(QDate(2026, 3, 1), QTime(11, 0)));
        // This machine has no camera and no microphone: the buttons say so.
        QVERIFY(!w->findChild<QPushButton*>(QStringLiteral("cameraPhoto"))->isEnabled());
        QCOMPARE(w->findChild<QLabel*>(QStringLiteral("cameraNote"))->text(), txt("capsule_camera_no_camera"));
        auto* voice = w->findChild<QPushButton*>(QStringLiteral("voiceButton"));
        QVERIFY(!voice->isEnabled());
        // The voice button is disabled and the wizard reports no microphone, so recording only
        // sets a message.
        QVERIFY(!w->microphoneAvailable());
        QCOMPARE(voice->toolTip(), txt("capsule_voice_no_microphone"));
        w->recordVoice();
        QCOMPARE(w->lastMessage(), txt("capsule_voice_no_microphone"));
        // Six images keep the first five.
        w->setImages({"1", "2", "3", "4", "5", "6"});
        QCOMPARE(w->images().size(), 5);
        // Clearing resets the start and the images, and sets the radius back to 250.
        w->clearConditions();
        QVERIFY(!w->draft().start && w->images().isEmpty());
        QCOMPARE(w->draft().radius, 250);
    }

    void createdInTheWizardOpensAndSavesTheSameBytes()
    {
        // Trusted time is set to now, so a start at today's midnight has already passed when the
        // capsule is opened.
        _app->trustedTime.setResult(test::FakeTrustedTime::trusted(QDateTime::currentDateTimeUtc()));
        const QByteArray bytes = test::makeImage(5);
        const QString source = _dir.filePath(QStringLiteral("holiday.png"));
        QVERIFY(test::writeFile(source, bytes));

        QString created;
        CreateCapsuleWizard* w = wizard(&created);
        w->findChild<QLineEdit*>(QStringLiteral("capsuleTitle"))->setText(QStringLiteral("For Ann"));
        w->findChild<QPlainTextEdit*>(QStringLiteral("capsuleMessageEdit"))->setPlainText(QStringLiteral("See you"));
        w->addFiles({source});
        w->findChild<QRadioButton*>(QStringLiteral("accessAllowSave"))->click();
        // A camera shot joins as an attachment and leaves no file behind.
        const QString shot = w->captures().newFile(QStringLiteral("shot_"), QStringLiteral(".jpg"));
        QVERIFY(test::writeFile(shot, "jpeg bytes"));
        QVERIFY(w->addCapture(shot));
        QVERIFY(!QFileInfo::exists(shot));
        // Adding a capture does not move the wizard, which is still on step 1.
        QCOMPARE(w->step(), 1);
        // This capture is never added. The test checks that creation removes it anyway.
        const QString dropped = w->captures().newFile(QStringLiteral("voice_"), QStringLiteral(".m4a"));

        auto* pw = w->findChild<NewPasswordField*>()->first()->edit();
        auto* again = w->findChild<NewPasswordField*>()->confirmation()->edit();
        pw->setText(QStringLiteral("s3cret"));
        // The confirmation is one character short, so next stays on step 1 with a mismatch
        // message.
        again->setText(QStringLiteral("s3cre"));
        w->next();
        QCOMPARE(w->step(), 1);
        QCOMPARE(w->lastMessage(), txt("capsule_password_mismatch"));
        again->setText(QStringLiteral("s3cret"));
        w->findChild<QPushButton*>(QStringLiteral("conditionsToggle"))->click();
        w->findChild<QRadioButton*>(QStringLiteral("modeAnd"))->click();
        // Midnight today as the start, so under and_ both the password and the time are met once
        // opened.
        _timeAnswers = {QDateTime(QDate::currentDate(), QTime(0, 0))};
        w->pickStart();
        w->next();
        QCOMPARE(w->step(), 2);
        QVERIFY(runCreate(w));
        // The share dialog was offered once, and the route's result is that same path.
        QCOMPARE(_shared.size(), 1);
        QCOMPARE(created, _shared.first());
        QVERIFY(!QFileInfo::exists(dropped));
        // Creation leaves no files in the temporary root.
        QVERIFY(QDir(_app->folders.tempRoot).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());

        OpenCapsuleScreen* screen = openScreen(created);
        QVERIFY(screen);
        QVERIFY(screen->requirements().password && screen->requirements().time);
        QCOMPARE(screen->requirements().mode, DecryptionMode::and_);
        QVERIFY(tryOpen(screen, QStringLiteral("s3cret")));
        // Two attachments: the added image and the camera shot.
        QCOMPARE(screen->result()->attachments.size(), 2);
        screen->saveAttachment(0);
        QCOMPARE(test::readFile(screen->lastSavedPath()), bytes);
        // The saved file keeps the attachment's original name.
        QCOMPARE(QFileInfo(screen->lastSavedPath()).fileName(), QStringLiteral("holiday.png"));

        // The same from a view-only capsule cannot leave the program.
        QString viewOnly;
        // Access is not changed here, and the open below shows that the default access does not
        // allow saving.
        w = wizard(&viewOnly);
        w->addFiles({source});
        // A single next reaches the password step, and the next after it reaches export.
        w->next();
        w->findChild<NewPasswordField*>()->first()->edit()->setText(QStringLiteral("pw"));
        w->findChild<NewPasswordField*>()->confirmation()->edit()->setText(QStringLiteral("pw"));
        w->next();
        QVERIFY(runCreate(w));
        screen = openScreen(viewOnly);
        QVERIFY(tryOpen(screen, QStringLiteral("pw")));
        QVERIFY(!screen->canSave());
        QVERIFY(!screen->findChild<QPushButton*>(QStringLiteral("attachmentSave")));
        const int before = QDir(_app->folders.downloads).entryList(QDir::Files).size();
        screen->saveAttachment(0);
        QCOMPARE(QDir(_app->folders.downloads).entryList(QDir::Files).size(), before);
    }

    void wizardBuildsAChainAndCapturesGoWhenItCloses()
    {
        QString created;
        CreateCapsuleWizard* w = wizard(&created);
        w->findChild<QPushButton*>(QStringLiteral("templatesToggle"))->click();
        w->selectCategory(QStringLiteral("social_challenges"));
        // In social_challenges the chain switch turns on chain mode, and one run then creates
        // three capsules.
        w->findChild<QCheckBox*>(QStringLiteral("chainSwitch"))->click();
        QVERIFY(w->draft().chainMode);
        // This capture is never added. A successful creation removes it as well.
        const QString pending = w->captures().newFile(QStringLiteral("shot_"), QStringLiteral(".jpg"));
        w->next();
        w->findChild<NewPasswordField*>()->first()->edit()->setText(QStringLiteral("pw"));
        w->findChild<NewPasswordField*>()->confirmation()->edit()->setText(QStringLiteral("pw"));
        w->next();
        QVERIFY(runCreate(w));
        QCOMPARE(w->lastMessage(), L::fmt(QStringLiteral("capsule_chain_created"), {{QStringLiteral("count"), QStringLiteral("3")}}));
        QCOMPARE(_app->context.capsules->list(CapsuleDirection::outbox).size(), 3);
        QVERIFY(!QFileInfo::exists(pending));

        // Leaving the wizard removes captures it still holds.
        w = wizard();
        // A capture still held when the wizard closes must be removed.
        const QString left = w->captures().newFile(QStringLiteral("shot_"), QStringLiteral(".jpg"));
        QVERIFY(QFileInfo::exists(left));
        QTest::keyClick(w, Qt::Key_Escape);
        // Escape schedules the wizard for deferred deletion. Delivering DeferredDelete runs its
        // destructor, which is where held captures go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!QFileInfo::exists(left));
    }

    void geoFailureTriesThisComputersOwnPosition()
    {
        const CapsuleRecord made =
            create(QStringLiteral("Place"), CapsuleAttachmentAccess::allowSave, {}, capsule_bits::kGeo);
        OpenCapsuleScreen* screen = openScreen(made.filePath);
        QVERIFY(screen);
        // A position far away fails; three close samples then open it.
        screen->setConfirmedLocation(GeoPoint{48.85, 2.35});
        for (int i = 0; i < 3; ++i)
            _app->position.enqueue(test::makeFix(55.75, 37.61, QDateTime::currentDateTimeUtc(), 10));
        QVERIFY(tryOpen(screen, QStringLiteral("pw")));
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("capsuleGeoStatus"))->text(), txt("capsule_geo_confirm_ok"));
        // Exactly three position requests were made, one for each queued fix.
        QCOMPARE(int(_app->position.requests().size()), 3);

        // Without a usable fix the first failure stands, explained.
        OpenCapsuleScreen* again = openScreen(made.filePath);
        again->setConfirmedLocation(GeoPoint{48.85, 2.35});
        // With the position lookup failing, the first failure stands and the geo status says
        // confirmation failed.
        _app->position.enqueueFailure();
        QVERIFY(!tryOpen(again, QStringLiteral("pw")));
        QCOMPARE(again->lastError(), QStringLiteral("capsule_geo_not_met"));
        QCOMPARE(again->findChild<QLabel*>(QStringLiteral("capsuleGeoStatus"))->text(), txt("capsule_geo_confirm_failed"));
    }

    void droppedCapsuleIsImportedAndCoversAreBounded()
    {
        const CapsuleRecord a = create(QStringLiteral("Dropped"), CapsuleAttachmentAccess::allowSave, {});
        const QString copy = _dir.filePath(QStringLiteral("dropped.qzcaps"));
        // QFile::copy fails if the target exists, so any earlier copy is removed first.
        QFile::remove(copy);
        QVERIFY(QFile::copy(a.filePath, copy));
        _nav->push(QStringLiteral("/test_hub"));
        auto* hub = qobject_cast<CapsuleHubScreen*>(_nav->currentScreen());
        // Sends a drag-enter and, only if it is accepted, a drop. It returns whether the hub
        // accepted the drop.
        const auto drop = [hub](const QString& path) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(path)});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(hub, &enter);
            if (!enter.isAccepted())
                return false;
            QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(hub, &dropped);
            return dropped.isAccepted();
        };
        const QString text = _dir.filePath(QStringLiteral("notes.txt"));
        QVERIFY(test::writeFile(text, "x"));
        // A non-capsule file is refused already at drag-enter.
        QVERIFY(!drop(text));
        QVERIFY(drop(copy));
        // A dropped capsule is imported into the inbox and opened at once.
        QVERIFY(qobject_cast<OpenCapsuleScreen*>(_nav->currentScreen()));
        QCOMPARE(hub->inbox()->records().size(), 1);

        // A cover is shown small, and one that would decode huge not at all.
        QVERIFY(!capsule_ui::coverIcon(test::makeImage(2, 40, 30)).isNull());
        // A 3000x3000 one-bit image is small as a PNG but large when decoded, and coverIcon must
        // refuse it.
        QImage huge(3000, 3000, QImage::Format_Mono);
        huge.fill(0);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(huge.save(&buffer, "PNG"));
        QVERIFY(capsule_ui::coverIcon(png).isNull());
        // Bytes that are not an image give a null icon.
        QVERIFY(capsule_ui::coverIcon("not an image").isNull());
    }

    // Pictures for a person to look at: only with QUILLORA_SCREENSHOT_DIR.
    void screenshots()
    {
        // Without the variable the test is skipped, so normal runs write no pictures.
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        QDir().mkpath(out);
        // AppThemes::apply takes the QApplication, which QTEST_MAIN creates for this test.
        auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
        const CapsuleRecord a = create(QStringLiteral("Quarterly report"), CapsuleAttachmentAccess::allowSave,
                                       {CapsuleAttachment{QStringLiteral("report.pdf"), QByteArray(150000, 'r')},
                                        CapsuleAttachment{QStringLiteral("photo.png"), test::makeImage(1)}});
        create(QStringLiteral("Meet at the old bridge"), CapsuleAttachmentAccess::inAppOnly, {}, capsule_bits::kGeo);
        _nav->resize(1000, 750);
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            LanguageNotifier::instance().setLanguage(language);
            for (const bool dark : {false, true}) {
                AppThemes::apply(app, dark);
                // For example, English with the dark theme gives names ending in "_en_dark.png".
                const QString suffix = QStringLiteral("_%1_%2.png").arg(language, dark ? "dark" : "light");
                const auto shot = [&](const char* name) {
                    QCoreApplication::processEvents();
                    QVERIFY(_nav->grab().save(out + QLatin1Char('/') + QString::fromLatin1(name) + suffix));
                };
                _nav->push(QStringLiteral("/test_hub"));
                shot("hub");
                auto* hub = qobject_cast<CapsuleHubScreen*>(_nav->currentScreen());
                hub->outbox()->enterSelection(0);
                shot("hub_selection");
                // Each screen is popped before the next is pushed, so every picture starts from
                // /start.
                _nav->pop();

                OpenCapsuleScreen* screen = openScreen(a.filePath);
                shot("open_ready");
                // The results are ignored here. Each call only puts the screen into the state to
                // be pictured.
                tryOpen(screen, QStringLiteral("wrong"));
                shot("open_denied");
                tryOpen(screen, QStringLiteral("pw"));
                shot("open_opened");
                _nav->pop();

                CreateCapsuleWizard* w = wizard();
                w->findChild<QPushButton*>(QStringLiteral("templatesToggle"))->click();
                w->findChild<QPushButton*>(QStringLiteral("attachmentsToggle"))->click();
                w->findChild<QPushButton*>(QStringLiteral("cameraToggle"))->click();
                shot("wizard_compose");
                w->next();
                w->findChild<QPushButton*>(QStringLiteral("conditionsToggle"))->click();
                // A start is picked so the protection step shows a filled condition.
                _timeAnswers = {QDateTime(QDate(2027, 1, 2), QTime(9, 0))};
                w->pickStart();
                shot("wizard_protection");
                w->next();
                shot("wizard_export");
                _nav->pop();
            }
        }
        // English and the light theme are restored because later tests expect them.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        AppThemes::apply(app, false);
    }
};

// Creates the QApplication and runs every private slot. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstCapsuleScreens)
#include "tst_capsule_screens.moc"
