/*
 * Tests media playback in the viewer: time formatting, the order in which MediaOpening tries
 * memory, a local server and a temporary file, its watchdog, the cleanup of live temporary files,
 * and how the media controls follow the player. FakePlayer takes the player port's place and
 * answers each way as a per-test map says, delivering opened or failed through queued calls.
 * Viewer tests pass a factory lambda that creates the FakePlayer and keeps a pointer to it, so the
 * test can emit player signals and read its state. The real-player tests pass an empty factory and
 * default timings instead. liveFiles lists the live temporary folder under the scratch root, and
 * an empty list shows that nothing was left behind.
 */
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "ui/AppThemes.h"
#include "features/viewer/LiveTempFolder.h"
#include "features/viewer/MediaServer.h"
#include "features/viewer/ui/DecryptedFileViewer.h"
#include "features/viewer/ui/MediaPage.h"
#include "support/Fakes.h"
#include "support/MediaFixtures.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace quillora;
using View = DecryptedFileViewer::View;
using Way = MediaOpening::Way;

namespace {

// A player that answers each way as the test says: opens, fails at once, or
// stays silent until the way's time limit. It checks what it is handed.
class FakePlayer final : public MediaPlayerPort {
public:
    // Open queues opened and Fail queues failed. Silent emits nothing, so only MediaOpening's step
    // timeout or its watchdog can end that attempt.
    enum class Answer { Open, Fail, Silent };
    // A way missing from the map answers Fail, because answer() reads it with Fail as the default.
    QMap<Way, Answer> answers;
    // Every URL handed to openUrl, in order. The tests read first() for the server attempt and
    // last() for the file attempt.
    QList<QUrl> urls;
    QByteArray fileSeen;      // the temporary file's bytes when it was handed over
    QByteArray deviceSeen;    // the device's bytes
    // Set only by seek, so tests can tell whether the UI asked for a seek or only moved its
    // slider.
    qint64 pos = 0;
    qint64 dur = 0;
    bool isPlaying = false;
    int resets = 0;

    using MediaPlayerPort::MediaPlayerPort;

    // readAll consumes the device, and the result is kept so the test can compare it byte for byte
    // with the opened data.
    void openDevice(QIODevice* device, const QUrl&) override
    {
        deviceSeen = device->readAll();
        answer(Way::Memory);
    }
    void openUrl(const QUrl& url) override
    {
        urls << url;
        // A local-file URL counts as the file way. Any other URL is treated as the server way.
        if (url.isLocalFile()) {
            // Read at handover, while the temporary file still exists. A non-empty fileSeen is
            // also what closingMidOpenLeavesNothing waits on to know the file way was reached.
            fileSeen = test::readFile(url.toLocalFile());
            answer(Way::File);
        } else {
            answer(Way::Server);
        }
    }
    void reset() override { ++resets; }
    void play() override { setPlaying(true); }
    void pause() override { setPlaying(false); }
    // Stop pauses and rewinds. Because seek emits positionChanged(0), the UI hears the rewind, and
    // controlsFollowThePlayer expects pos 0 afterwards.
    void stop() override
    {
        setPlaying(false);
        seek(0);
    }
    // Emitting positionChanged lets the position label update. The screenshot test uses this to
    // show 01:02 without playing anything.
    void seek(qint64 ms) override
    {
        pos = ms;
        emit positionChanged(ms);
    }
    qint64 position() const override { return pos; }
    qint64 duration() const override { return dur; }
    bool playing() const override { return isPlaying; }
    void setVideoOutput(QObject*) override {}

