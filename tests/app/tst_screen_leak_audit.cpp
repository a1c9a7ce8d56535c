// After every screen flow that decrypts or shows plaintext, a marker planted
// in the plaintext is searched for in the system temp folder (private to this
// run), the program's folders and its private temporary root: only the
// outputs the user asked for may hold it.

#include "app/Navigator.h"
#include "app/Routes.h"
#include "app/SecondaryWindows.h"
#include "core/crypto/AESService.h"
#include "core/platform/SecondaryWindowRecord.h"
#include "core/text/Localization.h"
#include "features/batch/ui/BatchDecryptionScreen.h"
#include "features/batch/ui/BatchOperationsScreen.h"
#include "features/capsule/ui/CreateCapsuleWizard.h"
#include "features/capsule/ui/OpenCapsuleScreen.h"
#include "features/combined/ui/CombinedDecryptionScreen.h"
#include "features/combined/ui/CombinedEncryptionScreen.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "features/editor/ui/TextEditorScreen.h"
#include "features/legacy/ui/FileDecryptionScreen.h"
#include "features/legacy/ui/GeolocationDecryptionScreen.h"
#include "features/legacy/ui/TimeDecryptionScreen.h"
#include "features/reencryption/StartupSweep.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "features/simple/ui/SimpleDecryptionScreen.h"
#include "features/simple/ui/SimpleEncryptionScreen.h"
#include "features/viewer/ViewerWindowRecord.h"
#include "features/viewer/ui/DecryptedFileViewer.h"
#include "features/viewer/ui/MediaPlayback.h"
#include "features/viewer/ui/SecretViewerWindow.h"
#include "support/FakePosition.h"
#include "support/LegacyTestWriter.h"
#include "support/MediaFixtures.h"
#include "support/TestFiles.h"
#include "support/app/CombinedScreenDriver.h"
#include "support/app/DialogAnswers.h"
#include "support/app/TestApp.h"
#include "ui/ScreenParts.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace quillora;
using quillora::test::DialogAnswers;

namespace {

// The marker that every audit looks for. It is planted in all plaintext the tests feed in, so any
// scanned file that contains it holds leaked plaintext.
constexpr char kMarker[] = "QX-SCREEN-MARKER-91c4";
// One password serves every container here. It is typed into both the entry and the confirmation
// fields when encrypting, and again when decrypting.
const QString kPassword = QStringLiteral("Str0ng!Pass#42");

// Text with the marker on every line, so any piece of it carries one.
QByteArray markedText(int lines)
{
    // Example: markedText(2) gives "0 <marker> line of the secret text\n1 <marker> line of the
    // secret text\n". Every line is newline-terminated, so the result has exactly `lines` lines.
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += QByteArray::number(i) + ' ' + kMarker + " line of the secret text\n";
    return text;
}

// Refuses memory and the loopback server, so the media goes the way that
// leaves a file: a private temporary copy.
class FileOnlyPlayer final : public MediaPlayerPort {
public:
    using MediaPlayerPort::MediaPlayerPort;
    // The local path of the last file URL passed to openUrl. It stays empty until one arrives, and
    // the media test reads it to find the copy being played.
    QString opened;

    // Always reports failure, so a viewer that tries to play from a device in memory has to fall
    // back to another way.
    void openDevice(QIODevice*, const QUrl&) override { answer(false); }
    // Only local-file URLs succeed. Any other URL, such as one served over the network, is
    // answered with failed, so the only working route is a file on disk.
    void openUrl(const QUrl& url) override
    {
        if (url.isLocalFile())
            opened = url.toLocalFile();
        answer(url.isLocalFile());
    }
    // The playback controls do nothing, and position and duration stay at zero. The tests only
    // care about which file gets opened.
    void reset() override {}
    void play() override {}
    void pause() override {}
    void stop() override {}
    void seek(qint64) override {}
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    bool playing() const override { return false; }
    void setVideoOutput(QObject*) override {}

private:
    // The signal is queued, so opened or failed arrives on a later event-loop turn. It comes after
    // the open call has returned rather than re-entering the caller during it.
    void answer(bool ok)
    {
        QMetaObject::invokeMethod(this, ok ? &MediaPlayerPort::opened : &MediaPlayerPort::failed,
                                  Qt::QueuedConnection);
    }
};

} // namespace

