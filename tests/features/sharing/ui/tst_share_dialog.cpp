/*
 * Drives CapsuleShareDialog through its buttons, found by object name, with every platform service
 * faked by one FakePlatform and a single FileSharingService built over its clipboard and launcher.
 * The dialog reports through busy(), lastInfo(), currentShareText(), the actionChosen signal and
 * its QDialog result, and the tests compare lastInfo with localized strings looked up in English.
 * The fakes and the service live for the whole run, so the launcher's opened list, its
 * handledSchemes and the succeeds switches carry over between functions; a test that turns a
 * failure switch on sets it back before it ends. initTestCase must run first, because it sets up
 * localization and writes the fixture every dialog opens.
 */
#include "support/FakePlatform.h"
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "features/sharing/FileSharingService.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "ui/AppThemes.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace quillora;
using quillora::test::FakePlatform;

// Its members are created once and shared by every test function.
class TstShareDialog : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;
    // Holds the fixture capsule file for the whole run.
    QTemporaryDir _dir;
    // Owns the fake clipboard, launcher and reveal that every dialog and the shared service use.
    std::unique_ptr<FakePlatform> _platform;
    // Declared after _platform, so it is destroyed first, while the fakes it was built over still
    // exist.
    std::shared_ptr<FileSharingService> _sharing;
    // Absolute path of the fixture, also the expected clipboard file URL and reveal target.
    QString _file;

    // Looks a button up by object name; a name the dialog does not set gives null.
    QPushButton* tile(QDialog& d, const char* name) { return d.findChild<QPushButton*>(QString::fromLatin1(name)); }
    ShareServices services() const
    {
        // Every dialog gets the same service and fakes, so whatever a dialog does shows up in
        // _platform's records.
        return {*_sharing, *_platform->clipboard, *_platform->launcher, *_platform->reveal};
    }