    // Emits playingChanged, and the play button's accessible name switches between media_play and
    // media_pause on that signal.
    void setPlaying(bool on)
    {
        isPlaying = on;
        emit playingChanged(on);
    }

private:
    void answer(Way way)
    {
        switch (answers.value(way, Answer::Fail)) {
        case Answer::Open:
            // Queued, so the signal arrives after openDevice or openUrl returns, as from an
            // asynchronous player. A direct emit would reach connected slots before the open call
            // had returned.
            QMetaObject::invokeMethod(this, &MediaPlayerPort::opened, Qt::QueuedConnection);
            break;
        case Answer::Fail:
            QMetaObject::invokeMethod(this, &MediaPlayerPort::failed, Qt::QueuedConnection);
            break;
        case Answer::Silent:
            break;
        }
    }
};

// Each per-way step is 20 ms, so a Silent answer moves on quickly, while the 60 s watchdog stays
// out of the way. For example, in "server after a silence" the memory attempt hears nothing, and
// about 20 ms later the server is tried.
MediaTimings quick()
{
    MediaTimings t;
    t.watchdogMs = 60000;
    t.videoStepMs = t.audioMemoryMs = t.audioServerMs = t.audioFileMs = 20;
    return t;
}

// Includes hidden files. A folder that was never created also yields an empty list.
QStringList liveFiles(const QString& tempRoot)
{
    return QDir(tempRoot + QLatin1Char('/') + QLatin1String(kLiveTempFolderName)).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

class TstMediaPlayback : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // A fixed seed, so random names and ports come out the same on every run.
    test::SeededRandom _random{9};
    InMemoryPreferences _prefs;

    // Both MediaOpening and the viewer are given this root, so liveFiles looks exactly where they
    // write.
    QString tempRoot() const { return _dir.filePath(QStringLiteral("tmp")); }

    // Builds ViewerServices with scratch Downloads and temp folders, the shared random source,
    // default prompts, and the given factory and timings.
    ViewerServices services(MediaPlayerFactory factory, MediaTimings timings)
    {
        KnownFolders folders;
        folders.downloads = _dir.filePath(QStringLiteral("Downloads"));
        folders.tempRoot = tempRoot();
        return {folders, _random, {}, std::move(factory), timings};
    }

private slots:
    // Localization is set to English once before all tests, so that L::get lookups match the
    // labels the viewer shows.
    void initTestCase()
    {
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }
    void times_data();
    void times();
    void opensByTheFirstWayThatWorks_data();
    void opensByTheFirstWayThatWorks();
    void watchdogEndsASilentOpening();
    void closingMidOpenLeavesNothing();
    void controlsFollowThePlayer();
    void realPlayerPlaysFromMemory_data();
    void realPlayerPlaysFromMemory();
    void screenshots();
};

void TstMediaPlayback::times_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    // Zero and negative inputs both give 00:00. Minutes and seconds always show, and hours appear
    // only from one hour up.
    QTest::newRow("zero") << 0LL << "00:00";
    QTest::newRow("62 s") << 62000LL << "01:02";
    // 3599999 ms is 59 min 59.999 s. The fraction is dropped, so it shows 59:59, not 01:00:00.
    QTest::newRow("just under an hour") << 3599999LL << "59:59";
    // 3723000 ms = 3600 + 120 + 3 seconds, which is 1 h 2 min 3 s, so hours appear.
    QTest::newRow("1 h 2 min 3 s") << 3723000LL << "01:02:03";
    QTest::newRow("negative") << -5LL << "00:00";
}

void TstMediaPlayback::times()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(formatMediaTime(ms), text);
}

void TstMediaPlayback::opensByTheFirstWayThatWorks_data()
{
    using A = FakePlayer::Answer;
    QTest::addColumn<bool>("video");
    QTest::addColumn<QList<int>>("answers"); // memory, server, file
    QTest::addColumn<QList<int>>("tried");
    QTest::addColumn<int>("way");            // Way::None: failed

    const auto l = [](std::initializer_list<A> a) {
        QList<int> out;
        for (A x : a)
            out << int(x);
        return out;
    };
    const auto w = [](std::initializer_list<Way> a) {
        QList<int> out;
        for (Way x : a)
            out << int(x);
        return out;
    };
    // The ways are tried in the order memory, server, file, and the first to answer Open wins. In
    // "file last", memory fails, the server stays silent until its 20 ms step runs out, and then
    // the file opens, so all three are listed as tried.
    QTest::newRow("memory") << true << l({A::Open, A::Fail, A::Fail}) << w({Way::Memory}) << int(Way::Memory);
    QTest::newRow("server after a failure") << false << l({A::Fail, A::Open, A::Fail})
                                            << w({Way::Memory, Way::Server}) << int(Way::Server);
    QTest::newRow("server after a silence") << true << l({A::Silent, A::Open, A::Fail})
                                            << w({Way::Memory, Way::Server}) << int(Way::Server);
    QTest::newRow("file last") << false << l({A::Fail, A::Silent, A::Open})
                               << w({Way::Memory, Way::Server, Way::File}) << int(Way::File);
    QTest::newRow("nothing works") << true << l({A::Fail, A::Fail, A::Silent})
                                   << w({Way::Memory, Way::Server, Way::File}) << int(Way::None);
}

