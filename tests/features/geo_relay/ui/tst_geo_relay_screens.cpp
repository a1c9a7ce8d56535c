/*
 * Drives the geo relay screen and the phone dialog end to end with seeded randomness, a fake
 * clock, a queued fake position source and a fake platform clipboard. Challenges come from a real
 * GeoRelayService sharing the same random source and clock, and proofs are checked by such a
 * service too. Before every generation that should succeed, a test enqueues one position fix and
 * then waits on the generated or confirmed signal while the event loop runs. The dialog test talks
 * to the dialog's local HTTP endpoint over a real TCP socket through postTo. Tests that start
 * background generation drain the global thread pool before returning.
 */
#include "app/Navigator.h"
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "features/geo_relay/ui/GeoRelayScreen.h"
#include "support/FakePlatform.h"
#include "support/FakePosition.h"
#include "support/Fakes.h"
#include "ui/AppThemes.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QThreadPool>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Fixed base for the fake clock, so every run sees the same time.
constexpr qint64 kT = 1797237015000;

QString txt(const char* key)
{
    // Resolves a Latin-1 key through the current language, so expected texts follow whatever
    // language initTestCase or screenshots last set.
    return L::get(QString::fromLatin1(key));
}

// Posts a body to the endpoint and waits, with the event loop running,
// for the answer's status.
int postTo(quint16 port, const QByteArray& body)
{
    QTcpSocket socket;
    QByteArray answer;
    // Accumulates every chunk, since the reply may arrive over several reads before the server
    // closes.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    // The reply is only complete once the endpoint drops the connection, so the wait below is on
    // disconnection rather than on data.
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    // -1 means no connection within ten seconds.
    if (!socket.waitForConnected(10000))
        return -1;
    // Content-Length tells the endpoint where the body ends; no other headers are sent.
    socket.write("POST /quillora/geo-proof HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                 + body);
    // -2 means the endpoint kept the socket open for twenty seconds; closed.wait also spins the
    // event loop that the endpoint and the dialog need.
    if (!closed.wait(20000))
        return -2;
    // The status code sits at bytes 9 to 11 of the status line: for "HTTP/1.1 403 Forbidden" this
    // yields 403, and an empty answer yields 0.
    return answer.mid(9, 3).toInt();
}

} // namespace

class TstGeoRelayScreens : public QObject {
    Q_OBJECT

    InMemoryPreferences _preferences;
    // Fixed seed keeps the random draws the same from run to run.
    SeededRandom _random{11};
    FakeClock _clock{kT * 1000};
    // Shared by all slots; a test enqueues a fix right before each generation that should succeed.
    FakePositionSource _position;
    FakePlatform _platform;
    // Text returned by the first screen's paste callback, kept apart from the platform clipboard,
    // which receives copied proofs.
    QString _clipText;

private slots:
    void initTestCase()
    {
        initializeLocalization(_preferences);
        AppLocalizationsService::instance().setLanguage(QStringLiteral("en"));
    }

    void provingScreenMakesAProofFromAPastedChallenge()
    {
        Navigator nav;
        const QString challenge = GeoRelayService(_random, _clock)
                                      .createChallenge({}, {}, QStringLiteral("trip.qzcaps"), 100, 55.75, 37.61);
        // The surrounding spaces and newline check that paste trims before storing, since
        // challenge() must equal the bare string.
        _clipText = QStringLiteral("  ") + challenge + QStringLiteral("\n");
        GeoRelayScreen screen(nav, GeoRelayServices{_random, _clock, _position, *_platform.clipboard,
                                                     [this] { return _clipText; }, nullptr});
        auto* copy = screen.findChild<QPushButton*>(QStringLiteral("copyProof"));
        // Copy stays disabled until a proof exists.
        QVERIFY(!copy->isEnabled());
        screen.paste();
        QCOMPARE(screen.challenge(), challenge);

        QSignalSpy made(&screen, &GeoRelayScreen::generated);
        // The fix lies a ten-thousandth of a degree north of the challenge point, close enough for
        // verifyProof below to accept it.
        _position.enqueue(makeFix(55.7501, 37.61, _clock.nowUtc(), 9));
        screen.findChild<QPushButton*>(QStringLiteral("generateProof"))->click();
        QVERIFY(made.wait(20000));
        // The first argument of generated is the success flag.
        QVERIFY(made.first().first().toBool());
        QCOMPARE(screen.statusText(), txt("geo_phone_proof_ready"));
        // A separate service instance verifies the proof, so the screen's output is judged by the
        // protocol rather than by the screen itself.
        QVERIFY(GeoRelayService(_random, _clock).verifyProof(challenge, screen.proof()).ok);
        QVERIFY(copy->isEnabled());
        copy->click();
        QCOMPARE(_platform.clipboard->text(), screen.proof());

        // A damaged challenge gives the protocol's own sentence.
        screen.findChild<QPlainTextEdit*>(QStringLiteral("challengeField"))->setPlainText(QStringLiteral("QUILLORA_GEO_CHALLENGE:@@"));
        // generate() is called directly; the spy still holds the first emission, so made.wait
        // waits for a second one, which arrives even on failure.
        screen.generate();
        QVERIFY(made.wait(20000));
        QCOMPARE(screen.statusText(), txt("geo_phone_error_invalid_challenge"));
        // A failed run clears the previous proof.
        QVERIFY(screen.proof().isEmpty());
        // Waits for any task still on the global pool so none outlives this screen and the shared
        // fakes.
        QThreadPool::globalInstance()->waitForDone();
    }

