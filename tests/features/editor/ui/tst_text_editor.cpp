#include "core/platform/Clock.h"
#include "core/platform/Preferences.h"
#include "ui/AppThemes.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/editor/DocumentSealer.h"
#include "features/editor/ui/TextEditorScreen.h"
#include "features/simple/SimpleContainerSealer.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/SimpleEncryptionLogic.h"
#include "features/viewer/LiveTempFolder.h"
#include "support/ArchiveFixtures.h"
#include "support/Fakes.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

using namespace quillora;

namespace {

class RecordingNavigation final : public Navigation {
public:
    struct Opened {
        Place place;
        QVariant arguments;
        ResultCallback onResult;
    };
    QList<Opened> opened;
    QList<QVariant> backs;

    bool canOpen(Place place) const override { return place == Place::CombinedEncryption; }
    bool open(Place place, const QVariant& arguments, ResultCallback onResult) override
    {
        // Keeping onResult lets a test play back the next screen's answer later, as
        // encryptSavesFirstAndHandsTheFileOn does.
        opened.append({place, arguments, std::move(onResult)});
        return true;
    }
    void back(const QVariant& result) override { backs.append(result); }
    bool canGoBack() const override { return true; }
    void backToStart() override {}
    QWidget* currentScreen() const override { return nullptr; }
};

// Sealer whose seal() always throws an I/O LocalizedError, used to reach the editor's save-failure
// path.
class FailingSealer final : public DocumentSealer {
public:
    QString seal(const QString&, bool) override { throw LocalizedError::io(QStringLiteral("svc_io_disk_full")); }
    QString originalPath() const override { return {}; }
};

// One iteration and 64 KiB of memory keep each container encryption and decryption in these tests
// quick.
crypto::Argon2Params cheapArgon2()
{
    crypto::Argon2Params p;
    p.iterations = 1;
    p.memoryKiB = 64;
    p.lanes = 4;
    p.threads = 1;
    return p;
}

// Polls loading() while the event loop runs, so completion queued from the loader can be
// delivered. Returns false after 30 s.
bool waitLoaded(TextEditorScreen* editor)
{
    return QTest::qWaitFor([editor] { return !editor->loading(); }, 30000);
}

bool saveAndWait(TextEditorScreen* editor)
{
    // The spy is attached before save(), so a saved signal emitted during the call is not missed.
    // The result is true only if the signal arrives within 60 s with true as its first argument.
    QSignalSpy saved(editor, &TextEditorScreen::saved);
    editor->save();
    return saved.wait(60000) && saved.at(0).at(0).toBool();
}

void typeAtEnd(QPlainTextEdit* edit, const QString& text)
{
    // Moving to the end first makes the insert append, wherever the cursor was left.
    edit->moveCursor(QTextCursor::End);
    edit->insertPlainText(text);
}

} // namespace