void TstMediaPlayback::opensByTheFirstWayThatWorks()
{
    QFETCH(bool, video);
    QFETCH(QList<int>, answers);
    QFETCH(QList<int>, tried);
    QFETCH(int, way);

    // Tagging the bytes with the row's way keeps each row's data distinct.
    const QByteArray bytes = "media bytes " + QByteArray::number(way);
    FakePlayer player;
    player.answers = {{Way::Memory, FakePlayer::Answer(answers[0])},
                      {Way::Server, FakePlayer::Answer(answers[1])},
                      {Way::File, FakePlayer::Answer(answers[2])}};
    // The extension follows the video flag, so video rows take the video step timing and audio
    // rows take the audio timings.
    MediaOpening opening(&player, bytes, video ? QStringLiteral(".mp4") : QStringLiteral(".wav"), video, tempRoot(),
                         _random, quick());
    QSignalSpy ready(&opening, &MediaOpening::ready);
    QSignalSpy failed(&opening, &MediaOpening::failed);
    opening.start();
    // Waits on finished() rather than on a signal, because both success and failure end the
    // opening.
    QVERIFY(QTest::qWaitFor([&] { return opening.finished(); }, 30000));

    QList<int> attempts;
    for (Way a : opening.attempts())
        attempts << int(a);
    QCOMPARE(attempts, tried);
    // Memory is tried first in every row, so the device always saw the exact bytes.
    QCOMPARE(player.deviceSeen, bytes);
    if (tried.contains(int(Way::Server))) {
        // The server way serves over http on the loopback address.
        QCOMPARE(player.urls.first().scheme(), QStringLiteral("http"));
        QCOMPARE(player.urls.first().host(), QStringLiteral("127.0.0.1"));
    }
    if (tried.contains(int(Way::File))) {
        QCOMPARE(player.fileSeen, bytes);
        // The file way writes the bytes into the live temporary folder under tempRoot.
        QVERIFY(player.urls.last().toLocalFile().startsWith(tempRoot() + QLatin1Char('/')
                                                            + QLatin1String(kLiveTempFolderName) + QLatin1Char('/')));
    }
    if (way == int(Way::None)) {
        QCOMPARE(failed.size(), 1);
        QVERIFY(ready.isEmpty());
        QVERIFY(opening.mediaFailed());
        // A failed opening leaves nothing behind.
        QVERIFY(liveFiles(tempRoot()).isEmpty());
        QVERIFY(!opening.server());
    } else {
        QCOMPARE(ready.size(), 1);
        QCOMPARE(int(opening.way()), way);
    }
    // release() must clear the temporary file and the server after a success too, not only after a
    // failure.
    opening.release();
    QVERIFY(liveFiles(tempRoot()).isEmpty());
    QVERIFY(!opening.server());
}

void TstMediaPlayback::watchdogEndsASilentOpening()
{
    // Only memory is listed, and it stays silent. With the step timeout at 600 s, the 20 ms
    // watchdog fires first. That only memory was tried shows the watchdog ended the whole opening
    // rather than moving on to the next way.
    FakePlayer player;
    player.answers = {{Way::Memory, FakePlayer::Answer::Silent}};
    MediaTimings timings;
    timings.watchdogMs = 20;
    timings.videoStepMs = 600000; // the watchdog comes first
    MediaOpening opening(&player, "x", QStringLiteral(".mp4"), true, tempRoot(), _random, timings);
    QSignalSpy failed(&opening, &MediaOpening::failed);
    opening.start();
    QVERIFY(failed.wait(30000));
    QCOMPARE(opening.attempts(), QList<Way>{Way::Memory});
    QVERIFY(opening.mediaFailed());
}

