// After every screen flow that decrypts or shows plaintext, a marker planted
// in the plaintext is searched for in the system temp folder (private to this
// run), the program's folders and its private temporary root: only the
// outputs the user asked for may hold it.

#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/text/Localization.h"
#include "features/combined/ui/CombinedDecryptionScreen.h"
#include "features/combined/ui/CombinedEncryptionScreen.h"
#include "features/combined/ui/ConditionsPanel.h"
#include "features/editor/ui/TextEditorScreen.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "features/simple/ui/SimpleDecryptionScreen.h"
#include "features/simple/ui/SimpleEncryptionScreen.h"
#include "features/viewer/ui/DecryptedFileViewer.h"
#include "support/TestFiles.h"
#include "support/app/TestApp.h"
#include "ui/ScreenParts.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace quillora;

namespace {

constexpr char kMarker[] = "QX-SCREEN-MARKER-91c4";
const QString kPassword = QStringLiteral("Str0ng!Pass#42");

// Text with the marker on every line, so any piece of it carries one.
QByteArray markedText(int lines)
{
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += QByteArray::number(i) + ' ' + kMarker + " line of the secret text\n";
    return text;
}

} // namespace

class TstScreenLeakAudit : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _tmp;
    std::unique_ptr<test::TestApp> _app;
    std::unique_ptr<Navigator> _nav;

    QString source(const QString& name, const QByteArray& content)
    {
        const QString path = _dir.filePath(QStringLiteral("sources/") + name);
        QDir().mkpath(QFileInfo(path).path());
        if (!test::writeFile(path, content))
            qFatal("fixture");
        return path;
    }
    template <typename T>
    T* pushed(const char* route, const QVariant& arg = {})
    {
        _nav->push(QString::fromLatin1(route), arg);
        return qobject_cast<T*>(_nav->currentScreen());
    }
    QPushButton* button(QWidget* screen, const char* name)
    {
        return screen->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Nothing but `allowed` holds the marker in the temp folder, the program's
    // folders or its private root.
    void audit(const QString& flow, const QStringList& allowed = {})
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        const QStringList places{_tmp, _app->folders.tempRoot, _app->folders.documents, _app->folders.downloads,
                                 _app->folders.appData};
        for (const QString& place : places)
            for (const QString& file : test::filesBelow(place))
                if (!allowed.contains(file) && test::readFile(file).contains(kMarker))
                    QFAIL(qPrintable(flow + QStringLiteral(": plaintext left in ") + file));
    }

    QString simpleContainer(const QByteArray& text, CapsuleAttachmentAccess access)
    {
        auto* screen = pushed<SimpleEncryptionScreen>(routes::kSimpleEncryption);
        _app->platform.picker->answers = {std::optional<QString>(source(QStringLiteral("notes.txt"), text))};
        screen->pickFile();
        screen->setAttachmentAccess(access);
        screen->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(kPassword);
        screen->findChild<QLineEdit*>(QStringLiteral("passwordConfirmationEdit"))->setText(kPassword);
        QSignalSpy done(screen, &SimpleEncryptionScreen::encrypted);
        button(screen, "encryptButton")->click();
        if (!done.wait(60000))
            qFatal("encryption did not finish");
        if (auto* dialog = screen->findChild<CapsuleShareDialog*>())
            dialog->reject();
        _nav->pop();
        return done.at(0).at(0).toString();
    }

    SimpleDecryptionScreen* simpleDecryption(const QString& container)
    {
        auto* dec = pushed<SimpleDecryptionScreen>(routes::kSimpleDecryption, container);
        dec->findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(kPassword);
        return dec;
    }

