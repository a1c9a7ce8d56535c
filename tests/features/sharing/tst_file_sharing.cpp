/*
 * Exercises the sharing layer against fakes and against the real platform. FakeUrlLauncher records
 * every opened URL and answers from its handledSchemes set, FakeClipboard counts writes and can
 * refuse them, and FileSharingService is built over both so each test drives it and reads back
 * what it opened or copied. The static helpers in the share namespace are checked for exact
 * percent-encoding, and FileSharingService::buildClipboardData for the formats it puts on the
 * clipboard. initTestCase must run before the reveal test, because the unreachable session bus it
 * sets up is what makes revealing fall back to opening the folder. Fixtures go into one temporary
 * folder shared by every test function.
 */
#include "support/TestFiles.h"
#include "support/FakePlatform.h"
#include "core/platform/Clipboard.h"
#include "core/platform/FileReveal.h"
#include "core/platform/UrlLauncher.h"
#include "features/sharing/FileSharingService.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace quillora;
using quillora::test::FakeClipboard;
using quillora::test::FakeUrlLauncher;

// QTemporaryDir removes this folder, and every fixture in it, when the test object is destroyed at
// the end of the run.
class TstFileSharing : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // Writes a small fixture named name into _dir and returns its full path; the tests here read
    // back only paths and names, never the fixture's bytes.
    QString makeFile(const QString& name)
    {
        const QString path = _dir.filePath(name);
        // qFatal ends the whole run, so no test goes on with a fixture that does not exist.
        if (!test::writeFile(path, "container"))
            qFatal("cannot write fixture");
        return path;
    }