// _app is built once in initTestCase and is shared by every slot, while _nav is rebuilt in init
// and destroyed in cleanup. Because the app's folders persist across slots, each test removes the
// files it was allowed to leave, so a later audit does not flag them.
class TstScreenLeakAudit : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // The folder that TMPDIR points to for this run, created under the private QTemporaryDir.
    QString _tmp;
    // Owns the fake platform, the folders, the clock, the random source and the context that the
    // routes use. It lives for the whole run.
    std::unique_ptr<test::TestApp> _app;
    // Recreated for each test slot. Resetting it destroys every screen that is still pushed.
    std::unique_ptr<Navigator> _nav;

    // Fixture sources go under sources/ of the test folder rather than under tmp/. That keeps them
    // out of the system temp folder that audit scans.
    QString source(const QString& name, const QByteArray& content)
    {
        const QString path = _dir.filePath(QStringLiteral("sources/") + name);
        // The name may contain subfolders, as in "batch/part0.txt", so the parent path is created
        // first. qFatal stops the whole run, because no test can proceed without its fixture.
        QDir().mkpath(QFileInfo(path).path());
        if (!test::writeFile(path, content))
            qFatal("fixture");
        return path;
    }
    // Returns null when the route puts a different screen type on top. Callers check the result
    // before using it.
    template <typename T>
    T* pushed(const char* route, const QVariant& arg = {})
    {
        _nav->push(QString::fromLatin1(route), arg);
        return qobject_cast<T*>(_nav->currentScreen());
    }
    // Looks the button up by object name and yields null if the screen has no such child.
    QPushButton* button(QWidget* screen, const char* name)
    {
        return screen->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Nothing but `allowed` holds the marker in the temp folder, the program's
    // folders or its private root.
    void audit(const QString& flow, const QStringList& allowed = {})
    {
        // Background tasks must finish writing or deleting before the scan starts, and queued
        // signals must get a chance to run. Otherwise a file could still be appearing or about to
        // vanish while it is read.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        // Five places are searched: the run's temp folder and four of the program's folders.
        const QStringList places{_tmp, _app->folders.tempRoot, _app->folders.documents, _app->folders.downloads,
                                 _app->folders.appData};
        // Files are matched against `allowed` by exact path string, so an allowed path must have
        // the same form that filesBelow returns. The first offending file fails the test and names
        // both the flow and the file.
        for (const QString& place : places)
            for (const QString& file : test::filesBelow(place))
                if (!allowed.contains(file) && test::readFile(file).contains(kMarker))
                    QFAIL(qPrintable(flow + QStringLiteral(": plaintext left in ") + file));
    }

    // Drives the simple encryption screen end to end. The picker returns a freshly written source,
    // the given attachment access is set, the password is typed twice and encryptButton is
    // clicked. The function returns the first argument of the encrypted signal, which is the
    // container path.
    QString simpleContainer(const QByteArray& text, CapsuleAttachmentAccess access)
    {
        auto* screen = pushed<SimpleEncryptionScreen>(routes::kSimpleEncryption);
        // pickFile takes its answer from this queued picker response instead of showing a dialog.
        _app->platform.picker->answers = {std::optional<QString>(source(QStringLiteral("notes.txt"), text))};
        screen->pickFile();
        screen->setAttachmentAccess(access);
        screen->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(kPassword);
        screen->findChild<QLineEdit*>(QStringLiteral("passwordConfirmationEdit"))->setText(kPassword);
        // The spy exists before the click, so an emission during the click itself is still
        // recorded.
        QSignalSpy done(screen, &SimpleEncryptionScreen::encrypted);
        button(screen, "encryptButton")->click();
        // qFatal is used here instead of QVERIFY because QVERIFY expands to a bare return, which
        // cannot compile in a function that returns a QString.
        if (!done.wait(60000))
            qFatal("encryption did not finish");
        // A share dialog may or may not open after encrypting. If it does, it is rejected so that
        // nothing gets shared.
        if (auto* dialog = screen->findChild<CapsuleShareDialog*>())
            dialog->reject();
        _nav->pop();
        return done.at(0).at(0).toString();
    }

    // Waits up to 300000 ms (five minutes) for a batch run. It then closes every share dialog the
    // run opened, so the next run starts without one.
    template <typename Screen>
    void waitForRun(Screen* screen)
    {
        QSignalSpy done(screen, &Screen::runFinished);
        // The check for "not busy" covers a run that emitted runFinished before the spy was
        // connected. Without it, the wait could last the full five minutes.
        if (!QTest::qWaitFor([&] { return !done.isEmpty() || !screen->busy(); }, 300000))
            qFatal("the batch run did not finish");
        QTRY_VERIFY(!screen->busy());
        for (auto* dialog : screen->template findChildren<CapsuleShareDialog*>())
            dialog->done(0);
    }

    // The paths of the successful results, and that every file succeeded.
    static QStringList outputsOf(const QList<BatchOperationResult>& results)
    {
        QStringList outputs;
        for (const BatchOperationResult& r : results) {
            if (!r.success || !r.outputPath)
                qFatal("a batch file failed: %s", qPrintable(r.error.value_or(QString())));
            outputs << *r.outputPath;
        }
        return outputs;
    }

    // Every screen of the flow goes, as when the user leaves them all.
    void closeAll()
    {
        // Destroying the navigator deletes every pushed screen. Waiting for the pool and
        // processing events then lets the cleanup those screens start finish before the next
        // audit.
        _nav.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // The container path is the route argument. Only the password is filled in, and the caller
    // chooses which decryption to start.
    SimpleDecryptionScreen* simpleDecryption(const QString& container)
    {
        auto* dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption, container);
        dec->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(kPassword);
        return dec;
    }

private slots:
    void initTestCase()
    {
        // TMPDIR is set before the app is built, so code in this process that asks Qt for the
        // system temp path on a Unix-like system gets _tmp, which the audit scans.
        _tmp = _dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(_tmp);
        qputenv("TMPDIR", QFile::encodeName(_tmp));
        _app = std::make_unique<test::TestApp>(_dir.filePath(QStringLiteral("home")));
        // English is fixed so that the texts fetched with L::get match what the screens and
        // dialogs show, such as the notice compared in the editor test.
        initializeLocalization(_app->preferences);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        // A placeholder /start screen sits at the bottom of the stack. Popping a tested screen
        // therefore returns to it rather than emptying the navigator.
        _nav = std::make_unique<Navigator>();
        registerAppRoutes(*_nav, _app->context);
        _nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        _nav->push(QStringLiteral("/start"));
        // The window is given a size and shown, because some screens only lay out or load their
        // content once visible.
        _nav->resize(900, 800);
        _nav->show();
    }
    void cleanup()
    {
        // Runs after every slot, including failed ones, so a test that stops early still has its
        // screens destroyed and their background work drained.
        _nav.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    void simpleToFileAndViewer()
    {
        const QByteArray text = markedText(200);
        // With allowSave, decrypting writes a plaintext file. With inAppOnly, further down, it
        // opens the viewer instead.
        const QString savable = simpleContainer(text, CapsuleAttachmentAccess::allowSave);
        audit(QStringLiteral("simple encryption"));

        auto* dec = simpleDecryption(savable);
        QSignalSpy finished(dec, &SimpleDecryptionScreen::decryptionFinished);
        dec->decrypt();
        QVERIFY(finished.wait(60000));
        // With allowSave, the second argument of decryptionFinished is true and the first is the
        // written path. That file must hold exactly the original bytes.
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        const QString written = finished.at(0).at(0).toString();
        QCOMPARE(test::readFile(written), text);
        // The decrypted file is the only file allowed. It is removed right after, so audits later
        // in this run do not flag it.
        audit(QStringLiteral("simple decryption to a file"), {written});
        QFile::remove(written);
        _nav->pop();

        // A view-only container must reach the viewer with no plaintext file in any audited place,
        // neither while it is shown nor after it closes.
        const QString viewOnly = simpleContainer(text, CapsuleAttachmentAccess::inAppOnly);
        dec = simpleDecryption(viewOnly);
        QSignalSpy shown(dec, &SimpleDecryptionScreen::decryptionFinished);
        dec->decrypt();
        QVERIFY(shown.wait(60000));
        auto* viewer = qobject_cast<DecryptedFileViewer*>(_nav->currentScreen());
        QVERIFY(viewer);
        QTRY_COMPARE(viewer->currentView(), DecryptedFileViewer::View::Text);
        audit(QStringLiteral("simple container in the viewer"));
        _nav->pop(true);
        audit(QStringLiteral("viewer closed"));
    }

    // "Decrypt and edit" puts a copy in the private root while the editor is
    // open; closing the editor destroys it.
    void simpleDecryptAndEdit()
    {
        const QByteArray text = markedText(50);
        const QString container = simpleContainer(text, CapsuleAttachmentAccess::allowSave);
        auto* dec = simpleDecryption(container);
        QSignalSpy ready(dec, &SimpleDecryptionScreen::decryptionFinished);
        dec->decryptForEditing();
        QVERIFY(ready.wait(60000));
        auto* editor = qobject_cast<TextEditorScreen*>(_nav->currentScreen());
        QVERIFY(editor);
        QTRY_VERIFY(!editor->loading());
        // The editing copy must live under the private temp root and nowhere else. While the
        // editor is open, it is the one allowed file.
        QVERIFY(editor->path().startsWith(_app->folders.tempRoot + QLatin1Char('/')));
        audit(QStringLiteral("editor open"), {editor->path()});
        // The path is kept now because the editor will be gone by the time the copy's removal is
        // checked.
        const QString copy = editor->path();

        // "Encrypt" hands the copy to the combined encryption; leaving that
        // screen once the copy is encrypted closes the editor and its copy.
        button(editor, "editorEncryptButton")->click();
        QTRY_VERIFY(qobject_cast<CombinedEncryptionScreen*>(_nav->currentScreen()));
        auto* enc = qobject_cast<CombinedEncryptionScreen*>(_nav->currentScreen());
        QCOMPARE(enc->selectedPath(), copy);
        test::typeNewPassword(enc->conditions(), kPassword);
        // Answers the dialogs that come up during encryption and counts share prompts. Exactly one
        // is expected once the copy has been encrypted.
        DialogAnswers dialogs;
        const QString error = test::runEncryption(enc).second;
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_COMPARE(dialogs.shares, 1);
        // The copy is still allowed here, since the editor is still open. The new container itself
        // must not hold the marker.
        audit(QStringLiteral("editor's copy encrypted"), {copy});

        // One back step has to land on the decryption screen. That means the combined screen and
        // the editor have both left the stack.
        _nav->back();
        QCOMPARE(_nav->currentScreen(), dec);
        // QTRY_VERIFY is used because the copy may be deleted after the screens go, not at the
        // same moment.
        QTRY_VERIFY(!QFile::exists(copy));
        QStringList notices;  // a replaced notice lingers hidden until deleted
        for (const QLabel* n : _nav->window()->findChildren<QLabel*>(QStringLiteral("bottomNotice")))
            if (!n->isHidden())
                notices << n->text();
        // Exactly one visible notice is expected, and it must be the "file processed" message.
        QCOMPARE(notices, QStringList{L::get(QStringLiteral("message_file_processed"))});
        audit(QStringLiteral("editor closed"));
    }

    void combinedToViewer()
    {
        const QByteArray text = markedText(300);
        auto* enc = pushed<CombinedEncryptionScreen>(routes::kCombinedEncryption);
        _app->platform.picker->answers = {std::optional<QString>(source(QStringLiteral("plan.txt"), text))};
        enc->pickFile();
        test::typeNewPassword(enc->conditions(), kPassword);
        enc->setAttachmentAccess(CapsuleAttachmentAccess::inAppOnly);
        // runEncryption returns the container path and an error text. An empty error text means
        // success.
        const auto [container, encryptError] = test::runEncryption(enc);
        QVERIFY2(encryptError.isEmpty(), qPrintable(encryptError));
        if (auto* dialog = enc->findChild<CapsuleShareDialog*>())
            dialog->reject();
        audit(QStringLiteral("combined encryption"));
        _nav->pop();

        auto* dec = pushed<CombinedDecryptionScreen>(routes::kCombinedDecryption, container);
        dec->conditions()->passwordField()->edit()->setText(kPassword);
        QSignalSpy decrypted(dec, &CombinedDecryptionScreen::decrypted);
        QSignalSpy decryptFailed(dec, &CombinedDecryptionScreen::failed);
        button(dec, "decryptButton")->click();
        // Waiting for either signal ends the wait at once on failure, instead of sitting out the
        // full 120000 ms.
        QVERIFY(QTest::qWaitFor([&] { return !decrypted.isEmpty() || !decryptFailed.isEmpty(); }, 120000));
        QVERIFY2(decryptFailed.isEmpty(), qPrintable(decryptFailed.value(0).value(0).toString()));
        // A success dialog, if one is shown, is closed before waiting for the viewer to take the
        // top of the stack.
        if (auto* success = dec->findChild<QMessageBox*>(QStringLiteral("successDialog")))
            success->done(0);
        QTRY_VERIFY(qobject_cast<DecryptedFileViewer*>(_nav->currentScreen()));
        auto* viewer = qobject_cast<DecryptedFileViewer*>(_nav->currentScreen());
        QTRY_COMPARE(viewer->currentView(), DecryptedFileViewer::View::Text);
        audit(QStringLiteral("combined container in the viewer"));
        _nav->pop(true);
        audit(QStringLiteral("combined viewer closed"));
    }

    // Several files one by one, then into one archive, then back: only the
    // files the archive unpacks to may hold the text.
    void batchEncryptArchiveAndDecrypt()
    {
        QStringList files;
        // Three sources of 20, 21 and 22 lines, written under sources/batch so that the sources
        // themselves are not scanned.
        for (int i = 0; i < 3; ++i)
            files << source(QStringLiteral("batch/part%1.txt").arg(i), markedText(20 + i));
        _nav->push(QString::fromLatin1(routes::kBatchOperations), files);
        auto* screen = qobject_cast<BatchOperationsScreen*>(_nav->currentScreen());
        QVERIFY(screen);
        screen->passwordField()->first()->edit()->setText(kPassword);
        screen->passwordField()->confirmation()->edit()->setText(kPassword);
        screen->encrypt();
        waitForRun(screen);
        // Per-file mode yields one container for each of the three inputs, and none of them may
        // carry the marker.
        const QStringList containers = outputsOf(screen->results());
        QCOMPARE(containers.size(), 3);
        audit(QStringLiteral("batch encryption"));

        // In archive mode the three files become one "bundle" container. allowSave lets decrypting
        // it unpack the files to disk.
        screen->setAttachmentAccess(CapsuleAttachmentAccess::allowSave);
        screen->setArchiveMode(true);
        screen->setArchiveName(QStringLiteral("bundle"));
        screen->encrypt();
        waitForRun(screen);
        const QStringList archive = outputsOf(screen->results());
        QCOMPARE(archive.size(), 1);
        audit(QStringLiteral("batch encryption into one archive"));

        screen->setFiles(archive);
        screen->decrypt();
        waitForRun(screen);
        const QStringList extracted = outputsOf(screen->results());
        QCOMPARE(extracted.size(), 3);
        // The comparison is done index by index, so the extracted results must come back in the
        // same order as the inputs.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(test::readFile(extracted[i]), test::readFile(files[i]));
        // The extracted files stay on disk until the end of this test, so every later audit here
        // keeps allowing them.
        audit(QStringLiteral("batch extraction"), extracted);

        // Decrypting without the archive mode keeps the plaintext in memory.
        screen->setArchiveMode(false);
        screen->decrypt();
        waitForRun(screen);
        // With the archive mode off, decrypting the archive yields one result. No new file may
        // appear beyond the extracted ones.
        QCOMPARE(outputsOf(screen->results()).size(), 1);
        audit(QStringLiteral("batch decryption in memory"), extracted);
        _nav->pop();

        // The three per-file containers are passed as the route argument. This screen keeps its
        // results in memory, and openResult(1) shows the second result in the viewer.
        _nav->push(QString::fromLatin1(routes::kBatchDecryption), containers);
        auto* decryption = qobject_cast<BatchDecryptionScreen*>(_nav->currentScreen());
        QVERIFY(decryption);
        decryption->conditions()->passwordField()->edit()->setText(kPassword);
        decryption->decrypt();
        waitForRun(decryption);
        QCOMPARE(decryption->results().size(), 3);
        audit(QStringLiteral("batch decryption kept in memory"), extracted);
        decryption->openResult(1);
        QTRY_VERIFY(qobject_cast<DecryptedFileViewer*>(_nav->currentScreen()));
        auto* viewer = qobject_cast<DecryptedFileViewer*>(_nav->currentScreen());
        // The test waits for any view other than Loading, since the content may be shown in a view
        // other than Text.
        QTRY_VERIFY(viewer->currentView() != DecryptedFileViewer::View::Loading);
        audit(QStringLiteral("batch result in the viewer"), extracted);
        closeAll();
        audit(QStringLiteral("batch screens closed"), extracted);
        // The extracted files are removed here because _app's folders outlive this test.
        for (const QString& file : extracted)
            QFile::remove(file);
    }

    // A capsule made in the wizard from a marked message and attachment,
    // then opened: its attachment saved and viewed.
    void capsuleCreateAndOpen()
    {
        const QByteArray text = markedText(40);
        const QString attachment = source(QStringLiteral("capsule/letter.txt"), text);
        DialogAnswers dialogs;
        QString created;
        // The callback stores the created capsule's path. It may run after the wizard's finished
        // signal, hence the wait on `created` below.
        QVERIFY(_nav->open(Place::CreateCapsule, {}, [&created](const QVariant& result) { created = result.toString(); }));
        auto* wizard = qobject_cast<CreateCapsuleWizard*>(_nav->currentScreen());
        QVERIFY(wizard);
        wizard->findChild<QLineEdit*>(QStringLiteral("capsuleTitle"))->setText(QStringLiteral("Letter"));
        wizard->findChild<QPlainTextEdit*>(QStringLiteral("capsuleMessageEdit"))
            ->setPlainText(QString::fromLatin1(kMarker) + QStringLiteral(" the message"));
        wizard->addFiles({attachment});
        wizard->findChild<QRadioButton*>(QStringLiteral("accessAllowSave"))->click();
        // Two calls to next move from step 0 to step 2. The password page, between the two calls,
        // needs both fields filled.
        wizard->next();
        wizard->findChild<NewPasswordField*>()->first()->edit()->setText(kPassword);
        wizard->findChild<NewPasswordField*>()->confirmation()->edit()->setText(kPassword);
        wizard->next();
        QCOMPARE(wizard->step(), 2);
        QSignalSpy finished(wizard, &CreateCapsuleWizard::finished);
        wizard->findChild<QPushButton*>(QStringLiteral("wizardContinue"))->click();
        QVERIFY(finished.wait(120000));
        // The first argument of finished tells whether creation succeeded. On failure, the
        // wizard's last message is printed.
        QVERIFY2(finished.first().first().toBool(), qPrintable(wizard->lastMessage()));
        QTRY_VERIFY(!created.isEmpty());
        audit(QStringLiteral("capsule created"));

        // The created capsule is opened by its path. The screen loads it first and only then
        // accepts the password.
        QVERIFY(_nav->open(Place::OpenCapsule, created));
        auto* screen = qobject_cast<OpenCapsuleScreen*>(_nav->currentScreen());
        QVERIFY(screen);
        QSignalSpy loaded(screen, &OpenCapsuleScreen::loaded);
        QVERIFY(loaded.wait(60000));
        screen->findChild<PasswordField*>(QStringLiteral("capsulePassword"))->edit()->setText(kPassword);
        QSignalSpy evaluated(screen, &OpenCapsuleScreen::evaluated);
        screen->findChild<QPushButton*>(QStringLiteral("capsuleOpenButton"))->click();
        QVERIFY(evaluated.wait(120000));
        QVERIFY2(evaluated.first().first().toBool(), qPrintable(screen->lastMessage()));
        audit(QStringLiteral("capsule opened"));
        screen->saveAttachment(0);
        // The attachment was saved as allowed. It must match the source bytes, and it becomes the
        // one allowed file from here on.
        const QString saved = screen->lastSavedPath();
        QCOMPARE(test::readFile(saved), text);
        audit(QStringLiteral("capsule attachment saved"), {saved});
        screen->viewAttachment(0);
        QTRY_VERIFY(qobject_cast<DecryptedFileViewer*>(_nav->currentScreen()));
        auto* viewer = qobject_cast<DecryptedFileViewer*>(_nav->currentScreen());
        QTRY_COMPARE(viewer->currentView(), DecryptedFileViewer::View::Text);
        audit(QStringLiteral("capsule attachment in the viewer"), {saved});
        closeAll();
        audit(QStringLiteral("capsule closed"), {saved});
        QFile::remove(saved);
        // No message box may appear other than the ones DialogAnswers expects.
        QCOMPARE(dialogs.otherBoxes, QStringList());
    }

    // Saving from the viewer leaves exactly the saved file; a share copy
    // lives while its viewer does, and a start-up sweep removes one that a
    // killed run left.
    void viewerExportAndShare()
    {
        const QByteArray text = markedText(60);
        // Each call pushes a new viewer holding fresh data built from the same marked text. The
        // text is captured by reference and lives through every call.
        const auto viewer = [this, &text] {
            _nav->push(QString::fromLatin1(routes::kViewer),
                       QVariant::fromValue(std::make_shared<DecryptedFileData>(
                           DecryptedFileData::make(text, QStringLiteral(".txt"), QStringLiteral("minutes")))));
            return qobject_cast<DecryptedFileViewer*>(_nav->currentScreen());
        };

        DecryptedFileViewer* saving = viewer();
        QVERIFY(saving);
        QTRY_COMPARE(saving->currentView(), DecryptedFileViewer::View::Text);
        {
            // The answer object is given the localized viewer_save text and is scoped to this
            // block, so it stops answering once the export is done.
            DialogAnswers dialogs(L::get(QStringLiteral("viewer_save")));
            saving->startExport();
            QTRY_VERIFY_WITH_TIMEOUT(!saving->lastSavedPath().isEmpty() && !saving->busy(), 60000);
            QCOMPARE(dialogs.otherBoxes.size(), 1);  // the "saved" notice
        }
        const QString saved = saving->lastSavedPath();
        // A saved export has to land directly in the downloads folder.
        QVERIFY(saved.startsWith(_app->folders.downloads + QLatin1Char('/')));
        QCOMPARE(test::readFile(saved), text);
        audit(QStringLiteral("viewer export saved"), {saved});
        _nav->pop(true);
        audit(QStringLiteral("viewer closed after the export"), {saved});

        DecryptedFileViewer* sharing = viewer();
        QVERIFY(sharing);
        QTRY_COMPARE(sharing->currentView(), DecryptedFileViewer::View::Text);
        {
            DialogAnswers dialogs(L::get(QStringLiteral("viewer_share")));
            sharing->startExport();
            QTRY_VERIFY_WITH_TIMEOUT(dialogs.shares == 1 && !sharing->busy(), 60000);
            QCOMPARE(dialogs.otherBoxes, QStringList());
        }
        const QString shared = sharing->lastSavedPath();
        // A share goes through a copy under the private temp root. While the share is under way,
        // that copy and the saved file are both allowed.
        QVERIFY(shared.startsWith(_app->folders.tempRoot + QLatin1Char('/')));
        audit(QStringLiteral("viewer share under way"), {saved, shared});
        _nav->pop(true);
        // Popping the viewer has to delete its share copy, possibly a moment later.
        QTRY_VERIFY(!QFile::exists(shared));
        audit(QStringLiteral("viewer closed after the share"), {saved});

        // A run killed while sharing leaves its copy; the next start sweeps it.
        sharing = viewer();
        QVERIFY(sharing);
        QTRY_COMPARE(sharing->currentView(), DecryptedFileViewer::View::Text);
        {
            DialogAnswers dialogs(L::get(QStringLiteral("viewer_share")));
            sharing->startExport();
            QTRY_VERIFY_WITH_TIMEOUT(dialogs.shares == 1 && !sharing->busy(), 60000);
        }
        const QString left = sharing->lastSavedPath();
        QVERIFY(test::readFile(left).contains(kMarker));
        StartupSweepContext context;
        context.tempRoot = _app->folders.tempRoot;
        context.clock = &_app->clock;
        context.random = &_app->random;
        {
            // The lock is taken on the temp root for the length of the sweep and released at the
            // end of this block. The report must show that no other instance holds it.
            InstanceLock lock(_app->folders.tempRoot);
            const StartupSweepReport report = sweepLeftoversAtStart(context, lock);
            QVERIFY(!report.otherInstanceRunning);
        }
        // The sweep deletes the leftover copy even though its viewer is still open.
        QVERIFY(!QFile::exists(left));
        audit(QStringLiteral("start-up sweep after a killed share"), {saved});
        // Only the saved export is left. It is removed so that later tests start clean.
        _nav->pop(true);
        QFile::remove(saved);
    }

    // The older containers decrypt next to themselves: that file and nothing else.
    void olderFormats()
    {
        const QByteArray text = markedText(30);
        // The older containers are written into the documents folder. The audit therefore also
        // scans the ciphertext, which must not carry the marker.
        const QString folder = _app->folders.documents + QStringLiteral("/older");
        QDir().mkpath(folder);
        // A real random source and AES service are used only to build fixture containers in the
        // older formats.
        SystemRandom random;
        AESService aes(random);
        const auto write = [&folder](const QString& name, const QByteArray& bytes) {
            const QString path = folder + QLatin1Char('/') + name;
            if (!test::writeFile(path, bytes))
                qFatal("fixture");
            return path;
        };
        // Takes the last emission. Its second argument must be true, and its first is the written
        // file, which is allowed while the screen is open and after it closes, then removed.
        const auto finish = [this](const char* flow, QSignalSpy& done) {
            if (!done.wait(120000))
                qFatal("%s did not finish", flow);
            const QString written = done.last().at(0).toString();
            QVERIFY2(done.last().at(1).toBool(), flow);
            audit(QString::fromLatin1(flow), {written});
            _nav->pop();
            audit(QString::fromLatin1(flow) + QStringLiteral(": screen closed"), {written});
            QFile::remove(written);
        };

        {
            const QString container = write(QStringLiteral("letter.enc"), test::legacy::encOnePiece(aes, kPassword, text, ".txt"));
            auto* screen = pushed<FileDecryptionScreen>(routes::kFileDecryption, container);
            QVERIFY(screen);
            screen->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(kPassword);
            QSignalSpy done(screen, &FileDecryptionScreen::decryptionFinished);
            screen->decrypt();
            finish("enc decryption", done);
        }
        {
            const QString container = write(QStringLiteral("streamed.enc"),
                                            test::legacy::encStreamed(aes, kPassword, text, ".txt", 1000));
            auto* screen = pushed<FileDecryptionScreen>(routes::kFileDecryption, container);
            QVERIFY(screen);
            screen->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(kPassword);
            QSignalSpy done(screen, &FileDecryptionScreen::decryptionFinished);
            screen->decrypt();
            finish("streamed enc decryption", done);
        }
        {
            // Example: if now is T ms since the epoch, the condition opens at T - 60000, one
            // minute earlier. Together with the trusted time reporting now, that makes the time
            // condition already met.
            const qint64 past = QDateTime::currentMSecsSinceEpoch() - 60000;
            _app->trustedTime.setResult(test::FakeTrustedTime::trusted(QDateTime::currentDateTimeUtc()));
            const QString container = write(QStringLiteral("later.timeenc"),
                                            test::legacy::timeenc(aes, ".txt", {"TIME:" + QByteArray::number(past)},
                                                                  text, kPassword));
            auto* screen = pushed<TimeDecryptionScreen>(routes::kTimeDecryption, container);
            QVERIFY(screen);
            screen->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(kPassword);
            QPushButton* decrypt = button(screen, "decryptButton");
            // The decrypt button only becomes enabled once the time check has run, which may
            // happen asynchronously.
            QTRY_VERIFY_WITH_TIMEOUT(decrypt->isEnabled(), 60000);
            QSignalSpy done(screen, &TimeDecryptionScreen::decryptionFinished);
            decrypt->click();
            finish("timeenc decryption", done);
        }
        {
            const QString container = write(QStringLiteral("place.geo_encrypted"),
                                            test::legacy::geoEncrypted(aes, ".txt", text, kPassword));
            auto* screen = pushed<GeolocationDecryptionScreen>(routes::kGeolocationDecryption);
            QVERIFY(screen);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // Two identical fixes are queued. The first one sets the target for
            // selectCurrentLocation, and the second is there for the position check during
            // pickAndDecrypt, so the current place matches the target.
            _app->position.enqueue(test::makeFix(48.8566, 2.3522, now));
            screen->selectCurrentLocation();
            QTRY_VERIFY(screen->target());
            screen->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(kPassword);
            _app->platform.picker->answers = {std::optional<QString>(container)};
            _app->position.enqueue(test::makeFix(48.8566, 2.3522, now));
            QSignalSpy done(screen, &GeolocationDecryptionScreen::decryptionFinished);
            screen->pickAndDecrypt();
            finish("geo_encrypted decryption", done);
        }
    }

    // A text window and a media window write a private copy while open; the
    // copy goes when the window closes, and the record text is wiped once read.
    void secondaryWindows()
    {
        const QByteArray text = markedText(40);
        // The record carries the plaintext to the text window as record text. createTextWindow
        // must empty that text once it has read it.
        SecondaryWindowRecord record;
        record.mode = QStringLiteral("text_viewer");
        record.data = text;
        record.fileName = QStringLiteral("note");
        record.fileExtension = QStringLiteral(".txt");
        StartupDecision decision;
        decision.mode = WindowMode::TextWindow;
        decision.textMode = *record.mode;
        decision.recordText = buildSecondaryWindowRecord(record);
        QPointer<QMainWindow> textWindow = createTextWindow(decision, _app->context);
        QVERIFY(decision.recordText.isEmpty());
        textWindow->show();
        auto* reader = textWindow->findChild<TextViewerScreen*>();
        QVERIFY(reader);
        QTRY_VERIFY(!reader->loading());
        QString copy;
        // The copy is found by exact content. If several files matched, the last one found would
        // be used.
        for (const QString& file : test::filesBelow(_app->folders.tempRoot))
            if (test::readFile(file) == text)
                copy = file;
        QVERIFY(!copy.isEmpty());
        audit(QStringLiteral("text window open"), {copy});
        textWindow->close();
        // A QPointer becomes null only when the window object is destroyed, so this waits until
        // closing has deleted it.
        QTRY_VERIFY(!textWindow);
        QVERIFY(!QFile::exists(copy));
        audit(QStringLiteral("text window closed"));

        // The marker is appended to a generated WAV, so the copy being played can be found by the
        // audit.
        const QByteArray media = test::makeWav(200) + kMarker;
        QPointer<FileOnlyPlayer> player;
        MediaTimings timings;
        // The player factory records the FileOnlyPlayer it creates, which lets the test read which
        // file the viewer handed over for playback.
        ViewerServices services{_app->folders, _app->random, ViewerPrompts::standard(_app->context.share()),
                                [&player](bool, QObject* parent) {
                                    auto* p = new FileOnlyPlayer(parent);
                                    player = p;
                                    return p;
                                },
                                timings};
        QPointer<SecretViewerWindow> mediaWindow = new SecretViewerWindow(
            2, buildViewerWindowRecord(DecryptedFileData::make(media, QStringLiteral(".wav"), QStringLiteral("voice"))),
            _app->clock, services);
        mediaWindow->show();
        QTRY_VERIFY(mediaWindow->viewer());
        // The player has opened a local file only after the viewer has written its private copy.
        // That copy must hold the media bytes unchanged.
        QTRY_VERIFY_WITH_TIMEOUT(player && !player->opened.isEmpty(), 60000);
        const QString playing = player->opened;
        QCOMPARE(test::readFile(playing), media);
        audit(QStringLiteral("media window playing"), {playing});
        mediaWindow->close();
        QTRY_VERIFY(!mediaWindow);
        // Closing the media window has to delete the copy it was playing.
        QVERIFY(!QFile::exists(playing));
        audit(QStringLiteral("media window closed"));
    }
};

// Creates the application object and runs every private slot in order, with init and cleanup
// around each one.
QTEST_MAIN(TstScreenLeakAudit)
#include "tst_screen_leak_audit.moc"
