/*
 * Drives RootWindow and its Navigator against one shared TestApp. It covers the starting theme and
 * home screen, rebuilding on a language change, keeping the screen on a theme change, asking
 * before closing over unsaved edits, routing dropped files by kind, and passing results between
 * screens. Files are small real files in a temporary directory, and drops are sent as drag-enter
 * and drop events. Each test builds its own RootWindow, but preferences, themes and events live in
 * the shared TestApp, so a test that changes the theme sets it back.
 */
#include "app/Navigator.h"
#include "app/RootWindow.h"
#include "core/text/Localization.h"
#include "app/Routes.h"
#include "features/batch/ui/BatchDecryptionScreen.h"
#include "features/batch/ui/BatchOperationsScreen.h"
#include "features/combined/ui/CombinedDecryptionScreen.h"
#include "features/combined/ui/CombinedEncryptionScreen.h"
#include "features/editor/ui/TextEditorScreen.h"
#include "features/home/ui/AppHome.h"
#include "features/simple/ui/SimpleEncryptionScreen.h"
#include "support/app/CombinedScreenDriver.h"
#include "support/app/DialogAnswers.h"
#include "support/app/TestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

class Page : public QWidget {
public:
    // The object name lets a test see which screen, or which argument, a route built.
    explicit Page(QString name) { setObjectName(std::move(name)); }
};

class TstRootWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // The TestApp is made over the temporary directory's path, so _dir must be declared, and so
    // constructed, before it.
    test::TestApp _app{_dir.path()};

    QString file(const QString& name)
    {
        // Each file holds the single byte "x", so a later read shows whether anything overwrote
        // it.
        const QString path = _dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return path;
    }

    static QString routeOf(QWidget* screen)
    {
        if (qobject_cast<SimpleEncryptionScreen*>(screen))
            return QString::fromLatin1(routes::kSimpleEncryption);
        if (qobject_cast<CombinedDecryptionScreen*>(screen))
            return QString::fromLatin1(routes::kCombinedDecryption);
        if (qobject_cast<BatchOperationsScreen*>(screen))
            return QString::fromLatin1(routes::kBatchOperations);
        if (qobject_cast<BatchDecryptionScreen*>(screen))
            return QString::fromLatin1(routes::kBatchDecryption);
        // Screens not listed show their class name, and no screen gives an empty string, so a
        // failed comparison says what appeared.
        return screen ? screen->metaObject()->className() : QString();
    }

    // A drag over `target` and its drop, as the window system delivers them:
    // a widget that does not want the files leaves them to those around it.
    static bool drop(QWidget* target, const QList<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // A target that refuses the drag never sees the drop; the result is whether the drop was
        // accepted.
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    }