    void routeArgumentsCanGenerateAtOnce()
    {
        Navigator nav;
        const QString challenge = GeoRelayService(_random, _clock)
                                      .createChallenge({}, {}, QStringLiteral("trip.qzcaps"), 100, 55.75, 37.61);
        // The fix is queued before construction because autoGenerate starts generating from the
        // route arguments.
        _position.enqueue(makeFix(55.75, 37.61, _clock.nowUtc(), 9));
        GeoRelayScreen screen(nav, GeoRelayServices{_random, _clock, _position, *_platform.clipboard, {}, nullptr},
                              QVariantMap{{QStringLiteral("challenge"), challenge},
                                          {QStringLiteral("autoGenerate"), true}});
        // The spy is attached after construction and still catches the signal, so generation
        // finishes asynchronously rather than inside the constructor.
        QSignalSpy made(&screen, &GeoRelayScreen::generated);
        QVERIFY(made.wait(20000));
        QVERIFY(made.first().first().toBool());
        QCOMPARE(screen.challenge(), challenge);
        QThreadPool::globalInstance()->waitForDone();
    }

    void phoneDialogTakesAProofFromItsEndpoint()
    {
        // The dialog opens its own endpoint on the listed local address and embeds its URLs and
        // token in the challenge it builds.
        GeoPhoneDialog dialog(_random, _clock, *_platform.clipboard, QStringLiteral("trip.qzcaps"), GeoPoint{55.75, 37.61},
                              100, {QHostAddress::LocalHost});
        QVERIFY(dialog.endpoint());
        const GeoRelayChallenge c = GeoRelayService::parseChallenge(dialog.challenge());
        QCOMPARE(c.callbackUrls, dialog.endpoint()->urls());
        QCOMPARE(*c.callbackToken, dialog.endpoint()->token());
        QVERIFY(!dialog.qrImage().isNull());
        // Port the endpoint actually bound, which postTo connects to.
        const quint16 port = dialog.endpoint()->server().port();

        // A wrong token is refused and changes nothing.
        QCOMPARE(postTo(port, "{\"token\":\"nope\",\"proof\":\"x\"}"), 403);
        QVERIFY(!dialog.verified());

        // A typed proof from elsewhere is checked and explained.
        dialog.verify(QStringLiteral("QUILLORA_GEO_PROOF:xyz"));
        QCOMPARE(dialog.errorText(), txt("geo_phone_error_invalid_challenge"));

        _position.enqueue(makeFix(55.7502, 37.61, _clock.nowUtc(), 9));
        // Made from the dialog's own challenge, as a phone would, with a fix two ten-thousandths
        // of a degree north.
        const QString proof = GeoRelayService(_random, _clock).generateProofFromChallenge(dialog.challenge(), _position);
        QSignalSpy confirmed(&dialog, &GeoPhoneDialog::confirmed);
        const QByteArray body = "{\"token\":\"" + dialog.endpoint()->token().toLatin1() + "\",\"proof\":\""
                              + proof.toLatin1() + "\"}";
        QCOMPARE(postTo(port, body), 200);
        // postTo runs the event loop while waiting, so confirmed may already have fired; otherwise
        // wait for it.
        QVERIFY(confirmed.size() == 1 || confirmed.wait(10000));
        QVERIFY(dialog.verified());
        // The verified point is the fix carried in the proof, not the challenge centre.
        QCOMPARE(dialog.verified()->latitude, 55.7502);
        // Closing the dialog shut the endpoint.
        QVERIFY(!dialog.endpoint()->server().isListening());
    }

    // Pictures for a person to look at: only with QUILLORA_SCREENSHOT_DIR.
    void screenshots()
    {
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        QDir().mkpath(out);
        // QTEST_MAIN builds a QApplication here, which AppThemes::apply takes.
        auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            AppLocalizationsService::instance().setLanguage(language);
            for (const bool dark : {false, true}) {
                AppThemes::apply(app, dark);
                // For example "_ru_dark.png" on the last pass of the four language and theme
                // combinations.
                const QString suffix = QStringLiteral("_%1_%2.png").arg(language, dark ? "dark" : "light");
                Navigator nav;
                const QString challenge = GeoRelayService(_random, _clock)
                                              .createChallenge({}, {}, QStringLiteral("trip.qzcaps"), 100, 55.75, 37.61);
                _position.enqueue(makeFix(55.75, 37.61, _clock.nowUtc(), 9));
                GeoRelayScreen screen(nav, GeoRelayServices{_random, _clock, _position, *_platform.clipboard, {}, nullptr},
                                      QVariantMap{{QStringLiteral("challenge"), challenge},
                                                  {QStringLiteral("autoGenerate"), true}});
                screen.resize(1000, 750);
                QSignalSpy made(&screen, &GeoRelayScreen::generated);
                QVERIFY(made.wait(20000));
                QVERIFY(screen.grab().save(out + QStringLiteral("/geo_relay") + suffix));
                GeoPhoneDialog dialog(_random, _clock, *_platform.clipboard, QStringLiteral("trip.qzcaps"),
                                      GeoPoint{55.75, 37.61}, 100, {QHostAddress::LocalHost});
                // A bad typed proof puts the error text into the picture.
                dialog.verify(QStringLiteral("QUILLORA_GEO_PROOF:xyz"));
                dialog.resize(560, dialog.sizeHint().height());
                QVERIFY(dialog.grab().save(out + QStringLiteral("/geo_phone_dialog") + suffix));
                QThreadPool::globalInstance()->waitForDone();
            }
        }
        // Restores English and the light theme for anything that runs afterwards.
        AppLocalizationsService::instance().setLanguage(QStringLiteral("en"));
        AppThemes::apply(app, false);
    }
};

QTEST_MAIN(TstGeoRelayScreens)
#include "tst_geo_relay_screens.moc"
