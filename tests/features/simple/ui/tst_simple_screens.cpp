/*
 * Drives the simple encryption and decryption screens end to end through a real Navigator and a
 * TestApp whose file picker and launcher are fakes. Each test gets a fresh navigator rooted at a
 * blank /start screen, while the app, its folders under one temporary directory and the English
 * localization are shared by all tests. Most tests first encrypt through the screen and take the
 * container path from the encrypted signal. They then push the decryption screen with that path
 * and wait on decryptionFinished, whose first argument carries the resulting file path and whose
 * second is the success flag. Checks read status text, button states, signal arguments and the
 * files left in the output and decrypted folders.
 */
#include "support/TestFiles.h"
#include "support/app/TestApp.h"
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/text/Localization.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "features/editor/DocumentSealer.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/ui/SimpleDecryptionScreen.h"
#include "features/simple/ui/SimpleEncryptionScreen.h"
#include "ui/ScreenParts.h"
#include "features/viewer/ui/DecryptedFileViewer.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace quillora;
using quillora::test::FakeFilePicker;

class TstSimpleScreens : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Built in initTestCase on _dir's path, so it must be declared after _dir: members are
    // destroyed in reverse order, which removes the app before the directory holding its folders.
    std::unique_ptr<test::TestApp> _app;
    // Recreated by init for each test and reset in cleanup, so screens and dialogs pushed by one
    // test never survive into the next.
    std::unique_ptr<Navigator> _nav;

    // Writes a fixture under the src subfolder of the temporary directory and returns its path;
    // names may contain spaces. qFatal ends the whole run instead of using QVERIFY, because
    // QVERIFY expands to a bare return and cannot be used in a function returning a value.
    QString source(const QString& name, const QByteArray& content)
    {
        const QString path = _dir.filePath(QStringLiteral("src/") + name);
        // The parent folder must be created first, because src does not exist until the first
        // fixture is written.
        QDir().mkpath(QFileInfo(path).path());
        if (!test::writeFile(path, content))
            qFatal("fixture");
        return path;
    }
    // Files left in Quillora under Downloads, where encrypted containers land; tests compare its
    // size before and after to prove that refused or failed runs add no container.
    QStringList outputs() const
    {
        return QDir(_app->folders.downloads + QStringLiteral("/Quillora")).entryList(QDir::Files);
    }
    // Contents of the decrypted folder in Documents storage; tests use its count to show that
    // in-memory viewing, refusals and temporary edit copies add no file there.
    QStringList decrypted() const
    {
        return QDir(_app->folders.documents + QStringLiteral("/quillora_storage/decrypted")).entryList(QDir::Files);
    }
    // Pushes a route and returns its screen cast to T, or null when the current screen is of
    // another type.
    template <typename T>
    T* pushed(const char* route, const QVariant& arg = {})
    {
        _nav->push(QString::fromLatin1(route), arg);
        return qobject_cast<T*>(_nav->currentScreen());
    }
    // findChild searches recursively by default, so buttons inside child dialogs are found too;
    // returns null for an unknown name.
    QPushButton* button(QWidget* screen, const char* name)
    {
        return screen->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QLineEdit* password(QWidget* screen)
    {
        return screen->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
    }
    // A new password and its second copy, as a careful user types them.
    void typeNewPassword(QWidget* screen, const QString& pass)
    {
        password(screen)->setText(pass);
        screen->findChild<QLineEdit*>(QStringLiteral("passwordConfirmationEdit"))->setText(pass);
    }
    // Encrypts `path` through the screen and returns the container.
    QString encryptThroughScreen(const QString& path, const QString& pass, CapsuleAttachmentAccess access)
    {
        auto* screen = pushed<SimpleEncryptionScreen>(routes::kSimpleEncryption);
        // Picker answers are consumed one per pickFile call, so exactly one answer is queued for
        // the single pick.
        _app->platform.picker->answers = {std::optional<QString>(path)};
        screen->pickFile();
        screen->setAttachmentAccess(access);
        typeNewPassword(screen, pass);
        QSignalSpy done(screen, &SimpleEncryptionScreen::encrypted);
        button(screen, "encryptButton")->click();
        if (!done.wait(60000))
            qFatal("encryption did not finish");
        const QString container = done.at(0).at(0).toString();
        // Rejected only if present, so the helper works whether or not a share dialog was opened.
        if (auto* dialog = screen->findChild<CapsuleShareDialog*>())
            dialog->reject();
        _nav->pop();
        return container;
    }

private slots:
    // One app serves every test: its fake platform and folders live under _dir. English is set so
    // the fixed English text of progressText and the L::get lookups agree.
    void initTestCase()
    {
        _app = std::make_unique<test::TestApp>(_dir.path());
        initializeLocalization(_app->preferences);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    // The blank /start screen gives pop somewhere to return to. Showing the navigator is required
    // because isVisible stays false for widgets whose window was never shown.
    void init()
    {
        _nav = std::make_unique<Navigator>();
        registerAppRoutes(*_nav, _app->context);
        _nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        _nav->push(QStringLiteral("/start"));
        _nav->resize(900, 800);
        _nav->show();
    }
    // Destroys the navigator first, then waits for pool jobs started by the test and flushes
    // events, so late results and deferred deletions are handled before the next test's init.
    void cleanup()
    {
        _nav.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    void pickingSetsStatusAndOptions()
    {
        auto* screen = pushed<SimpleEncryptionScreen>(routes::kSimpleEncryption);
        const QString path = source(QStringLiteral("a.pdf"), "pdf");
        QCOMPARE(screen->statusText(), L::get(QStringLiteral("file_not_selected")));
        QVERIFY(!screen->optionsShown());

        // Three queued answers drive three picks in order: a path, an empty optional read as a
        // cancel, and a Failure. Every outcome other than a chosen file returns the screen to no
        // options and no selection, and a failed pick also leaves it idle.
        _app->platform.picker->answers = {std::optional<QString>(path), std::optional<QString>(),
                                      FakeFilePicker::Failure{}};
        screen->pickFile();
        QCOMPARE(screen->statusText(), L::get(QStringLiteral("file_selected")) + QStringLiteral(": a.pdf"));
        QVERIFY(screen->optionsShown());
        QVERIFY(button(screen, "encryptButton")->isVisible());
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("filePath"))->text(), path);
        screen->pickFile(); // cancelled
        QCOMPARE(screen->statusText(), L::get(QStringLiteral("file_not_selected")));
        QVERIFY(!screen->optionsShown());
        QVERIFY(screen->selectedPath().isEmpty());
        screen->pickFile(); // failed
        QCOMPARE(screen->statusText(), L::get(QStringLiteral("error_unexpected")));
        QVERIFY(!screen->optionsShown());
        QVERIFY(!screen->busy());
    }

    // The button needs a picked file and both fields non-blank after trimming and matching. Three
    // blanks keep it disabled, and so does " x " in the first field alone. " x " in both fields
    // enables it, even though the strength rules are applied only by encrypt.
    void encryptButtonFollowsFileAndTrimmedPassword()
    {
        auto* screen = pushed<SimpleEncryptionScreen>(routes::kSimpleEncryption);
        auto* encrypt = button(screen, "encryptButton");
        QVERIFY(!encrypt->isEnabled());
        _app->platform.picker->answers = {std::optional<QString>(source(QStringLiteral("b.txt"), "b"))};
        screen->pickFile();
        // Files to protect are looked for in Documents first.
        QCOMPARE(_app->platform.picker->asked.last(), PickFrom::documents);
        QVERIFY(!encrypt->isEnabled());
        typeNewPassword(screen, QStringLiteral("   "));
        QVERIFY(!encrypt->isEnabled());
        password(screen)->setText(QStringLiteral(" x "));
        QVERIFY(!encrypt->isEnabled());
        typeNewPassword(screen, QStringLiteral(" x "));
        QVERIFY(encrypt->isEnabled());
        QVERIFY(screen->findChild<PasswordField*>()->obscured());
    }

    // Every row comes with a picked file and a matching pair, so only the password itself is
    // judged. Seven characters fail on length; the others lack a special character or an upper
    // case letter. Blank input gets its own prompt because encrypt is called directly, bypassing
    // the disabled button.
    void weakPasswordsWriteNothing_data()
    {
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("statusKey");
        QTest::newRow("seven characters") << QStringLiteral("Ab1!xyz") << QStringLiteral("error_password_requirements");
        QTest::newRow("no special") << QStringLiteral("Abcdefg12") << QStringLiteral("error_password_requirements");
        QTest::newRow("no upper") << QStringLiteral("abcdef1!") << QStringLiteral("error_password_requirements");
        QTest::newRow("blank") << QStringLiteral("    ") << QStringLiteral("enter_password");
    }
    void weakPasswordsWriteNothing()
    {
        QFETCH(QString, pass);
        QFETCH(QString, statusKey);
        auto* screen = pushed<SimpleEncryptionScreen>(routes::kSimpleEncryption);
        // Encrypting before any pick yields select_file_first and starts nothing.
        screen->encrypt();
        QCOMPARE(screen->statusText(), L::get(QStringLiteral("select_file_first")));
        _app->platform.picker->answers = {std::optional<QString>(source(QStringLiteral("c.txt"), "c"))};
        screen->pickFile();
        typeNewPassword(screen, pass);
        screen->encrypt();
        QCOMPARE(screen->statusText(), L::get(statusKey));
        QVERIFY(!screen->busy());
        // No container may appear in the output folder for any refused password.
        QVERIFY(outputs().isEmpty());
    }

    // The fraction becomes a rounded, capped percent: 0.456 is 45.6 and rounds to 46, 0 stays 0,
    // and 1.7 would be 170 but shows 100.
    void progressTextFormat()
    {
        QCOMPARE(SimpleEncryptionScreen::progressText(0.456), QStringLiteral("Encrypting file: 46% / 100%"));
        QCOMPARE(SimpleEncryptionScreen::progressText(0), QStringLiteral("Encrypting file: 0% / 100%"));
        QCOMPARE(SimpleEncryptionScreen::progressText(1.7), QStringLiteral("Encrypting file: 100% / 100%"));
    }

    // A new pick defaults to in-app-only access. The password is typed with surrounding spaces and
    // later opened without them, so both screens trim it. Picking is disabled while busy.
    // Afterwards the password is cleared, progress is 1.0 and the share dialog shows the container
    // path.
    void viewOnlyContainerNeverTouchesTheDisk()
    {
        const QString plain = source(QStringLiteral("secret notes.md"), "# only in memory\n");
        auto* screen = pushed<SimpleEncryptionScreen>(routes::kSimpleEncryption);
        _app->platform.picker->answers = {std::optional<QString>(plain)};
        screen->pickFile();
        QCOMPARE(screen->attachmentAccess(), CapsuleAttachmentAccess::inAppOnly);
        typeNewPassword(screen, QStringLiteral("  Str0ng!Pass  "));
        QSignalSpy done(screen, &SimpleEncryptionScreen::encrypted);
        button(screen, "encryptButton")->click();
        // Checked right after the click and before the wait, because busy is already set while the
        // encryption is still running.
        QVERIFY(screen->busy());
        QVERIFY(!button(screen, "selectFileButton")->isEnabled());
        QVERIFY(done.wait(60000));
        const QString container = done.at(0).at(0).toString();
        QVERIFY(screen->statusText().startsWith(L::get(QStringLiteral("file_successfully_encrypted"))));
        QVERIFY(screen->statusText().contains(container));
        QVERIFY(password(screen)->text().isEmpty());
        QCOMPARE(screen->progress(), 1.0);
        auto* dialog = screen->findChild<CapsuleShareDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        // U+200B characters in the label are stripped before comparing, so only the visible path
        // is checked.
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("sharePath"))->text().remove(QChar(0x200B)), container);
        dialog->reject();
        QCOMPARE(outputs().size(), 1);
        // isAllowSave reports false for a container written with in-app-only access.
        QVERIFY(!SimpleDecryptionLogic(_app->random, QString()).isAllowSave(container));

        // Handed to the program: the container is already chosen, and the
        // password typed without its spaces opens it.
        auto* dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption, container);
        // Passing the container as the route argument preselects it. Decrypting stays disabled
        // until a password is typed, and decrypt-and-edit follows the same rule.
        QVERIFY(dec->fileSelected());
        QVERIFY(button(dec, "decryptButton")->isVisible());
        QVERIFY(!button(dec, "decryptButton")->isEnabled());
        password(dec)->setText(QStringLiteral("Str0ng!Pass"));
        QVERIFY(button(dec, "decryptButton")->isEnabled());
        QVERIFY(button(dec, "decryptEditButton")->isEnabled());
        QSignalSpy finished(dec, &SimpleDecryptionScreen::decryptionFinished);
        button(dec, "decryptButton")->click();
        QVERIFY(finished.wait(60000));
        // A view-only container opens the viewer route with the bytes and the .md extension held
        // in memory and export turned off. The text view may need event loop turns to settle,
        // hence QTRY.
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        QCOMPARE(_nav->currentRoute(), QString::fromLatin1(routes::kViewer));
        auto* viewer = qobject_cast<DecryptedFileViewer*>(_nav->currentScreen());
        QVERIFY(viewer);
        QCOMPARE(viewer->fileData().fileExtension, QStringLiteral(".md"));
        QCOMPARE(viewer->fileData().data, QByteArray("# only in memory\n"));
        QVERIFY(!viewer->allowExport());
        QTRY_COMPARE(viewer->currentView(), DecryptedFileViewer::View::Text);
        QVERIFY(decrypted().isEmpty());
    }

    // Encrypts with saving allowed and an upper case TXT name, then decrypts twice on one screen:
    // first with a wrong password, then with the right one padded by spaces.
    void savableContainerDecryptsToAFile()
    {
        const QByteArray content = "quarterly numbers\n";
        const QString container = encryptThroughScreen(source(QStringLiteral("REPORT.TXT"), content),
                                                       QStringLiteral("Str0ng!Pass"), CapsuleAttachmentAccess::allowSave);
        auto* dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption, container);
        // A wrong password: one friendly sentence, nothing written.
        password(dec)->setText(QStringLiteral("Wr0ng!Pass"));
        QSignalSpy finished(dec, &SimpleDecryptionScreen::decryptionFinished);
        dec->decrypt();
        QVERIFY(finished.wait(60000));
        // A failure reports false and shows a non-empty status free of svc_ text. It writes
        // nothing and keeps the file selected, so the user can retry.
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QVERIFY(!dec->statusText().isEmpty());
        QVERIFY(!dec->statusText().contains(QStringLiteral("svc_")));
        QVERIFY(decrypted().isEmpty());
        QVERIFY(dec->fileSelected());

        password(dec)->setText(QStringLiteral(" Str0ng!Pass "));
        dec->decrypt();
        QVERIFY(finished.wait(60000));
        // The spy holds both runs, so the successful one is the second entry; its first argument
        // is the written file.
        QCOMPARE(finished.at(1).at(1).toBool(), true);
        const QString written = finished.at(1).at(0).toString();
        QFile out(written);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), content);
        // Compared in lower case because the written suffix may keep the source's TXT capitals.
        QCOMPARE(QFileInfo(written).suffix().toLower(), QStringLiteral("txt"));
        QCOMPARE(dec->statusText(), L::get(QStringLiteral("file_successfully_decrypted")));
        // Success resets the screen: no selection and an empty password.
        QVERIFY(!dec->fileSelected());
        QVERIFY(password(dec)->text().isEmpty());
        // isEditableExtension ignores case: .TXT counts as editable and .pdf does not.
        QVERIFY(SimpleDecryptionScreen::isEditableExtension(QStringLiteral(".TXT")));
        QVERIFY(!SimpleDecryptionScreen::isEditableExtension(QStringLiteral(".pdf")));
        // A text file written in capitals still brings the question about editing.
        QVERIFY(dec->findChild<QWidget*>(QStringLiteral("editQuestion")));
    }

    // Replaces the text editor route with a recorder that returns a plain widget, so each
    // navigation to the editor leaves its argument map in editorCalls. Three paths are covered:
    // the edit question after a normal decryption, decrypt-and-edit refused on a view-only
    // container, and decrypt-and-edit on a savable one.
    void editingGoesThroughTheEditorRoute()
    {
        QList<QVariantMap> editorCalls;
        _nav->registerRoute(QString::fromLatin1(routes::kTextEditor), [&editorCalls](Navigator&, const QVariant& arg) {
            editorCalls.append(arg.toMap());
            return new QWidget;
        });
        const QString savable = encryptThroughScreen(source(QStringLiteral("notes.TXT"), "to edit\n"),
                                                     QStringLiteral("Str0ng!Pass"), CapsuleAttachmentAccess::allowSave);
        const QString viewOnly = encryptThroughScreen(source(QStringLiteral("locked.txt"), "no\n"),
                                                      QStringLiteral("Str0ng!Pass"), CapsuleAttachmentAccess::inAppOnly);

        // A decrypted text file brings the question; "edit" opens the editor on it.
        auto* dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption, savable);
        // Decrypt-and-edit waits for a password, just like the decrypt button.
        QVERIFY(button(dec, "decryptEditButton")->isEnabled() == false);
        password(dec)->setText(QStringLiteral("Str0ng!Pass"));
        QVERIFY(button(dec, "decryptEditButton")->isEnabled());
        QSignalSpy finished(dec, &SimpleDecryptionScreen::decryptionFinished);
        dec->decrypt();
        QVERIFY(finished.wait(60000));
        auto* question = dec->findChild<QMessageBox*>(QStringLiteral("editQuestion"));
        QVERIFY(question);
        const auto buttons = question->buttons();
        // The accept-role button of the question is the one that opens the editor.
        auto* edit = *std::find_if(buttons.begin(), buttons.end(), [question](QAbstractButton* b) {
            return question->buttonRole(b) == QMessageBox::AcceptRole;
        });
        edit->click();
        QCOMPARE(editorCalls.size(), 1);
        // A normal decryption hands the editor the file it wrote, the container it came from, and
        // isTemporary false.
        QCOMPARE(editorCalls[0].value(QStringLiteral("filePath")).toString(), finished.at(0).at(0).toString());
        QCOMPARE(editorCalls[0].value(QStringLiteral("originalEncryptedPath")).toString(), savable);
        QCOMPARE(editorCalls[0].value(QStringLiteral("isTemporary")).toBool(), false);
        // Pops the recorder widget, returning to the decryption screen.
        _nav->pop();

        // "Decrypt and edit" on a view-only container decrypts nothing.
        const int before = decrypted().size();
        dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption, viewOnly);
        password(dec)->setText(QStringLiteral("Str0ng!Pass"));
        QSignalSpy refused(dec, &SimpleDecryptionScreen::decryptionFinished);
        // The refusal still ends with decryptionFinished, which is what the spy waits on; the
        // editor count stays at one.
        dec->decryptForEditing();
        QVERIFY(refused.wait(60000));
        QCOMPARE(dec->statusText(), L::get(QStringLiteral("safe_mode_file_view_only")));
        QCOMPARE(decrypted().size(), before);
        QCOMPARE(editorCalls.size(), 1);

        // On a savable one it opens the editor on a temporary copy and
        // reports the editor's success when it closes with true.
        _nav->pop();
        dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption, savable);
        password(dec)->setText(QStringLiteral("Str0ng!Pass"));
        QSignalSpy ready(dec, &SimpleDecryptionScreen::decryptionFinished);
        dec->decryptForEditing();
        QVERIFY(ready.wait(60000));
        QCOMPARE(editorCalls.size(), 2);
        QCOMPARE(editorCalls[1].value(QStringLiteral("isTemporary")).toBool(), true);
        // The copy to edit is private to the program, never in the decrypted folder.
        QVERIFY(editorCalls[1].value(QStringLiteral("filePath")).toString().startsWith(_app->folders.tempRoot + u'/'));
        QCOMPARE(decrypted().size(), before);
        // A non-null DocumentSealer is passed to the editor under the sealer key.
        QVERIFY(editorCalls[1].value(QStringLiteral("sealer")).value<std::shared_ptr<DocumentSealer>>());
        QVERIFY(!dec->fileSelected());
        // pop(true) closes the editor with a true result, which the decryption screen turns into
        // the message_file_processed bottom notice.
        _nav->pop(true);
        const auto notices = _nav->findChildren<QLabel*>(QStringLiteral("bottomNotice"));
        QVERIFY(std::any_of(notices.begin(), notices.end(),
                            [](QLabel* l) { return l->text() == L::get(QStringLiteral("message_file_processed")); }));
    }

    // Pops the decryption screen while its job is still running, then waits for the pool plus a
    // short pause so any queued result is delivered. The navigator must still be on /start, so a
    // late result neither crashes nor navigates.
    void closingTheScreenMidWayIsHarmless()
    {
        const QString container = encryptThroughScreen(source(QStringLiteral("d.bin"), QByteArray(4096, 'd')),
                                                       QStringLiteral("Str0ng!Pass"), CapsuleAttachmentAccess::allowSave);
        auto* dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption, container);
        password(dec)->setText(QStringLiteral("Str0ng!Pass"));
        dec->decrypt();
        QVERIFY(dec->busy());
        _nav->pop();
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QCOMPARE(_nav->currentRoute(), QStringLiteral("/start"));
    }

    // Without a container the screen shows ready_for_decryption and hides the decrypt button. A
    // failing picker gives file_selection_error, and decrypt with nothing selected does not start.
    // With the launcher set to fail, the download link raises critical_error as a bottom notice.
    void decryptionScreenStatuses()
    {
        auto* dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption);
        QCOMPARE(dec->statusText(), L::get(QStringLiteral("ready_for_decryption")));
        QVERIFY(!button(dec, "decryptButton")->isVisible());
        _app->platform.picker->answers = {FakeFilePicker::Failure{}};
        dec->pickFile();
        // Containers someone sent are looked for in Downloads first.
        QCOMPARE(_app->platform.picker->asked.last(), PickFrom::downloads);
        QCOMPARE(dec->statusText(), L::get(QStringLiteral("file_selection_error")));
        dec->decrypt();
        QVERIFY(!dec->busy());
        _app->platform.launcher->openSucceeds = false;
        button(dec, "downloadLink")->click();
        const auto notices = _nav->findChildren<QLabel*>(QStringLiteral("bottomNotice"));
        QVERIFY(std::any_of(notices.begin(), notices.end(),
                            [](QLabel* l) { return l->text() == L::get(QStringLiteral("critical_error")); }));
        // Restores the shared launcher flag, since the app outlives this test.
        _app->platform.launcher->openSucceeds = true;
    }

    // What a person reads when something goes wrong: one fixed sentence of
    // the error list per kind of failure, never the chain of causes.
    void failuresReadAsSentences_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("sentenceKey");
        QTest::newRow("decryption: wrong password") << "decryption" << "wrong password" << "error_wrong_password";
        QTest::newRow("decryption: damaged container") << "decryption" << "damaged" << "error_corrupted_file";
        QTest::newRow("decryption: not a container") << "decryption" << "foreign" << "error_invalid_format";
        QTest::newRow("decryption: missing file") << "decryption" << "missing" << "error_file_not_found";
        QTest::newRow("encryption: missing file") << "encryption" << "missing" << "error_file_not_found";
    }
    // The encryption row picks a file and deletes it before encrypting. No signal is spied there,
    // so the test polls busy until the run ends.
    void failuresReadAsSentences()
    {
        QFETCH(QString, screen);
        QFETCH(QString, failure);
        QFETCH(QString, sentenceKey);
        const QString sentence = L::get(sentenceKey);

        if (screen == QLatin1String("encryption")) {
            const QString plain = source(QStringLiteral("vanishing.txt"), "here and gone");
            const int before = outputs().size();
            auto* enc = pushed<SimpleEncryptionScreen>(routes::kSimpleEncryption);
            _app->platform.picker->answers = {std::optional<QString>(plain)};
            enc->pickFile();
            QVERIFY(QFile::remove(plain));
            typeNewPassword(enc, QStringLiteral("Str0ng!Pass"));
            enc->encrypt();
            QTRY_VERIFY_WITH_TIMEOUT(!enc->busy(), 60000);
            QCOMPARE(enc->statusText(), sentence);
            QCOMPARE(outputs().size(), before);
            return;
        }

        const QString container = encryptThroughScreen(source(QStringLiteral("ledger.txt"), QByteArray(5000, 'x')),
                                                       QStringLiteral("Str0ng!Pass"), CapsuleAttachmentAccess::allowSave);
        const QByteArray bytes = test::readFile(container);
        QString pass = QStringLiteral("Str0ng!Pass");
        // Decryption rows start from a 5000-byte container. A wrong password leaves it intact;
        // damaged keeps all but its last 5010 bytes; foreign replaces it with a short
        // non-container file.
        if (failure == QLatin1String("wrong password"))
            pass = QStringLiteral("Wr0ng!Pass");
        else if (failure == QLatin1String("damaged")) // cut short of one whole box
            QVERIFY(test::writeFile(container, bytes.left(bytes.size() - 5010)));
        else if (failure == QLatin1String("foreign"))
            QVERIFY(test::writeFile(container, "PK\x03\x04 a zip, not ours\n\n\n"));
        // Counted before the screen opens, so any file a failed run wrote would raise the count.
        const int before = decrypted().size();
        auto* dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption, container);
        // Removed only after the screen has taken the path, so decryption starts with a selection
        // whose file is gone.
        if (failure == QLatin1String("missing"))
            QVERIFY(QFile::remove(container));
        password(dec)->setText(pass);
        QSignalSpy finished(dec, &SimpleDecryptionScreen::decryptionFinished);
        dec->decrypt();
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QCOMPARE(dec->statusText(), sentence);
        const auto notices = _nav->findChildren<QLabel*>(QStringLiteral("bottomNotice"));
        // The same sentence must also appear as a bottom notice.
        QVERIFY(std::any_of(notices.begin(), notices.end(), [&](QLabel* l) { return l->text() == sentence; }));
        QCOMPARE(decrypted().size(), before);
        // Deletes the container so later rows and tests that count outputs are not affected by it.
        QFile::remove(container);
    }
};

// QTEST_MAIN builds a QApplication, which these widget tests require.
QTEST_MAIN(TstSimpleScreens)
#include "tst_simple_screens.moc"
