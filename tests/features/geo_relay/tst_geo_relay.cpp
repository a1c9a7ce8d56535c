#include "core/platform/HttpClient.h"
#include "core/platform/LocalHttpServer.h"
#include "features/geo_relay/GeoRelayService.h"
#include "features/geo_relay/QrCode.h"
#include "support/FakePosition.h"
#include "support/Fakes.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cmath>

using namespace quillora;
using namespace quillora::test;

namespace {

constexpr qint64 kT = 1797237015000;  // 2026-12-14T08:30:15Z
// Target position used by every challenge; the distances below are measured from it.
const double kLat = 55.7558, kLon = 37.6173;

// The prefix followed by URL-safe base64 of the JSON, with = padding kept.
QString wrap(const char* prefix, const QByteArray& json)
{
    return QString::fromLatin1(prefix) + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding));
}

// Runs f and returns the key of any GeoRelayError it throws, or "ok" if it returns. Other
// exception types are not caught.
QString errorKey(const std::function<void()>& f)
{
    try {
        f();
    } catch (const GeoRelayError& e) {
        return e.key();
    }
    return QStringLiteral("ok");
}

// One raw HTTP exchange with the server; the answer's status, or 0 when the
// server hung up without one.
int exchange(quint16 port, const QByteArray& raw, QByteArray* body = nullptr)
{
    // The server lives on this thread: wait with the event loop running.
    QTcpSocket socket;
    QByteArray answer;
    // Data is gathered as it arrives, so nothing is lost if the server closes right after writing.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    // -1 means no connection and -2 means the socket stayed open for 20 s; neither equals a status
    // the tests expect.
    if (!socket.waitForConnected(10000))
        return -1;
    socket.write(raw);
    if (!closed.wait(20000))
        return -2;
    answer += socket.readAll();
    if (body)
        *body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    // The status is the second word of the first line, so "HTTP/1.1 404 ..." gives 404. A reply
    // line without a space gives 0.
    const QList<QByteArray> start = answer.left(answer.indexOf("\r\n")).split(' ');
    return start.size() >= 2 ? start.at(1).toInt() : 0;
}