void TstMediaPlayback::closingMidOpenLeavesNothing()
{
    // The file way hangs; the viewer closes while it waits.
    FakePlayer* player = nullptr;
    // The viewer calls the factory with a parent that owns the player. The pointer is captured by
    // reference so the test can reach the player the viewer created.
    MediaPlayerFactory factory = [&player](bool, QObject* parent) {
        player = new FakePlayer(parent);
        player->answers = {{Way::Memory, FakePlayer::Answer::Fail},
                           {Way::Server, FakePlayer::Answer::Fail},
                           {Way::File, FakePlayer::Answer::Silent}};
        return player;
    };
    MediaTimings timings = quick();
    // A 600 s file step keeps the silent file attempt pending while the viewer is destroyed.
    timings.audioFileMs = 600000;
    auto viewer = std::make_unique<DecryptedFileViewer>(
        DecryptedFileData::make(test::makeWav(50), ".wav", QStringLiteral("tone")), true, services(factory, timings));
    viewer->show();
    QVERIFY(QTest::qWaitFor([&] { return player && !player->fileSeen.isEmpty(); }, 30000));
    // Exactly one live file exists while the file way hangs.
    QCOMPARE(liveFiles(tempRoot()).size(), 1);
    QCOMPARE(viewer->currentView(), View::Loading);
    // Destroying the viewer mid-open must delete the temporary file it handed to the player.
    viewer.reset();
    QVERIFY(liveFiles(tempRoot()).isEmpty());
}

void TstMediaPlayback::controlsFollowThePlayer()
{
    FakePlayer* player = nullptr;
    MediaPlayerFactory factory = [&player](bool, QObject* parent) {
        player = new FakePlayer(parent);
        player->answers = {{Way::Memory, FakePlayer::Answer::Open}};
        return player;
    };
    DecryptedFileViewer viewer(DecryptedFileData::make("bytes", ".mp3", QStringLiteral("song")), true,
                               services(factory, quick()));
    viewer.show();
    // Memory answers Open, so the viewer should settle on the audio view for an .mp3.
    QVERIFY(QTest::qWaitFor([&] { return viewer.currentView() != View::Loading; }, 30000));
    QCOMPARE(viewer.currentView(), View::Audio);
    auto* name = viewer.findChild<QLabel*>(QStringLiteral("mediaFileName"));
    QVERIFY(name);
    QCOMPARE(name->text(), QStringLiteral("song.mp3"));
    auto* slider = viewer.findChild<QSlider*>(QStringLiteral("mediaSlider"));
    auto* play = viewer.findChild<QToolButton*>(QStringLiteral("mediaPlay"));
    auto* stop = viewer.findChild<QToolButton*>(QStringLiteral("mediaStop"));
    auto* duration = viewer.findChild<QLabel*>(QStringLiteral("mediaDuration"));
    auto* position = viewer.findChild<QLabel*>(QStringLiteral("mediaPosition"));
    QVERIFY(slider && play && stop && duration && position);

    // No length yet: nothing to seek in.
    QVERIFY(!slider->isEnabled());
    // Before a duration arrives, the slider is disabled with a placeholder maximum of 1.
    QCOMPARE(slider->maximum(), 1);
    // Emitted by the test as the player would. 3723000 ms becomes the maximum and formats as
    // 01:02:03.
    emit player->durationChanged(3723000);
    QVERIFY(slider->isEnabled());
    QCOMPARE(slider->maximum(), 3723000);
    QCOMPARE(duration->text(), QStringLiteral("01:02:03"));

    play->click();
    QVERIFY(player->isPlaying);
    QCOMPARE(play->accessibleName(), L::get(QStringLiteral("media_pause")));
    // Moving the slider seeks the player. The position label then shows 62000 ms as 01:02.
    slider->setValue(62000);
    QCOMPARE(player->pos, 62000);
    QCOMPARE(position->text(), QStringLiteral("01:02"));
    // The player's own progress moves the slider without seeking back.
    emit player->positionChanged(63000);
    QCOMPARE(slider->value(), 63000);
    // pos is still 62000, so updating the slider from the player did not call seek.
    QCOMPARE(player->pos, 62000);
    stop->click();
    QVERIFY(!player->isPlaying);
    QCOMPARE(player->pos, 0);
    // After stop, the button reads "play" again, driven by playingChanged(false).
    QCOMPARE(play->accessibleName(), L::get(QStringLiteral("media_play")));
}

void TstMediaPlayback::realPlayerPlaysFromMemory_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("view");
    QTest::newRow("wav") << ".wav" << test::makeWav(1500) << int(View::Audio);
    QTest::newRow("mjpeg avi") << ".avi" << test::makeMjpegAvi(64, 48, 30, 10) << int(View::Video);
}