private slots:
    void initTestCase()
    {
        initializeLocalization(_app.preferences);
        LanguageNotifier::instance().initialize();
    }

    void startsDarkWithTheHome()
    {
        ThemeManager& themes = _app.themes;
        RootWindow root(*qApp, _app.context);
        root.show();
        QCOMPARE(root.windowTitle(), QStringLiteral("Quillora"));
        QVERIFY(themes.isDarkMode());
        // The application palette carries the dark theme's window colour once the window exists.
        QCOMPARE(qApp->palette().color(QPalette::Window), QColor(0x0C, 0x10, 0x16));
        QCOMPARE(root.navigator()->currentRoute(), QStringLiteral("/"));
        QVERIFY(root.findChild<QWidget*>(QStringLiteral("appHome")));
    }

    void languageRebuildsFromTheRootOnTheNextTurn()
    {
        RootWindow root(*qApp, _app.context);
        root.show();
        QPointer<Navigator> before = root.navigator();
        const int builds = root.buildCount();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        // Straight after the language change the window has not rebuilt; the rebuild arrives on a
        // later turn of the event loop.
        QCOMPARE(root.buildCount(), builds);  // not under the caller's feet
        QTRY_COMPARE(root.buildCount(), builds + 1);
        // The rebuild makes a new Navigator, named after the language.
        QVERIFY(root.navigator() != before.data());
        QCOMPARE(root.navigator()->objectName(), QStringLiteral("app-en"));
        // Ending the start animation puts the home screen's labels in place for the text check.
        root.findChild<AppHome*>()->finishSplash();
        const auto labels = root.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QStringLiteral("Choose a task"); }));
        LanguageNotifier::instance().setLanguage(QStringLiteral("ru"));
        // Each further language change rebuilds once more.
        QTRY_COMPARE(root.buildCount(), builds + 2);
    }

    void themeChangeKeepsTheScreen()
    {
        ThemeManager& themes = _app.themes;
        RootWindow root(*qApp, _app.context);
        root.show();
        Navigator* nav = root.navigator();
        // A plain Page route on the live Navigator shows whether the stack survives the theme
        // change.
        nav->registerRoute(QStringLiteral("/page"), [](Navigator&, const QVariant&) { return new Page(QStringLiteral("page")); });
        QVERIFY(nav->push(QStringLiteral("/page")));
        themes.setThemeMode(ThemeMode::Light);
        QCoreApplication::processEvents();
        QCOMPARE(root.navigator(), nav);
        QCOMPARE(nav->currentRoute(), QStringLiteral("/page"));
        QCOMPARE(qApp->palette().color(QPalette::Window), QColor(0xF6, 0xF7, 0xF9));
        // The shared ThemeManager is set back to Dark for the tests that follow.
        themes.setThemeMode(ThemeMode::Dark);
    }

    // Closing the window over unsaved edits asks; "cancel" keeps everything,
    // "close" closes.
    void closingOverUnsavedChangesAsks()
    {
        RootWindow root(*qApp, _app.context);
        root.show();
        const QString path = file(QStringLiteral("notes.txt"));
        QVERIFY(root.navigator()->open(Place::TextEditor, QVariantMap{{QStringLiteral("filePath"), path}}));
        auto* editor = qobject_cast<TextEditorScreen*>(root.navigator()->currentScreen());
        QVERIFY(editor);
        QSignalSpy loaded(editor, &TextEditorScreen::loaded);
        // Waits up to 30 seconds for the editor to load, unless the spy has already seen it.
        QVERIFY(loaded.count() > 0 || loaded.wait(30000));
        editor->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor->editor(), QStringLiteral("y"));
        QVERIFY(editor->changed());
        // Cancel comes first and must keep the window open, then the destructive answer closes it;
        // each close attempt returns false while the question is shown.
        for (const QMessageBox::ButtonRole role : {QMessageBox::RejectRole, QMessageBox::DestructiveRole}) {
            QVERIFY(!root.close());
            auto* box = editor->findChild<QMessageBox*>(QStringLiteral("unsavedChangesQuestion"));
            QVERIFY(box);
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == role)
                    b->click();
            // The question box must be gone before the window's visibility is checked.
            QTRY_VERIFY(!editor->findChild<QMessageBox*>(QStringLiteral("unsavedChangesQuestion")));
            QCOMPARE(root.isVisible(), role == QMessageBox::RejectRole);
        }
        // Nothing was written behind the user's back.
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The typed "y" was never saved, so the file still holds only "x".
        QCOMPARE(kept.readAll(), QByteArray("x"));
    }

    // Files dropped on the window go where the user would take them by hand.
    void droppedFilesFollowTheirKind_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("route");
        QTest::newRow("one container") << QStringList{QStringLiteral("a.combined")}
                                       << QString::fromLatin1(routes::kCombinedDecryption);
        QTest::newRow("one other file") << QStringList{QStringLiteral("notes.txt")}
                                        << QString::fromLatin1(routes::kSimpleEncryption);
        // Both URLs point at one file, which counts once and so goes where a single file goes.
        QTest::newRow("the same file twice") << QStringList{QStringLiteral("b.txt"), QStringLiteral("b.txt")}
                                             << QString::fromLatin1(routes::kSimpleEncryption);
        QTest::newRow("several containers") << QStringList{QStringLiteral("c.combined"), QStringLiteral("d.combined")}
                                            << QString::fromLatin1(routes::kBatchDecryption);
        // Mixed kinds go to batch operations, while several containers alone go to batch
        // decryption.
        QTest::newRow("a mix") << QStringList{QStringLiteral("e.combined"), QStringLiteral("f.txt")}
                               << QString::fromLatin1(routes::kBatchOperations);
    }
    void droppedFilesFollowTheirKind()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, route);
        RootWindow root(*qApp, _app.context);
        root.show();
        root.findChild<AppHome*>()->finishSplash();
        // Drops are only tried once the home screen has its handlers ready.
        QTRY_VERIFY(root.findChild<AppHome*>()->handlersInitialized());
        QList<QUrl> urls;
        QStringList paths;
        for (const QString& name : names) {
            urls << QUrl::fromLocalFile(file(name));
            // The expected paths leave out duplicates, so the same file dropped twice is expected
            // once.
            if (!paths.contains(urls.last().toLocalFile()))
                paths << urls.last().toLocalFile();
        }
        QVERIFY(drop(&root, urls));
        QTRY_COMPARE(routeOf(root.navigator()->currentScreen()), route);
        QWidget* screen = root.navigator()->currentScreen();
        // Single-file screens are compared as a one-item list, so every kind uses one comparison.
        if (auto* s = qobject_cast<SimpleEncryptionScreen*>(screen))
            QCOMPARE(QStringList{s->selectedPath()}, paths);
        if (auto* s = qobject_cast<CombinedDecryptionScreen*>(screen))
            QCOMPARE(QStringList{s->selectedPath()}, paths);
        if (auto* s = qobject_cast<BatchOperationsScreen*>(screen))
            QCOMPARE(s->files(), paths);
        if (auto* s = qobject_cast<BatchDecryptionScreen*>(screen))
            QCOMPARE(s->files(), paths);
    }

    void nothingLocalIsNotTaken()
    {
        RootWindow root(*qApp, _app.context);
        // The window is never shown here; openDropped is called directly with the data a drop
        // would carry.
        QSignalSpy dropped(&_app.events, &AppEvents::filesDropped);
        QMimeData mime;
        mime.setUrls({QUrl(QStringLiteral("https://example.test/a.combined"))});
        QVERIFY(!root.openDropped(&mime));
        // A local folder is refused like a remote URL, and neither one emits filesDropped.
        mime.setUrls({QUrl::fromLocalFile(_dir.path())});  // a folder
        QVERIFY(!root.openDropped(&mime));
        QCOMPARE(dropped.size(), 0);
    }

    // One file dropped on a screen's file card is chosen there; several go
    // on to the window, which takes them to batch work.
    void aFileCardTakesOneFile()
    {
        RootWindow root(*qApp, _app.context);
        root.show();
        root.findChild<AppHome*>()->finishSplash();
        QTRY_VERIFY(root.findChild<AppHome*>()->handlersInitialized());
        QVERIFY(root.navigator()->open(Place::SimpleEncryption));
        auto* screen = qobject_cast<SimpleEncryptionScreen*>(root.navigator()->currentScreen());
        QVERIFY(screen);
        // The file card is the parent of the select-file button.
        QWidget* card = screen->findChild<QPushButton*>(QStringLiteral("selectFileButton"))->parentWidget();
        const QString one = file(QStringLiteral("card.txt"));
        QVERIFY(drop(card, {QUrl::fromLocalFile(one)}));
        QCOMPARE(screen->selectedPath(), one);
        QVERIFY(screen->optionsShown());
        // With one file, the card keeps it: the selection and options appear and the Navigator
        // stays on this screen.
        QCOMPARE(root.navigator()->currentScreen(), screen);

        const QString two = file(QStringLiteral("card2.txt"));
        // Two files are not the card's to take; the window receives them and moves to batch
        // operations, leaving the earlier selection as it was.
        QVERIFY(drop(card, {QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)}));
        QTRY_VERIFY(qobject_cast<BatchOperationsScreen*>(root.navigator()->currentScreen()));
        QCOMPARE(screen->selectedPath(), one);
    }

    // The editor hands its file to the combined encryption. Leaving that
    // screen before it encrypted returns to the editor; leaving it after
    // closes the editor too and tells the editor's opener so.
    void encryptingFromTheEditorClosesIt()
    {
        RootWindow root(*qApp, _app.context);
        root.show();
        Navigator* nav = root.navigator();
        const QString path = file(QStringLiteral("letter.txt"));
        QVariantList results;
        QVERIFY(nav->open(Place::TextEditor, QVariantMap{{QStringLiteral("filePath"), path}},
                          [&](const QVariant& result) { results << result; }));
        auto* editor = qobject_cast<TextEditorScreen*>(nav->currentScreen());
        QVERIFY(editor);
        QSignalSpy loaded(editor, &TextEditorScreen::loaded);
        QVERIFY(loaded.count() > 0 || loaded.wait(30000));
        auto* encryptButton = editor->findChild<QPushButton*>(QStringLiteral("editorEncryptButton"));
        QTRY_VERIFY(encryptButton->isEnabled());

        encryptButton->click();
        QTRY_VERIFY(qobject_cast<CombinedEncryptionScreen*>(nav->currentScreen()));
        // Backing out before encrypting gives no result and shows the editor again.
        nav->back();
        QCOMPARE(nav->currentScreen(), editor);
        QVERIFY(results.isEmpty());

        encryptButton->click();
        QTRY_VERIFY(qobject_cast<CombinedEncryptionScreen*>(nav->currentScreen()));
        auto* enc = qobject_cast<CombinedEncryptionScreen*>(nav->currentScreen());
        QCOMPARE(enc->selectedPath(), path);
        test::typeNewPassword(enc->conditions(), QStringLiteral("Str0ng!Pass#42"));
        // DialogAnswers answers the dialogs that come up during the run, and exactly one share is
        // expected.
        test::DialogAnswers dialogs;
        const auto [container, error] = test::runEncryption(enc);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_COMPARE(dialogs.shares, 1);
        QCOMPARE(nav->currentScreen(), enc);  // the settings stay for another run

        nav->back();
        // Backing out after encrypting closes the editor too, and its opener receives true.
        QCOMPARE(results, QVariantList{true});
        QVERIFY(!qobject_cast<TextEditorScreen*>(nav->currentScreen()));
        QVERIFY(QFile::exists(path));  // the user's own file is theirs to keep
        QVERIFY(QFile::exists(container));
    }

    void navigatorRoutesAndResults()
    {
        Navigator nav;
        nav.registerRoute(QStringLiteral("/a"), [](Navigator&, const QVariant& arg) { return new Page(arg.toString()); });
        nav.registerRoute(QStringLiteral("/b"), [](Navigator&, const QVariant&) { return new Page(QStringLiteral("b")); });
        QVERIFY(!nav.push(QStringLiteral("/unknown")));
        // The argument becomes the Page's object name.
        QVERIFY(nav.push(QStringLiteral("/a"), QStringLiteral("first")));
        QCOMPARE(nav.currentScreen()->objectName(), QStringLiteral("first"));
        std::optional<int> got;
        bool called = false;
        QVERIFY(nav.pushForResult<int>(QStringLiteral("/b"), {}, [&](std::optional<int> r) {
            called = true;
            got = r;
        }));
        QCOMPARE(nav.depth(), 2);
        // Popping with a value hands 42 to the callback and returns to /a.
        nav.pop(42);
        QVERIFY(called);
        QCOMPARE(got, std::optional<int>(42));
        QCOMPARE(nav.currentRoute(), QStringLiteral("/a"));

        called = false;
        QVERIFY(nav.pushForResult<int>(QStringLiteral("/b"), {}, [&](std::optional<int> r) {
            called = true;
            got = r;
        }));
        nav.pop();  // closed without a result
        QVERIFY(called);
        // A pop without a value still calls back, with nullopt.
        QCOMPARE(got, std::nullopt);

        // pushReplacement swaps the top screen, so the depth stays 1 and /b now shows.
        QVERIFY(nav.pushReplacement(QStringLiteral("/b")));
        QCOMPARE(nav.depth(), 1);
        QCOMPARE(nav.currentRoute(), QStringLiteral("/b"));
        nav.pop();  // the last screen stays
        QCOMPARE(nav.depth(), 1);
        QVERIFY(nav.push(QStringLiteral("/a"), QStringLiteral("x")));
        // pushAndRemoveAll removes both stacked screens and leaves only the new one.
        QVERIFY(nav.pushAndRemoveAll(QStringLiteral("/a"), QStringLiteral("only")));
        QCOMPARE(nav.depth(), 1);
        // Navigation::of finds the Navigator that holds a screen.
        QCOMPARE(Navigation::of(nav.currentScreen()), &nav);
    }
};

QTEST_MAIN(TstRootWindow)
#include "tst_root_window.moc"