class TstTextEditor : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // The fixed seed makes the random values the screens draw repeat from run to run.
    test::SeededRandom _random{3};
    test::FakeClock _clock;
    InMemoryPreferences _prefs;

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = _dir.filePath(name);
        // Parent folders are created first, so names such as office/Report.DOCX can be used
        // directly.
        QDir().mkpath(QFileInfo(path).path());
        if (!test::writeFile(path, bytes))
            qFatal("fixture");
        return path;
    }
    QString tempRoot() const { return _dir.filePath(QStringLiteral("tmp")); }
    // Places the file inside the live temp folder under tmp, which is where temporary screens are
    // opened from and what they must clean out.
    QString liveFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = ensureLiveTempFolder(tempRoot()) + u'/' + name;
        if (!test::writeFile(path, bytes))
            qFatal("fixture");
        return path;
    }
    // Lists every file in the live temp folder, hidden ones included. Tests expect it to be empty
    // once temporary screens are gone.
    QStringList live() const
    {
        return QDir(tempRoot() + u'/' + QLatin1String(kLiveTempFolderName)).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        // Localization is set to English, so L::get and L::fmt produce the same strings the
        // screens show.
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }
    // Waiting here stops the load and save jobs of one test from running into the next test's
    // files.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    // The editor and the text viewer for a look by eye; only with
    // QUILLORA_SCREENSHOT_DIR set.
    void screenshots()
    {
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        QDir().mkpath(out);
        auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
        const QByteArray text = "Meeting notes\n\n- budget for the spring trip\n- who keeps the spare keys\n"
                                "- \xd0\xbf\xd0\xbb\xd0\xb0\xd0\xbd \xd0\xbd\xd0\xb0 \xd0\xb0\xd0\xbf\xd1\x80\xd0\xb5\xd0\xbb\xd1\x8c\n";
        // Two languages, two themes and two widths give eight editor shots and eight viewer shots,
        // each named by language, theme and width.
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            LanguageNotifier::instance().setLanguage(language);
            for (const bool dark : {false, true}) {
                AppThemes::apply(app, dark);
                for (const QSize size : {QSize(1000, 750), QSize(600, 750)}) {
                    const QString suffix =
                        QStringLiteral("_%1_%2_%3.png").arg(language, dark ? "dark" : "light").arg(size.width());
                    RecordingNavigation nav;
                    // file() rewrites meeting-notes.txt on every round, so each shot starts from
                    // the same text.
                    TextEditorScreen editor(nav, _random, file(QStringLiteral("shots/meeting-notes.txt"), text), false);
                    editor.resize(size);
                    editor.show();
                    QVERIFY(waitLoaded(&editor));
                    typeAtEnd(editor.editor(), QStringLiteral("- call the landlord"));
                    QVERIFY(editor.grab().save(out + QStringLiteral("/editor") + suffix));
                    TextViewerScreen viewer(_random, file(QStringLiteral("shots/meeting-notes.txt"), text), false);
                    viewer.resize(size);
                    viewer.show();
                    QVERIFY(QTest::qWaitFor([&] { return !viewer.loading(); }, 30000));
                    QVERIFY(viewer.grab().save(out + QStringLiteral("/text_viewer") + suffix));
                }
            }
        }
        // Restores English and the light theme so the following tests see the defaults.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        AppThemes::apply(app, false);
    }

    void changedUntilSaved()
    {
        RecordingNavigation nav;
        const QString path = file(QStringLiteral("notes.txt"), "abc");
        TextEditorScreen editor(nav, _random, path, false);
        QVERIFY(waitLoaded(&editor));
        // Straight after loading, the status is file_loaded and the save icon is disabled.
        QCOMPARE(editor.statusText(), L::get(QStringLiteral("file_loaded")));
        QVERIFY(!editor.changed());
        auto* badge = editor.findChild<QLabel*>(QStringLiteral("editorUnsavedBadge"));
        auto* saveIcon = editor.findChild<QToolButton*>(QStringLiteral("editorSaveIcon"));
        QVERIFY(!saveIcon->isEnabled());

        // A letter typed and deleted again still counts as a change.
        typeAtEnd(editor.editor(), QStringLiteral("x"));
        editor.editor()->textCursor().deletePreviousChar();
        QCOMPARE(editor.editor()->toPlainText(), QStringLiteral("abc"));
        QVERIFY(editor.changed());
        QVERIFY(!badge->isHidden());
        QVERIFY(saveIcon->isEnabled());
        // The counter reads 3 because the text is back to abc.
        QCOMPARE(editor.findChild<QLabel*>(QStringLiteral("editorCharacters"))->text(),
                 L::fmt(QStringLiteral("text_characters_count"), {{QStringLiteral("count"), QStringLiteral("3")}}));

        typeAtEnd(editor.editor(), QStringLiteral(" d\u00e9f"));
        QVERIFY(saveAndWait(&editor));
        QVERIFY(!editor.changed());
        QVERIFY(badge->isHidden());
        QCOMPARE(editor.statusText(), L::get(QStringLiteral("changes_saved")));
        // é is stored as the two UTF-8 bytes 0xc3 0xa9. The literal is split so that the following
        // f is not read as another hex digit.
        QCOMPARE(test::readFile(path), QByteArray("abc d\xc3\xa9" "f"));
    }

    void officeDocumentSavesItsTextBeside()
    {
        RecordingNavigation nav;
        const QByteArray docx = test::makeDocx(QStringLiteral("<w:p><w:r><w:t>Draft</w:t></w:r></w:p>"));
        const QString path = file(QStringLiteral("office/Report.DOCX"), docx);
        TextEditorScreen editor(nav, _random, path, false);
        QVERIFY(waitLoaded(&editor));
        // Office files load as converted text and show the office_converted status.
        QCOMPARE(editor.statusText(), L::get(QStringLiteral("office_converted")));
        QCOMPARE(editor.editor()->toPlainText(), QStringLiteral("Draft"));
        typeAtEnd(editor.editor(), QStringLiteral(" two"));
        QVERIFY(saveAndWait(&editor));
        // The save goes to Report.txt in the same folder and not over the DOCX, whose bytes are
        // checked as unchanged below.
        QCOMPARE(editor.lastWritten(), _dir.filePath(QStringLiteral("office/Report.txt")));
        QCOMPARE(test::readFile(editor.lastWritten()), QByteArray("Draft two"));
        QCOMPARE(test::readFile(path), docx);
        QCOMPARE(editor.statusText(), L::get(QStringLiteral("saved_as_txt")));
    }

    void temporaryDocumentLeavesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("save");
        QTest::newRow("never saved") << "edit_a_notes.txt" << QByteArray("secret") << false;
        // Saving the DOCX's text adds a .txt file beside the live copy, which is why two live
        // files are expected before the editor goes away.
        QTest::newRow("office text saved") << "edit_b_letter.docx"
                                           << test::makeDocx(QStringLiteral("<w:p><w:r><w:t>Dear</w:t></w:r></w:p>"))
                                           << true;
    }
    void temporaryDocumentLeavesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, save);
        RecordingNavigation nav;
        const QString path = liveFile(name, bytes);
        {
            // The fourth argument marks the file as temporary. The editor lives only in this
            // block, so its destructor runs before the folder is checked.
            TextEditorScreen editor(nav, _random, path, true);
            QVERIFY(waitLoaded(&editor));
            typeAtEnd(editor.editor(), QStringLiteral("!"));
            if (save) {
                QVERIFY(saveAndWait(&editor));
                QCOMPARE(live().size(), 2);
            }
        }
        // After destruction the opened copy and any saved text are both gone, even though the
        // never-saved row still held an unsaved change.
        QVERIFY2(live().isEmpty(), qPrintable(live().join(u',')));
    }

    void savingEncryptsBackUnderTheSameConditions()
    {
        const crypto::Argon2Params cheap = cheapArgon2();
        const QString folder = _dir.filePath(QStringLiteral("containers"));
        QDir().mkpath(folder);
        // The writer is shared because each SimpleContainerSealer keeps it beside the reader to
        // encrypt saved text again.
        auto writer = std::make_shared<SimpleEncryptionLogic>(_random, _clock, folder, cheap);
        SimpleDecryptionLogic reader(_random, _dir.filePath(QStringLiteral("decrypted")), cheap);
        const QString password = QStringLiteral("Str0ng!Pass");
        // This container is made with both flags true and a recipient instruction, so the checks
        // after the block can show that saving kept them.
        const QString container = writer->encryptFileSimple(file(QStringLiteral("src/plan.txt"), "first draft"), password,
                                                            {}, true, true, QStringLiteral("Call me first"));
        const QString docxContainer = writer->encryptFileSimple(
            file(QStringLiteral("src/memo.docx"), test::makeDocx(QStringLiteral("<w:p><w:r><w:t>Memo</w:t></w:r></w:p>"))),
            password, {}, true, false, {});
        // Kept to prove the DOCX container is never rewritten.
        const QByteArray docxContainerBytes = test::readFile(docxContainer);

        RecordingNavigation nav;
        {
            auto sealer = std::make_shared<SimpleContainerSealer>(reader, writer, container, password);
            // This matches the secureDecryption flag checked on the reopened container after the
            // block.
            QVERIFY(sealer->secureDecryption());
            TextEditorScreen editor(nav, _random, liveFile(QStringLiteral("edit_c_plan.txt"), "first draft"), true,
                                    sealer);
            QVERIFY(waitLoaded(&editor));
            typeAtEnd(editor.editor(), QStringLiteral(", second"));
            QVERIFY(saveAndWait(&editor));
            // Saving plain text reseals the very container it came from instead of creating a new
            // one.
            QCOMPARE(editor.lastContainer(), container);

            auto docxSealer = std::make_shared<SimpleContainerSealer>(reader, writer, docxContainer, password);
            TextEditorScreen office(nav, _random,
                                    liveFile(QStringLiteral("edit_d_memo.docx"),
                                             test::makeDocx(QStringLiteral("<w:p><w:r><w:t>Memo</w:t></w:r></w:p>"))),
                                    true, docxSealer);
            QVERIFY(waitLoaded(&office));
            typeAtEnd(office.editor(), QStringLiteral(" v2"));
            QVERIFY(saveAndWait(&office));
            // The document's container stays; its text gets a new one beside it.
            QCOMPARE(test::readFile(docxContainer), docxContainerBytes);
            QCOMPARE(QFileInfo(office.lastContainer()).path(), folder);
            QVERIFY(office.lastContainer() != docxContainer);
            // The new container decrypts to the edited text with a .txt extension.
            const DecryptedFileData text = reader.decryptFileSimpleToData(office.lastContainer(), password);
            QCOMPARE(text.data, QByteArray("Memo v2"));
            QCOMPARE(text.fileExtension, QStringLiteral(".txt"));
        }
        // Read after the block, when the editors and sealers are gone, so the edited text must
        // already be in the container.
        const DecryptedFileData reopened = reader.decryptFileSimpleToData(container, password);
        QCOMPARE(reopened.data, QByteArray("first draft, second"));
        QCOMPARE(reopened.fileExtension, QStringLiteral(".txt"));
        QVERIFY(reopened.secureDecryption);
        QVERIFY(reader.isAllowSave(container));
        QCOMPARE(QString::fromStdString(reader.readMetadata(container).value("recipientInstruction", std::string())),
                 QStringLiteral("Call me first"));
        // Only containers beside the originals, and no plaintext left anywhere.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(name.endsWith(QLatin1String(".simple")), qPrintable(name));
        // The live copies made for both editors are gone as well.
        QVERIFY(live().isEmpty());
    }

    void aFailedSaveKeepsTheChange()
    {
        RecordingNavigation nav;
        // With a sealer and the temporary flag set, save goes through seal(), which throws.
        TextEditorScreen editor(nav, _random, liveFile(QStringLiteral("edit_e.txt"), "keep"), true,
                                std::make_shared<FailingSealer>());
        QVERIFY(waitLoaded(&editor));
        typeAtEnd(editor.editor(), QStringLiteral("!"));
        QSignalSpy saved(&editor, &TextEditorScreen::saved);
        editor.save();
        QVERIFY(saved.wait(30000));
        // false reports the failure, and changed stays set, so the edit is not lost.
        QCOMPARE(saved.at(0).at(0).toBool(), false);
        QVERIFY(editor.changed());
        // Formatting the message with an empty error gives its fixed part, and the status must
        // begin with it, whatever error text follows.
        QVERIFY(editor.statusText().startsWith(L::fmt(QStringLiteral("editor_save_error"),
                                                      {{QStringLiteral("error"), QString()}})));
    }

    void unsavedChangesAskBeforeLeaving()
    {
        RecordingNavigation nav;
        TextEditorScreen editor(nav, _random, file(QStringLiteral("ask.txt"), "a"), false);
        editor.show();
        QVERIFY(waitLoaded(&editor));
        // Nothing has changed yet, so leaving needs no question.
        QVERIFY(editor.mayLeave());
        typeAtEnd(editor.editor(), QStringLiteral("b"));
        // RejectRole is clicked first: the editor stays and back() is not called. DestructiveRole
        // then discards the edit and goes back once, so mayLeave is true again after the loop.
        for (const QMessageBox::ButtonRole role : {QMessageBox::RejectRole, QMessageBox::DestructiveRole}) {
            // Each call made while changes are unsaved opens the unsavedChangesQuestion box and
            // refuses to leave for now.
            QVERIFY(!editor.mayLeave());
            auto* box = editor.findChild<QMessageBox*>(QStringLiteral("unsavedChangesQuestion"));
            QVERIFY(box);
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == role) {
                    b->click();
                    break;
                }
            // QTRY keeps polling until no box with that name is left.
            QTRY_VERIFY(!editor.findChild<QMessageBox*>(QStringLiteral("unsavedChangesQuestion")));
            QCOMPARE(nav.backs.size(), role == QMessageBox::RejectRole ? 0 : 1);
        }
        QVERIFY(editor.mayLeave());
    }

    void encryptSavesFirstAndHandsTheFileOn()
    {
        RecordingNavigation nav;
        const QString path = file(QStringLiteral("enc.txt"), "one");
        TextEditorScreen editor(nav, _random, path, false);
        QVERIFY(waitLoaded(&editor));
        typeAtEnd(editor.editor(), QStringLiteral(" two"));
        // encrypt() saves first: the file already holds "one two" by the time navigation is
        // opened.
        editor.encrypt();
        QVERIFY(QTest::qWaitFor([&] { return !nav.opened.isEmpty(); }, 30000));
        QCOMPARE(test::readFile(path), QByteArray("one two"));
        QCOMPARE(nav.opened[0].place, Place::CombinedEncryption);
        const QVariantMap args = nav.opened[0].arguments.toMap();
        QCOMPARE(args.value(QStringLiteral("preselectedFile")).toString(), path);
        QCOMPARE(args.value(QStringLiteral("isTemporary")).toBool(), false);
        // Playing back a successful result from the encryption screen makes the editor call
        // back(true).
        nav.opened[0].onResult(true);
        QCOMPARE(nav.backs, QList<QVariant>{true});
    }

    void viewerShowsTextAndCleansUp()
    {
        {
            // Viewer on a temporary live file. Leaving the block destroys it, and that must delete
            // the file.
            TextViewerScreen viewer(_random, liveFile(QStringLiteral("temp_window_x_hello.txt"), "hello"), true);
            QVERIFY(QTest::qWaitFor([&] { return !viewer.loading(); }, 30000));
            QCOMPARE(viewer.text(), QStringLiteral("hello"));
            // The count is 5 for "hello".
            QCOMPARE(viewer.findChild<QLabel*>(QStringLiteral("viewerCharacters"))->text(),
                     L::fmt(QStringLiteral("text_characters_count"), {{QStringLiteral("count"), QStringLiteral("5")}}));
        }
        QVERIFY(live().isEmpty());
        // A non-temporary viewer on a path that does not exist. Its load ends with a not-found
        // status rather than an exception.
        TextViewerScreen missing(_random, _dir.filePath(QStringLiteral("nope.txt")), false);
        QVERIFY(QTest::qWaitFor([&] { return !missing.loading(); }, 30000));
        QVERIFY(missing.statusText().contains(L::get(QStringLiteral("file_not_found_msg"))));
    }
};

QTEST_MAIN(TstTextEditor)
#include "tst_text_editor.moc"