private slots:
    void initTestCase()
    {
        _tmp = _dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(_tmp);
        qputenv("TMPDIR", QFile::encodeName(_tmp));
        _app = std::make_unique<test::TestApp>(_dir.filePath(QStringLiteral("home")));
        initializeLocalization(_app->preferences);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        _nav = std::make_unique<Navigator>();
        registerAppRoutes(*_nav, _app->context);
        _nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        _nav->push(QStringLiteral("/start"));
        _nav->resize(900, 800);
        _nav->show();
    }
    void cleanup()
    {
        _nav.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    void simpleToFileAndViewer()
    {
        const QByteArray text = markedText(200);
        const QString savable = simpleContainer(text, CapsuleAttachmentAccess::allowSave);
        audit(QStringLiteral("simple encryption"));

        auto* dec = simpleDecryption(savable);
        QSignalSpy finished(dec, &SimpleDecryptionScreen::decryptionFinished);
        dec->decrypt();
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        const QString written = finished.at(0).at(0).toString();
        QCOMPARE(test::readFile(written), text);
        audit(QStringLiteral("simple decryption to a file"), {written});
        QFile::remove(written);
        _nav->pop();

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
        QVERIFY(editor->path().startsWith(_app->folders.tempRoot + QLatin1Char('/')));
        audit(QStringLiteral("editor open"), {editor->path()});
        const QString copy = editor->path();
        _nav->pop(true);
        QTRY_VERIFY(!qobject_cast<TextEditorScreen*>(_nav->currentScreen()));
        QTRY_VERIFY(!QFile::exists(copy));
        audit(QStringLiteral("editor closed"));
    }

    void combinedToViewer()
    {
        const QByteArray text = markedText(300);
        auto* enc = pushed<CombinedEncryptionScreen>(routes::kCombinedEncryption);
        _app->platform.picker->answers = {std::optional<QString>(source(QStringLiteral("plan.txt"), text))};
        enc->pickFile();
        enc->conditions()->passwordField()->edit()->setText(kPassword);
        enc->conditions()->newPasswordField()->confirmation()->edit()->setText(kPassword);
        enc->setAttachmentAccess(CapsuleAttachmentAccess::inAppOnly);
        QSignalSpy encrypted(enc, &CombinedEncryptionScreen::encrypted);
        QSignalSpy encryptFailed(enc, &CombinedEncryptionScreen::failed);
        button(enc, "encryptButton")->click();
        QVERIFY(QTest::qWaitFor([&] { return !encrypted.isEmpty() || !encryptFailed.isEmpty(); }, 120000));
        QVERIFY2(encryptFailed.isEmpty(), qPrintable(encryptFailed.value(0).value(0).toString()));
        const QString container = encrypted.at(0).at(0).toString();
        if (auto* dialog = enc->findChild<CapsuleShareDialog*>())
            dialog->reject();
        audit(QStringLiteral("combined encryption"));
        _nav->pop();

        auto* dec = pushed<CombinedDecryptionScreen>(routes::kCombinedDecryption, container);
        dec->conditions()->passwordField()->edit()->setText(kPassword);
        QSignalSpy decrypted(dec, &CombinedDecryptionScreen::decrypted);
        QSignalSpy decryptFailed(dec, &CombinedDecryptionScreen::failed);
        button(dec, "decryptButton")->click();
        QVERIFY(QTest::qWaitFor([&] { return !decrypted.isEmpty() || !decryptFailed.isEmpty(); }, 120000));
        QVERIFY2(decryptFailed.isEmpty(), qPrintable(decryptFailed.value(0).value(0).toString()));
        if (auto* success = dec->findChild<QMessageBox*>(QStringLiteral("successDialog")))
            success->done(0);
        QTRY_VERIFY(qobject_cast<DecryptedFileViewer*>(_nav->currentScreen()));
        auto* viewer = qobject_cast<DecryptedFileViewer*>(_nav->currentScreen());
        QTRY_COMPARE(viewer->currentView(), DecryptedFileViewer::View::Text);
        audit(QStringLiteral("combined container in the viewer"));
        _nav->pop(true);
        audit(QStringLiteral("combined viewer closed"));
    }
};

QTEST_MAIN(TstScreenLeakAudit)
#include "tst_screen_leak_audit.moc"