// The Content-Length matches the body exactly, so the server reads the whole body and nothing
// more.
QByteArray post(const QByteArray& path, const QByteArray& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
         + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class TstGeoRelay : public QObject {
    Q_OBJECT

    SeededRandom _random{3};
    // setMicros-style units: kT * 1000 turns the millisecond constant into microseconds.
    FakeClock _clock{kT * 1000};
    FakePositionSource _position;

    // Each call builds a new service over the fixture's random source and clock, so every call
    // sees the time and draw sequence those members currently hold.
    GeoRelayService service() { return GeoRelayService(_random, _clock); }

    // The radius is 100 m around kLat and kLon for capsule trip.qzcaps, with an empty token and
    // URL list by default.
    QString challenge(const QString& token = {}, const QStringList& urls = {})
    {
        return service().createChallenge(token, urls, QStringLiteral("trip.qzcaps"), 100.0, kLat, kLon);
    }
    // Hand-built proof JSON for verifyProof. Writing 17 significant digits keeps each double exact
    // through the text.
    QString proof(const QString& nonce, double lat, double lon, double accuracy, bool mocked, qint64 issued,
                  const char* capsule = "trip.qzcaps")
    {
        const QByteArray json = QStringLiteral(R"({"v":1,"t":"geo_proof","nonce":"%1","capsuleId":"%2","lat":%3,)"
                                               R"("lon":%4,"accuracy":%5,"isMocked":%6,"issued":%7,"platform":"linux"})")
                                    .arg(nonce, QString::fromLatin1(capsule))
                                    .arg(lat, 0, 'g', 17)
                                    .arg(lon, 0, 'g', 17)
                                    .arg(accuracy, 0, 'g', 17)
                                    .arg(mocked ? "true" : "false")
                                    .arg(issued)
                                    .toUtf8();
        return wrap(GeoRelayService::kProofPrefix, json);
    }

private slots:
    void init()
    {
        // Reseeding makes the first nonce of every test the same value, which
        // challengeAndProofTextsAreFixed pins down.
        _random = SeededRandom(3);
        _clock.setMicros(kT * 1000);
    }

    void challengeAndProofTextsAreFixed()
    {
        // The blanks around the token are trimmed in the JSON below.
        const QString c = challenge(QStringLiteral(" tok "), {QStringLiteral("http://10.0.0.5:4000/quillora/geo-proof")});
        // exp is 1797237105000, which is kT plus 90000, so a challenge stays valid for 90 s.
        // callbackUrl repeats the first entry of callbackUrls.
        const QByteArray expected =
            R"({"v":1,"t":"geo_challenge","nonce":"NONCE","capsuleId":"trip.qzcaps","targetLat":55.7558,)"
            R"("targetLon":37.6173,"radiusMeters":100.0,"exp":1797237105000,)"
            R"("callbackUrls":["http://10.0.0.5:4000/quillora/geo-proof"],)"
            R"("callbackUrl":"http://10.0.0.5:4000/quillora/geo-proof","callbackToken":"tok"})";
        const GeoRelayChallenge parsed = GeoRelayService::parseChallenge(c);
        // The nonce is 32 characters long and, with seed 3, always the same value.
        QCOMPARE(parsed.nonce.size(), 32);
        QCOMPARE(c, wrap(GeoRelayService::kChallengePrefix, QByteArray(expected).replace("NONCE", parsed.nonce.toLatin1())));
        QCOMPARE(parsed.nonce, QStringLiteral("c08c66e5daabcdb0ee64185eea1dfda3"));

        // The position is 0.0005 degrees east of the target, about 111195 × 0.0005 × cos(55.7558°)
        // ≈ 31 m, well inside 100 m.
        _position.enqueue(makeFix(kLat, kLon + 0.0005, _clock.nowUtc(), 12.5));
        // One second later, so the proof's issued time is kT + 1000 = 1797237016000.
        _clock.advanceMillis(1000);
        const QString p = service().generateProofFromChallenge(c, _position);
        const QByteArray proofJson =
            R"({"v":1,"t":"geo_proof","nonce":"NONCE","capsuleId":"trip.qzcaps","lat":55.7558,"lon":37.6178,)"
            R"("accuracy":12.5,"isMocked":false,"issued":1797237016000,"platform":"linux"})";
        QCOMPARE(p, wrap(GeoRelayService::kProofPrefix, QByteArray(proofJson).replace("NONCE", parsed.nonce.toLatin1())));
        const GeoRelayVerificationResult ok = service().verifyProof(c, p);
        QVERIFY(ok.ok);
        QCOMPARE(ok.key, QStringLiteral("geo_phone_verified"));
        // The measured distance falls between 30 and 32 m, matching the ≈31 m estimate.
        QVERIFY(ok.distanceMeters && *ok.distanceMeters > 30 && *ok.distanceMeters < 32);
    }

    void readingTable()
    {
        const QString good = challenge();
        // The base64 part on its own, without the prefix.
        const QString body = good.mid(qstrlen(GeoRelayService::kChallengePrefix));
        const auto json = [](const char* text) { return wrap(GeoRelayService::kChallengePrefix, QByteArray(text)); };
        // Each pair is an input and the key parseChallenge must throw, or "ok". None of the JSON
        // cases carries "v", so that field is not required. A wrong "t", a blank nonce, a missing
        // exp or a non-object body is refused, while numbers given as strings are read.
        const QList<std::pair<QString, QString>> cases{
            {body, "ok"},                                            // without the prefix
            {QStringLiteral("  ") + good + QStringLiteral("\n"), "ok"},  // blanks around
            {QString(body).remove(QLatin1Char('=')), "ok"},          // padding left out
            {QStringLiteral("QUILLORA_GEO_CHALLENGE:!!!not base64"), "geo_phone_error_invalid_challenge"},
            {json("[1,2]"), "geo_phone_error_invalid_challenge"},
            {json(R"({"t":"geo_proof","nonce":"a","capsuleId":"b","targetLat":1,"targetLon":2,"radiusMeters":3,"exp":4})"),
             "geo_phone_error_invalid_challenge"},
            {json(R"({"t":"geo_challenge","nonce":" ","capsuleId":"b","targetLat":1,"targetLon":2,"radiusMeters":3,"exp":4})"),
             "geo_phone_error_invalid_challenge"},
            {json(R"({"t":"geo_challenge","nonce":"a","capsuleId":"b","targetLat":"1.5","targetLon":" 2 ","radiusMeters":3,"exp":"4"})"),
             "ok"},
            {json(R"({"t":"geo_challenge","nonce":"a","capsuleId":"b","targetLat":1,"targetLon":2,"radiusMeters":3,"exp":4.9})"),
             "ok"},
            // Numbers that are not finite are refused when read.
            {json(R"({"t":"geo_challenge","nonce":"a","capsuleId":"b","targetLat":"NaN","targetLon":2,"radiusMeters":3,"exp":4})"),
             "geo_phone_error_invalid_challenge"},
            {json(R"({"t":"geo_challenge","nonce":"a","capsuleId":"b","targetLat":1,"targetLon":2,"radiusMeters":1e999,"exp":4})"),
             "geo_phone_error_invalid_challenge"},
            {json(R"({"t":"geo_challenge","nonce":"a","capsuleId":"b","targetLat":1,"targetLon":"inf","radiusMeters":3,"exp":4})"),
             "geo_phone_error_invalid_challenge"},
            {json(R"({"t":"geo_challenge","nonce":"a","capsuleId":"b","targetLat":1,"targetLon":2,"radiusMeters":3})"),
             "geo_phone_error_invalid_challenge"},
        };
        for (const auto& [text, key] : cases)
            QVERIFY2(errorKey([&] { GeoRelayService::parseChallenge(text); }) == key, qPrintable(text));
        // Row 7 shows that quoted numbers, even with blanks, are converted: "1.5" becomes 1.5 and
        // "4" becomes 4.
        const GeoRelayChallenge numeric = GeoRelayService::parseChallenge(cases.at(7).first);
        QCOMPARE(numeric.targetLatitude, 1.5);
        QCOMPARE(numeric.expiresMs, 4);
        // Row 8's exp of 4.9 is read as 4, so the fraction is dropped.
        QCOMPARE(GeoRelayService::parseChallenge(cases.at(8).first).expiresMs, 4);
        // With an empty token, the parsed challenge has no callbackToken at all.
        QVERIFY(!GeoRelayService::parseChallenge(good).callbackToken);

        // Only true counts as mocked; NaN accuracy is refused.
        const QString nanProof = wrap(GeoRelayService::kProofPrefix,
                                      R"({"t":"geo_proof","nonce":"a","capsuleId":"b","lat":1,"lon":2,"accuracy":"nan","issued":1})");
        // An accuracy given as the text "nan" is refused with the same key as a bad challenge.
        QCOMPARE(errorKey([&] { GeoRelayService::parseProof(nanProof); }), QStringLiteral("geo_phone_error_invalid_challenge"));
        const QString textTrue = wrap(GeoRelayService::kProofPrefix,
                                      R"({"t":"geo_proof","nonce":"a","capsuleId":"b","lat":1,"lon":2,"accuracy":3,"isMocked":"true","issued":1})");
        // The string "true" is not the boolean true, so isMocked stays false.
        QVERIFY(!GeoRelayService::parseProof(textTrue).isMocked);
    }

    void callbackUrlsAreNormalisedAndCapped()
    {
        // The ftp URL and the blank entry are dropped, the ../ path resolves to /quillora, and the
        // two resulting copies collapse into one.
        QCOMPARE(GeoRelayService::normalizeCallbackUrls({QStringLiteral("ftp://10.0.0.1/x"), QStringLiteral("  "),
                                                         QStringLiteral("http://10.0.0.1:80/a/../quillora"),
                                                         QStringLiteral(" http://10.0.0.1:80/quillora ")}),
                 QStringList{QStringLiteral("http://10.0.0.1:80/quillora")});
        QStringList many;
        for (int i = 0; i < 12; ++i)
            many << QStringLiteral("http://10.0.0.%1/p").arg(i + 1);
        // Twelve valid URLs are cut down to kMaxCallbackUrls.
        QCOMPARE(GeoRelayService::normalizeCallbackUrls(many).size(), GeoRelayService::kMaxCallbackUrls);
    }

    void proofsAreMadeOnlyBeforeExpiry()
    {
        const QString c = challenge();
        // Exactly kLifetimeMs after creation a proof can still be made; one millisecond later it
        // gives geo_phone_error_expired.
        _clock.advanceMillis(GeoRelayService::kLifetimeMs);
        _position.enqueue(makeFix(kLat, kLon, _clock.nowUtc(), 10));
        QCOMPARE(errorKey([&] { service().generateProofFromChallenge(c, _position); }), QStringLiteral("ok"));
        _clock.advanceMillis(1);
        QCOMPARE(errorKey([&] { service().generateProofFromChallenge(c, _position); }),
                 QStringLiteral("geo_phone_error_expired"));
        // The clock goes back to creation time, so each remaining case fails only for its own
        // reason.
        _clock.setMicros(kT * 1000);
        // Both an accuracy of 1500 m and a NaN accuracy are refused during generation.
        const QList<std::pair<PositionFix, QString>> fixes{
            {makeFix(kLat, kLon, _clock.nowUtc(), 1500), "geo_phone_error_accuracy"},
            {makeFix(kLat, kLon, _clock.nowUtc(), std::nan("")), "geo_phone_error_accuracy"},
        };
        for (const auto& [fix, key] : fixes) {
            _position.enqueue(fix);
            QCOMPARE(errorKey([&] { service().generateProofFromChallenge(c, _position); }), key);
        }
        PositionFix mocked = makeFix(kLat, kLon, _clock.nowUtc(), 5);
        mocked.isMocked = true;
        _position.enqueue(mocked);
        QCOMPARE(errorKey([&] { service().generateProofFromChallenge(c, _position); }),
                 QStringLiteral("geo_phone_error_mocked"));
        // With the position service off, generation reports location_unavailable. It is switched
        // back on because init does not reset _position.
        _position.serviceEnabled = false;
        QCOMPARE(errorKey([&] { service().generateProofFromChallenge(c, _position); }),
                 QStringLiteral("geo_phone_error_location_unavailable"));
        _position.serviceEnabled = true;
    }

    void verificationTable()
    {
        const QString c = challenge();
        const QString nonce = GeoRelayService::parseChallenge(c).nonce;
        // 100 m radius; 0.0010 degrees of latitude is about 111 m.
        const double outside = kLat + 120.0 / 111195.0;
        struct Case {
            const char* name;
            QString proof;
            qint64 advance;
            const char* key;
        };
        // Each case sets the clock to kT plus its advance before verifying. An advance of 90001 is
        // 1 ms past the 90 s exp. A proof issued six minutes before now passes, while eight
        // minutes before or six minutes ahead is stale, and an accuracy of 1000.5 is refused.
        const QList<Case> cases{
            {"fine", proof(nonce, kLat, kLon, 10, false, kT), 0, "geo_phone_verified"},
            {"expired", proof(nonce, kLat, kLon, 10, false, kT), 90001, "geo_phone_error_expired"},
            {"other nonce", proof(QString(32, QLatin1Char('0')), kLat, kLon, 10, false, kT), 0, "geo_phone_error_nonce"},
            {"other capsule", proof(nonce, kLat, kLon, 10, false, kT, "x.qzcaps"), 0, "geo_phone_error_capsule"},
            {"mocked", proof(nonce, kLat, kLon, 10, true, kT), 0, "geo_phone_error_mocked"},
            {"inaccurate", proof(nonce, kLat, kLon, 1000.5, false, kT), 0, "geo_phone_error_accuracy"},
            {"six minutes old", proof(nonce, kLat, kLon, 10, false, kT - 360000), 0, "geo_phone_verified"},
            {"eight minutes old", proof(nonce, kLat, kLon, 10, false, kT - 480000), 0, "geo_phone_error_stale"},
            {"six minutes ahead", proof(nonce, kLat, kLon, 10, false, kT + 360000), 0, "geo_phone_error_stale"},
            {"twenty metres out", proof(nonce, outside, kLon, 10, false, kT), 0, "geo_phone_error_distance"},
        };
        for (const Case& k : cases) {
            _clock.setMicros((kT + k.advance) * 1000);
            const GeoRelayVerificationResult r = service().verifyProof(c, k.proof);
            QVERIFY2(r.key == QLatin1String(k.key), k.name);
            // ok is true exactly when the key is geo_phone_verified.
            QCOMPARE(r.ok, QByteArray(k.key) == "geo_phone_verified");
        }
        _clock.setMicros(kT * 1000);
        // The last case is verified again at creation time to read its distance, about 120 m, and
        // the parsed proof carried in the result.
        const GeoRelayVerificationResult far = service().verifyProof(c, cases.last().proof);
        QVERIFY(far.distanceMeters && std::abs(*far.distanceMeters - 120.0) < 1.0);
        QVERIFY(far.proof);
        // Text after the prefix that is not base64 makes verifyProof throw instead of returning a
        // result.
        QCOMPARE(errorKey([&] { service().verifyProof(c, QStringLiteral("QUILLORA_GEO_PROOF:%%%")); }),
                 QStringLiteral("geo_phone_error_invalid_challenge"));
    }

    void endpointAnswersOverLoopback()
    {
        // The endpoint draws its token from the seeded random source.
        GeoRelayEndpoint endpoint(_random);
        QVERIFY(endpoint.start({QHostAddress::LocalHost}));
        QCOMPARE(endpoint.urls(), QStringList{QStringLiteral("http://127.0.0.1:%1/quillora/geo-proof")
                                                  .arg(endpoint.server().port())});
        QSignalSpy proofs(&endpoint, &GeoRelayEndpoint::proofReceived);
        const quint16 port = endpoint.server().port();
        const QByteArray token = endpoint.token().toLatin1();
        QCOMPARE(token.size(), 32);
        QByteArray answer;
        struct Case {
            const char* name;
            QByteArray raw;
            int status;
        };
        // GET and other paths give 404, a non-object or broken JSON body gives 400, a wrong token
        // or a blank proof gives 403, and a request line that is not HTTP gives 400.
        const QList<Case> cases{
            {"get", "GET /quillora/geo-proof HTTP/1.1\r\nHost: x\r\n\r\n", 404},
            {"other path", post("/other", "{}"), 404},
            {"not an object", post("/quillora/geo-proof", "[1]"), 400},
            {"not json", post("/quillora/geo-proof", "{oops"), 400},
            {"wrong token", post("/quillora/geo-proof", R"({"token":"0123","proof":"p"})"), 403},
            {"empty proof", post("/quillora/geo-proof", R"({"token":")" + token + R"(","proof":"  "})"), 403},
            {"bad request line", "HELLO\r\n\r\n", 400},
        };
        for (const Case& c : cases)
            QVERIFY2(exchange(port, c.raw, &answer) == c.status, c.name);
        // answer holds the body of the last case, showing that a refusal answers {"ok":false}.
        QCOMPARE(answer, QByteArray(R"({"ok":false})"));
        // None of the refused requests emitted proofReceived.
        QCOMPARE(proofs.size(), 0);
        // Blanks around the token are ignored, and the proof is accepted with 200.
        QCOMPARE(exchange(port, post("/quillora/geo-proof", R"({"token":" )" + token + R"( ","proof":"the proof"})"), &answer),
                 200);
        QCOMPARE(answer, QByteArray(R"({"ok":true})"));
        // The signal may already have fired during the exchange; if not, wait for it.
        QVERIFY(proofs.size() == 1 || proofs.wait(10000));
        QCOMPARE(proofs.first().first().toString(), QStringLiteral("the proof"));

        // Over the caps: a header or a body above 64 KiB.
        QCOMPARE(exchange(port, "POST /quillora/geo-proof HTTP/1.1\r\nX-Pad: " + QByteArray(70000, 'a') + "\r\n\r\n"),
                 431);
        // 65537 bytes is one more than 64 KiB (65536), so the body is refused with 413.
        QCOMPARE(exchange(port, post("/quillora/geo-proof", QByteArray(65537, ' '))), 413);
        // Every connection, refused ones included, has been closed by this point.
        QCOMPARE(endpoint.server().openConnections(), 0);

        // It listens on the address it publishes and nowhere else.
        QTcpSocket other;
        other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), port);
        QVERIFY(!other.waitForConnected(10000));
        QCOMPARE(other.error(), QAbstractSocket::ConnectionRefusedError);

        // After stop(), the port no longer accepts connections.
        endpoint.stop();
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!late.waitForConnected(10000));
    }

    void slowClientIsDropped()
    {
        LocalHttpServer::Limits limits;
        // A client gets 200 ms to deliver a complete request.
        limits.requestTimeLimitMs = 200;
        LocalHttpServer server([](const LocalHttpServer::Request&) { return LocalHttpServer::Response{}; }, limits);
        QVERIFY(server.listen({QHostAddress::LocalHost}));
        QTcpSocket slow;
        QSignalSpy gone(&slow, &QTcpSocket::disconnected);
        slow.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(slow.waitForConnected(10000));
        // The request stops partway through a header and is never finished, so only the time limit
        // can end it.
        slow.write("POST /quillora/geo-proof HTTP/1.1\r\nContent-Le");
        slow.flush();
        QVERIFY(gone.wait(20000));
        // The server hangs up without writing any reply.
        QVERIFY(slow.readAll().isEmpty());
        QCOMPARE(server.openConnections(), 0);
        // Wildcards are never bound.
        LocalHttpServer wide([](const LocalHttpServer::Request&) { return LocalHttpServer::Response{}; });
        // listen() refuses AnyIPv4, so the server binds only to addresses it is given by name.
        QVERIFY(!wide.listen({QHostAddress(QHostAddress::AnyIPv4)}));
    }

    void proofTravelsBackThroughTheCallback()
    {
        GeoRelayEndpoint endpoint(_random);
        QVERIFY(endpoint.start({QHostAddress::LocalHost}));
        QSignalSpy proofs(&endpoint, &GeoRelayEndpoint::proofReceived);
        // A dead address first: the next one is tried.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString dead = QStringLiteral("http://127.0.0.1:%1/quillora/geo-proof").arg(closed.serverPort());
        closed.close();
        // The dead URL is listed before the endpoint's own URLs, and the endpoint's token goes
        // into the challenge.
        const QString c = challenge(endpoint.token(), QStringList{dead} + endpoint.urls());
        _position.enqueue(makeFix(kLat, kLon, _clock.nowUtc(), 8));
        // The blocking client runs on a worker so the server can answer here.
        QFuture<QString> made = QtConcurrent::run([&] {
            QtHttpClient client;
            // Given a client, the service posts the proof to the callback URLs in order and also
            // returns it.
            return service().generateProofFromChallenge(c, _position, &client);
        });
        // Waiting here runs this thread's event loop, so the endpoint can accept the post.
        QVERIFY(proofs.wait(30000));
        made.waitForFinished();
        // The proof that was received equals the one returned, and it verifies.
        QCOMPARE(proofs.first().first().toString(), made.result());
        QVERIFY(service().verifyProof(c, made.result()).ok);
    }

    void qrCodeReadsBackAsTheChallenge()
    {
        const QString c = challenge(QStringLiteral("abc"), {QStringLiteral("http://192.168.1.20:45000/quillora/geo-proof")});
        const QImage image = makeQrImage(c, 4);
        QVERIFY(!image.isNull());
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("qr.png"));
        QVERIFY(image.save(png));
        QProcess zbar;
        // Decodes the saved PNG with the external zbarimg program, so the test needs it on the
        // PATH; --raw prints only the payload.
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
        QVERIFY(zbar.waitForFinished(60000));
        // After trimming the trailing newline, the decoded text must equal the challenge exactly.
        QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), c);
    }
};

QTEST_GUILESS_MAIN(TstGeoRelay)
#include "tst_geo_relay.moc"