void TstMediaPlayback::realPlayerPlaysFromMemory()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, bytes);
    QFETCH(int, view);
    DecryptedFileViewer viewer(DecryptedFileData::make(bytes, extension, QStringLiteral("clip")), true,
                               services({}, {}));
    viewer.resize(640, 480);
    viewer.show();
    QVERIFY(QTest::qWaitFor([&] { return viewer.currentView() != View::Loading; }, 60000));
    QCOMPARE(int(viewer.currentView()), view);
    auto* page = viewer.findChild<MediaPage*>();
    QVERIFY(page);
    // Opened from memory, which is why no live temporary file is expected at the end.
    QCOMPARE(page->opening()->way(), Way::Memory);
    auto* duration = viewer.findChild<QLabel*>(QStringLiteral("mediaDuration"));
    QVERIFY(QTest::qWaitFor([&] { return page->player()->duration() > 0; }, 30000));
    viewer.findChild<QToolButton*>(QStringLiteral("mediaPlay"))->click();
    // It plays: the position moves on.
    QVERIFY(QTest::qWaitFor([&] { return page->player()->position() > 0; }, 30000));
    // The duration label must show real time, unless the clip is under one second, which formats
    // as 00:00.
    QVERIFY(duration->text() != QStringLiteral("00:00") || page->player()->duration() < 1000);
    QVERIFY(liveFiles(tempRoot()).isEmpty());
}

// Renders the audio and video views for a look by eye; only with
// QUILLORA_SCREENSHOT_DIR set.
void TstMediaPlayback::screenshots()
{
    const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
    if (out.isEmpty())
        QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
    QDir().mkpath(out);
    // AppThemes::apply needs the QApplication, not just the core application.
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    const QByteArray video = test::makeMjpegAvi(320, 180, 40, 10);
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        LanguageNotifier::instance().setLanguage(language);
        for (const bool dark : {false, true}) {
            AppThemes::apply(app, dark);
            // Two languages times two themes times two widths gives eight audio and eight video
            // shots.
            for (const QSize size : {QSize(1000, 750), QSize(600, 750)}) {
                FakePlayer* fake = nullptr;
                MediaPlayerFactory factory = [&fake](bool, QObject* parent) {
                    fake = new FakePlayer(parent);
                    fake->answers = {{Way::Memory, FakePlayer::Answer::Open}};
                    fake->dur = 3723000;
                    return fake;
                };
                DecryptedFileViewer audio(DecryptedFileData::make("x", ".mp3", QStringLiteral("Interview 2026-03")), true,
                                          services(factory, quick()));
                audio.resize(size);
                audio.show();
                QVERIFY(QTest::qWaitFor([&] { return audio.currentView() == View::Audio; }, 30000));
                // A seek to 62000 ms makes the position label read 01:02 in the shot.
                fake->seek(62000);
                const QString suffix = QStringLiteral("_%1_%2_%3.png").arg(language, dark ? "dark" : "light").arg(size.width());
                QVERIFY(audio.grab().save(out + QStringLiteral("/audio") + suffix));

                // The video viewer gets an empty factory and default timings, so its frames come
                // from the real player.
                DecryptedFileViewer player(DecryptedFileData::make(video, ".avi", QStringLiteral("Clip")), true,
                                           services({}, {}));
                player.resize(size);
                player.show();
                QVERIFY(QTest::qWaitFor([&] { return player.currentView() != View::Loading; }, 60000));
                auto* page = player.findChild<MediaPage*>();
                QVERIFY(page);
                page->player()->play();
                // Plays until past 1200 ms, then pauses and waits 200 ms before the grab.
                QVERIFY(QTest::qWaitFor([&] { return page->player()->position() > 1200; }, 30000));
                page->player()->pause();
                QTest::qWait(200);
                // Frames reach the screen, not the widget's own painting: on a
                // real (or virtual) display take them from there.
                const QPixmap shot = QGuiApplication::platformName() == QLatin1String("offscreen")
                    ? player.grab()
                    : player.screen()->grabWindow(player.winId());
                QVERIFY(shot.save(out + QStringLiteral("/video") + suffix));
            }
        }
    }
    // Restores English and the light theme so later tests start from the defaults.
    LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    AppThemes::apply(app, false);
}

QTEST_MAIN(TstMediaPlayback)
#include "tst_media_playback.moc"