private slots:
    void initTestCase()
    {
        // Localization is set up over in-memory preferences before a language is chosen, and
        // English is fixed so L::get returns the strings the dialog shows.
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        _platform = std::make_unique<FakePlatform>();
        _sharing = std::make_shared<FileSharingService>(*_platform->clipboard, *_platform->launcher);
        // 150 ms is long enough to see the dialog busy right after a click, and short for QTRY to
        // wait out.
        _sharing->setClipboardDelayMs(150);
        _file = _dir.filePath(QStringLiteral("Quillora_Capsule_20261214_083015_0a1b2c3d.simple"));
        QFile f(_file);
        // A failed QVERIFY in initTestCase stops the whole run, since every test opens this file.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("c");
    }

    void shareTextCarriesTheInstructionWhenIncluded()
    {
        const QString hint = L::get(QStringLiteral("capsule_share_hint"));
        // With the switch on, the share text is the hint, a blank line, then the recipient
        // instruction; with it off, the hint alone.
        QCOMPARE(CapsuleShareDialog::shareText(true),
                 hint + QStringLiteral("\n\n") + L::get(QStringLiteral("share_recipient_instruction")));
        QCOMPARE(CapsuleShareDialog::shareText(false), hint);
    }

    void messengerGetsTheEncodedTextAndTheClipboardTheFile()
    {
        // The tg scheme stays handled for the rest of the run, because the fake is shared.
        _platform->launcher->handledSchemes << QStringLiteral("tg");
        CapsuleShareDialog dialog(services(), _file, QFileInfo(_file).fileName());
        dialog.show();
        tile(dialog, "telegram")->click();
        // One action at a time: the rest wait while Telegram gets its pause.
        QVERIFY(dialog.busy());
        QVERIFY(!tile(dialog, "slack")->isEnabled());
        QVERIFY(!tile(dialog, "close")->isEnabled());
        QVERIFY(!dialog.findChild<QCheckBox*>(QStringLiteral("includeInstruction"))->isEnabled());
        // QTRY_VERIFY processes events until the pause ends and the dialog leaves its busy state.
        QTRY_VERIFY(!dialog.busy());
        const QUrl opened = _platform->launcher->opened.last();
        QCOMPARE(opened.scheme(), QStringLiteral("tg"));
        // The decoded text item must equal currentShareText, so the messenger receives exactly the
        // dialog's share text.
        QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), dialog.currentShareText());
        // After the pause the clipboard holds the fixture as a file URL.
        QCOMPARE(_platform->clipboard->mimeData()->urls().value(0).toLocalFile(), _file);
        QCOMPARE(dialog.lastInfo(), L::get(QStringLiteral("share_info_clipboard_ready")));
        QVERIFY(tile(dialog, "slack")->isEnabled());
    }

    void instructionSwitchDecidesTheText()
    {
        // The subject is only a label here; the shared file is still _file.
        CapsuleShareDialog dialog(services(), _file, QStringLiteral("subject"));
        dialog.findChild<QCheckBox*>(QStringLiteral("includeInstruction"))->setChecked(false);
        // With the switch off, the share button leaves the file on the clipboard with no
        // text/plain format.
        tile(dialog, "share")->click();
        QVERIFY(!_platform->clipboard->mimeData()->formats().contains(QStringLiteral("text/plain")));
        QVERIFY(_platform->clipboard->mimeData()->hasUrls());
        tile(dialog, "copyFile")->click();
        // copyFile adds the share text, which with the switch off is the hint alone.
        QCOMPARE(_platform->clipboard->text(), L::get(QStringLiteral("capsule_share_hint")));
        tile(dialog, "copyInstruction")->click();
        // copyInstruction copies the instruction even though the switch left it out of the share
        // text.
        QCOMPARE(_platform->clipboard->text(), L::get(QStringLiteral("share_recipient_instruction")));
        QCOMPARE(dialog.lastInfo(), L::get(QStringLiteral("share_info_instruction_copied")));
        tile(dialog, "copyPath")->click();
        QCOMPARE(_platform->clipboard->text(), _file);
        QCOMPARE(dialog.lastInfo(), L::get(QStringLiteral("copied_to_clipboard")));
    }

    void emailIsBuiltFromEncodedValues()
    {
        // A plus, ampersands, typographic quotes and Cyrillic in one subject cover several kinds
        // of escaping at once.
        const QString subject = QStringLiteral("a+b & “c” отчёт.simple");
        CapsuleShareDialog dialog(services(), _file, subject);
        tile(dialog, "email")->click();
        const QUrl mail = _platform->launcher->opened.last();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        // a%2Bb%20%26%20 is a, escaped plus, b, escaped space, escaped ampersand and escaped
        // space: the subject's first five characters.
        QVERIFY(mail.toEncoded().contains("subject=a%2Bb%20%26%20"));
        QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
        QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), dialog.currentShareText());
        QCOMPARE(dialog.lastInfo(), L::get(QStringLiteral("share_info_email_opened")));
    }

    void failuresKeepTheDialogOpen()
    {
        CapsuleShareDialog dialog(services(), _file, QStringLiteral("s"));
        dialog.show();
        // Failed opens for a messenger and for email each leave share_info_error, and the dialog
        // stays visible instead of closing.
        _platform->launcher->openSucceeds = false;
        tile(dialog, "slack")->click();
        QCOMPARE(dialog.lastInfo(), L::get(QStringLiteral("share_info_error")));
        tile(dialog, "email")->click();
        QCOMPARE(dialog.lastInfo(), L::get(QStringLiteral("share_info_error")));
        // Restored at once, since later steps and later tests use the same launcher.
        _platform->launcher->openSucceeds = true;
        QVERIFY(dialog.isVisible());

        tile(dialog, "showFileInBox")->click();
        QCOMPARE(_platform->reveal->revealed.last(), _file);
        // Every action once: no second "Show in folder" or "Copy file".
        QStringList labels;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            labels << b->text();
        // removeDuplicates returns how many entries it dropped, so 0 means no two buttons share a
        // label.
        QCOMPARE(labels.removeDuplicates(), 0);
        _platform->reveal->succeeds = false;
        tile(dialog, "showFileInBox")->click();
        QCOMPARE(dialog.lastInfo(), L::get(QStringLiteral("share_info_error")));
        _platform->reveal->succeeds = true;
    }

    void bottomButtonsAnswerAndStackWhenNarrow()
    {
        CapsuleShareDialog dialog(services(), _file, QStringLiteral("s"));
        // At 380 pixels the bottom row has no room, so goHome must wrap below close; at 600 both
        // sit on one row.
        dialog.resize(380, 640);
        dialog.show();
        // QTRY because the layout settles only after the resize and show events are processed.
        QTRY_VERIFY(tile(dialog, "goHome")->geometry().top() > tile(dialog, "close")->geometry().top());
        dialog.resize(600, 640);
        QTRY_COMPARE(tile(dialog, "goHome")->geometry().top(), tile(dialog, "close")->geometry().top());
        QSignalSpy chosen(&dialog, &CapsuleShareDialog::actionChosen);
        tile(dialog, "goHome")->click();
        QCOMPARE(chosen.size(), 1);
        // The signal's argument is read back as ShareDialogAction, which needs the type known to
        // Qt's meta-type system.
        QCOMPARE(chosen.at(0).at(0).value<ShareDialogAction>(), ShareDialogAction::goHome);
        // Choosing goHome also accepts the dialog.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        CapsuleShareDialog closed(services(), _file, QStringLiteral("s"));
        closed.show();
        tile(closed, "close")->click();
        // Closing picks no action, so chosenAction is empty and the dialog is rejected.
        QVERIFY(!closed.chosenAction());
        QCOMPARE(closed.result(), int(QDialog::Rejected));
    }

    // Pictures for a person to look at (QUILLORA_SCREENSHOT_DIR): both
    // languages and looks, narrow and wide, keyboard focus on the first tile.
    void screenshots()
    {
        // Screenshots are taken only on request; without the folder variable the test is skipped,
        // not failed.
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        QDir().mkpath(out);
        // Two languages, two themes and two widths give eight pictures per run.
        for (const char* language : {"en", "ru"}) {
            LanguageNotifier::instance().setLanguage(QString::fromLatin1(language));
            for (const bool dark : {false, true}) {
                AppThemes::apply(*qApp, dark);
                for (const int width : {360, 700}) {
                    CapsuleShareDialog dialog(services(), _file, QFileInfo(_file).fileName());
                    // The height comes from sizeHint, so each picture shows the whole dialog at
                    // that width.
                    dialog.resize(width, dialog.sizeHint().height());
                    dialog.show();
                    // The first processEvents lets show and layout finish before focus is set; the
                    // second paints the focus frame before grab.
                    QCoreApplication::processEvents();
                    // findChild with no name returns the first QPushButton child, which gets focus
                    // as if reached with Tab.
                    if (QPushButton* first = dialog.findChild<QPushButton*>())
                        first->setFocus(Qt::TabFocusReason);
                    QCoreApplication::processEvents();
                    // The first arg fills %1 to %3 and the second fills %4: for ru, dark and 700
                    // the file is share_ru_dark_700.png inside out.
                    dialog.grab().save(QStringLiteral("%1/share_%2_%3_%4.png")
                                           .arg(out, QString::fromLatin1(language),
                                                dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                           .arg(width));
                }
            }
        }
        // English is set back, so any later lookup gets the language the other tests expect.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }
};

QTEST_MAIN(TstShareDialog)
#include "tst_share_dialog.moc"