private slots:
    void initTestCase()
    {
        // No session bus answers here, so revealing falls back to the folder.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillora-test-bus");
    }

    // Revealing an existing file opens its folder as a file URL exactly once; a missing file
    // returns false and opens nothing, so the count stays at 1.
    void revealFallsBackToTheFolder()
    {
        const QString path = makeFile(QStringLiteral("shown.simple"));
        FakeUrlLauncher launcher;
        SystemFileReveal reveal(launcher, 500);
        QVERIFY(reveal.reveal(path));
        QCOMPARE(launcher.opened.size(), 1);
        // absolutePath of the file is its folder, so the expected URL is the file URL of _dir
        // itself.
        QCOMPARE(launcher.opened[0], QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        QVERIFY(!reveal.reveal(_dir.filePath(QStringLiteral("missing.simple"))));
        QCOMPARE(launcher.opened.size(), 1);
    }

    // Each row pairs a value with the exact bytes it must become; characters with meaning in a URL
    // are escaped, so "1+1=2" must give 1%2B1%3D2 rather than a literal plus that a form decoder
    // would read as a space.
    void valuesArePercentEncodedInEveryAddress_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plus") << QStringLiteral("1+1=2") << QByteArray("1%2B1%3D2");
        QTest::newRow("space") << QStringLiteral("a b") << QByteArray("a%20b");
        QTest::newRow("ampersand") << QStringLiteral("x&y") << QByteArray("x%26y");
        QTest::newRow("hash and question") << QStringLiteral("#tag?") << QByteArray("%23tag%3F");
        QTest::newRow("percent") << QStringLiteral("100%") << QByteArray("100%25");
        QTest::newRow("quotes") << QStringLiteral("it's \"ok\"") << QByteArray("it%27s%20%22ok%22");
        // Non-ASCII text is escaped byte by byte from its UTF-8 form: six letters of two bytes
        // each give twelve escapes.
        QTest::newRow("cyrillic") << QStringLiteral("Привет") << QByteArray("%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82");
        QTest::newRow("line break") << QStringLiteral("a\n\nb") << QByteArray("a%0A%0Ab");
        // Letters, digits, hyphen, underscore, dot and tilde are unreserved and must pass through
        // unescaped.
        QTest::newRow("unreserved stays") << QStringLiteral("A-z_0.9~") << QByteArray("A-z_0.9~");
    }
    void valuesArePercentEncodedInEveryAddress()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        // Checks both directions: the encoded bytes must match exactly, and decoding the query
        // item must give back the value, so escaping is neither missing nor doubled. A failing
        // compare returns from the lambda only, yet QtTest still marks the row failed.
        const auto check = [&](const QUrl& url, const QByteArray& expected, const QString& item) {
            QCOMPARE(url.toEncoded(), expected);
            QCOMPARE(QUrlQuery(url).queryItemValue(item, QUrl::FullyDecoded), value);
        };
        check(share::messengerAddresses(Messenger::Telegram, value).first(), "tg://msg?text=" + encoded,
              QStringLiteral("text"));
        check(share::messengerAddresses(Messenger::WhatsApp, value).first(), "whatsapp://send?text=" + encoded,
              QStringLiteral("text"));
        // at(1) is the second candidate for this messenger, the https share page that comes after
        // the app address.
        check(share::messengerAddresses(Messenger::Telegram, value).at(1),
              "https://t.me/share/url?text=" + encoded, QStringLiteral("text"));
        const QUrl mail = share::mailtoUrl(value, value);
        // subject and body both get the value, so the expected string is the subject prefix, the
        // encoded value, "&body=" and the encoded value again.
        QCOMPARE(mail.toEncoded(), "mailto:?subject=" + encoded + "&body=" + encoded);
        QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), value);
    }

    // A message that is empty or only whitespace gives the bare scheme with no query, so the app
    // opens with nothing prefilled.
    void blankMessageOpensTheBareApp()
    {
        QCOMPARE(share::messengerAddresses(Messenger::Telegram, QStringLiteral("  ")).first(), QUrl(QStringLiteral("tg://")));
        QCOMPARE(share::messengerAddresses(Messenger::WhatsApp, {}).first(), QUrl(QStringLiteral("whatsapp://")));
    }

    // The test relies on the fake launcher treating a scheme as openable only while it is in
    // handledSchemes; the service then opens the first openable address in its list.
    void firstOpenableAddressWins()
    {
        FakeClipboard clipboard;
        FakeUrlLauncher launcher;
        FileSharingService sharing(clipboard, launcher);
        // Telegram installed: the app address with the text.
        launcher.handledSchemes << QStringLiteral("tg");
        QVERIFY(sharing.openTelegram(QStringLiteral("hi")));
        QCOMPARE(launcher.opened.last(), QUrl(QStringLiteral("tg://msg?text=hi")));
        // Not installed: the share page.
        launcher.handledSchemes.remove(QStringLiteral("tg"));
        QVERIFY(sharing.openTelegram(QStringLiteral("hi")));
        // Host t.me shows the fallback went to the web share page, not to the app address.
        QCOMPARE(launcher.opened.last().host(), QStringLiteral("t.me"));
        // Only the older Signal scheme has a handler.
        launcher.handledSchemes << QStringLiteral("signal");
        const QString file = makeFile(QStringLiteral("s.simple"));
        bool result = false;
        // With an empty message the callback has already run when shareViaSignal returns, which
        // the check just below depends on.
        sharing.shareViaSignal(file, {}, [&](bool ok) { result = ok; });
        QVERIFY(result);
        QCOMPARE(launcher.opened.last(), QUrl(QStringLiteral("signal://")));
        // Nothing installed: the web site, never a shell.
        sharing.shareViaDiscord(file, {}, [&](bool ok) { result = ok; });
        // No scheme for this messenger is in handledSchemes, so the last opened URL has to be an
        // https page.
        QCOMPARE(launcher.opened.last().scheme(), QStringLiteral("https"));
    }

    void clipboardHoldsTheFileForEveryDesktop()
    {
        // The name mixes ASCII quotes, typographic quotes and Cyrillic, so every clipboard format
        // has to carry characters that need escaping.
        const QString name = QStringLiteral("it's \"q\" “smart” отчёт.simple");
        const QString path = makeFile(name);
        // The message keeps its leading and trailing spaces: the text checks below expect a
        // non-blank message exactly as given, untrimmed.
        auto data = FileSharingService::buildClipboardData({path}, QStringLiteral("  Привет, “друг”  "));
        QCOMPARE(data->urls().size(), 1);
        QCOMPARE(data->urls().first().toLocalFile(), QFileInfo(path).absoluteFilePath());
        // The gnome-copied-files entry is the word copy, a line feed, then the encoded file URL;
        // mid(5) skips the four letters and the line feed before the URL is parsed back.
        const QByteArray gnome = data->data(QStringLiteral("x-special/gnome-copied-files"));
        QVERIFY(gnome.startsWith("copy\nfile://"));
        QCOMPARE(QUrl::fromEncoded(gnome.mid(5)).toLocalFile(), QFileInfo(path).absoluteFilePath());
        QVERIFY(!gnome.contains('"') && !gnome.contains("\xe2\x80\x9c")); // encoded, one line per file
        QCOMPARE(data->text(), QStringLiteral("  Привет, “друг”  "));
        // The explicit UTF-8 text/plain format must carry the same text as text(), so a reader
        // that asks for it gets identical content.
        QCOMPARE(QString::fromUtf8(data->data(QStringLiteral("text/plain;charset=utf-8"))), data->text());

        // A blank message puts only the file there.
        auto bare = FileSharingService::buildClipboardData({path}, QStringLiteral(" \n "));
        // Spaces and a line feed count as blank, so no text/plain format is set at all, not even
        // an empty one.
        QVERIFY(!bare->formats().contains(QStringLiteral("text/plain")));
        QVERIFY(bare->hasUrls());
    }

    // Goes through the real clipboard of the running application, so it needs the GUI application
    // that QTEST_MAIN creates.
    void systemClipboardReadsBack()
    {
        const QString path = makeFile(QStringLiteral("Отчёт «итог» \"v2\" it's.simple"));
        SystemClipboard clipboard;
        FakeUrlLauncher launcher;
        FileSharingService sharing(clipboard, launcher);
        // The reads below go through QGuiApplication::clipboard(), so they see what the platform
        // clipboard stored, not the object the service built.
        QVERIFY(sharing.copyFileAndNotify(path, QStringLiteral("Файл для тебя")));
        const QMimeData* back = QGuiApplication::clipboard()->mimeData();
        QVERIFY(back);
        QCOMPARE(back->urls().value(0).toLocalFile(), QFileInfo(path).absoluteFilePath());
        QCOMPARE(back->text(), QStringLiteral("Файл для тебя"));
        QVERIFY(back->data(QStringLiteral("x-special/gnome-copied-files")).startsWith("copy\n"));
    }

    void resultsFollowEachMessengersOrder()
    {
        FakeClipboard clipboard;
        FakeUrlLauncher launcher;
        FileSharingService sharing(clipboard, launcher);
        // A 1 ms pause keeps the delayed clipboard path in play while letting QTRY_COMPARE finish
        // almost at once.
        sharing.setClipboardDelayMs(1);
        const QString file = makeFile(QStringLiteral("r.simple"));
        // An empty optional means the callback has not run yet, which a plain bool could not tell
        // apart from false.
        std::optional<bool> result;
        const auto keep = [&](bool ok) { result = ok; };

        // Clipboard first, then a failing open: Slack fails, Teams counts the clipboard.
        launcher.openSucceeds = false;
        sharing.shareViaSlack(file, QStringLiteral("m"), keep);
        // shareViaSlack writes the clipboard first and then opens; the refused open makes the
        // result false even though the write happened, so writes is 1.
        QCOMPARE(result, std::optional<bool>(false));
        QCOMPARE(clipboard.writes, 1);
        sharing.shareViaTeams(file, QStringLiteral("m"), keep);
        // shareViaTeams writes first as well, but a successful clipboard write counts as success,
        // so the result is true despite the failed open.
        QCOMPARE(result, std::optional<bool>(true));

        // Open first: a failed open leaves the clipboard alone.
        const int writes = clipboard.writes;
        sharing.shareViaTelegram(file, QStringLiteral("m"), keep);
        QCOMPARE(result, std::optional<bool>(false));
        // shareViaTelegram opens first and stops on failure, so the write count taken just before
        // it is unchanged.
        QCOMPARE(clipboard.writes, writes);

        // With a message the clipboard follows after the pause.
        launcher.openSucceeds = true;
        result.reset();
        sharing.shareViaWhatsApp(file, QStringLiteral("see this"), keep);
        // With a message the callback has not run yet on return, because the clipboard write waits
        // for the pause.
        QVERIFY(!result);
        // QTRY_COMPARE keeps processing events until the delayed write reports true.
        QTRY_COMPARE(result, std::optional<bool>(true));
        QCOMPARE(clipboard.text(), QStringLiteral("see this"));

        // A refused clipboard or a missing file is a plain false.
        clipboard.refuse = true;
        sharing.shareViaViber(file, {}, keep);
        // A refused clipboard gives false at once, with no waiting.
        QCOMPARE(result, std::optional<bool>(false));
        clipboard.refuse = false;
        // A file that was never written makes copyFileAndNotify return false.
        QVERIFY(!sharing.copyFileAndNotify(_dir.filePath(QStringLiteral("gone.simple"))));
    }

    // Builds a data folder with one desktop entry inside a vendor subfolder of applications, so
    // the lookup has to search subfolders and read the MimeType list.
    void schemeHandlersAreFoundInDesktopEntries()
    {
        QTemporaryDir data;
        QDir(data.path()).mkpath(QStringLiteral("applications/vendor"));
        QFile entry(data.filePath(QStringLiteral("applications/vendor/chat.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // x-scheme-handler/tg sits among other types in a semicolon-ended list, as desktop entries
        // write them.
        entry.write("[Desktop Entry]\nName=Chat\nMimeType=text/plain;x-scheme-handler/tg;\n");
        entry.close();
        // With only this data folder given, the answers below follow from the single entry written
        // above.
        SystemUrlLauncher launcher({data.path()});
        QVERIFY(launcher.canOpen(QUrl(QStringLiteral("tg://msg?text=a"))));
        QVERIFY(!launcher.canOpen(QUrl(QStringLiteral("slack://"))));
        // https counts as openable without any entry for it.
        QVERIFY(launcher.canOpen(QUrl(QStringLiteral("https://example.org"))));
        // A string with no colon parses as a relative URL with an empty scheme, and that is not
        // openable.
        QVERIFY(!launcher.canOpen(QUrl(QStringLiteral("no-scheme"))));
    }
};

// QTEST_MAIN creates a GUI application before the test object runs, which the real clipboard test
// needs.
QTEST_MAIN(TstFileSharing)
#include "tst_file_sharing.moc"
