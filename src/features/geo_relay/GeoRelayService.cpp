/*
 * Creates and checks location challenges and proofs passed around as text: a prefix followed by
 * the URL-safe base64 of a compact JSON object. A challenge names a target point, radius, nonce,
 * expiry and optional callback addresses and token. The device side parses it, takes a position
 * fix and returns a proof, POSTing it to the callback addresses when it has an HTTP client and a
 * token. verifyProof checks a proof against its challenge and the clock. GeoRelayEndpoint is the
 * receiving side of that POST: a local HTTP server that checks its own random token and emits
 * proofReceived after replying.
 */
#include "features/geo_relay/GeoRelayService.h"

#include "core/codec/CompactJson.h"
#include "core/codec/DoubleText.h"
#include "core/crypto/Primitives.h"
#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "core/trust/GeoDistance.h"

#include <QNetworkInterface>
#include <QPointer>
#include <QUrl>

#include <cmath>

namespace quillora {
namespace {

const QString kInvalid = QStringLiteral("geo_phone_error_invalid_challenge");

// Every malformed-input path throws this one key, so callers cannot tell which field failed.
[[noreturn]] void invalid()
{
    throw GeoRelayError(kInvalid);
}

QString encodeText(const char* prefix, const codec::Json& object)
{
    const QByteArray json = codec::dumpCompactBytes(object);
    // Base64 output is pure ASCII, so fromLatin1 keeps it unchanged.
    return QString::fromLatin1(prefix) + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding));
}

codec::Json decodeText(const QString& text, const char* prefix)
{
    QString body = text.trimmed();
    // The prefix is optional; a bare body decodes the same way.
    if (body.startsWith(QLatin1String(prefix)))
        body = body.mid(int(qstrlen(prefix)));
    const QByteArray ascii = body.toLatin1();
    // The Latin-1 round trip refuses any character above U+00FF, which toLatin1 would otherwise
    // replace.
    if (body.isEmpty() || QString::fromLatin1(ascii) != body)
        invalid();
    // Aborts on any character outside the URL-safe alphabet instead of skipping it.
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::Base64UrlEncoding
                                                                   | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        invalid();
    try {
        // Any parse failure from the JSON library becomes the invalid-challenge error.
        return codec::parseJsonObject(std::string_view(decoded.decoded.constData(), size_t(decoded.decoded.size())));
    } catch (...) {
        invalid();
    }
}

QString requiredText(const codec::Json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        invalid();
    // Values are trimmed, so a whitespace-only string counts as missing.
    const QString value = QString::fromStdString(it->get<std::string>()).trimmed();
    if (value.isEmpty())
        invalid();
    return value;
}

// A number or numeric text; never NaN or an infinity.
double finiteNumber(const codec::Json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end())
        invalid();
    std::optional<double> value;
    // Both 12.5 and "12.5" give 12.5; booleans, arrays, objects and null leave value empty and
    // fail.
    if (it->is_number())
        value = it->get<double>();
    else if (it->is_string())
        value = codec::parseDouble(QString::fromStdString(it->get<std::string>()).trimmed());
    if (!value || !std::isfinite(*value))
        invalid();
    return *value;
}

// An integer, a number (truncated) or an integer text.
qint64 millis(const codec::Json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end())
        invalid();
    // Integers pass unchanged. Floats are truncated toward zero after a magnitude check, so 1700.9
    // gives 1700 and -2.5 gives -2, while non-finite values or magnitudes above 9e15 fail. Strings
    // must hold an integer: " 42 " gives 42, but "4.2" fails.
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        if (!std::isfinite(v) || std::fabs(v) > 9.0e15)
            invalid();
        return qint64(std::trunc(v));
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return v;
    }
    invalid();
}

} // namespace

GeoRelayService::GeoRelayService(Random& random, const Clock& clock) : _random(random), _clock(clock) {}

QString GeoRelayService::randomHex(Random& random)
{
    // 16 random bytes become 32 lower-case hex characters; used for nonces and the endpoint token.
    return QString::fromLatin1(random.bytes(16).toHex());
}

QStringList GeoRelayService::normalizeCallbackUrls(const QStringList& urls)
{
    QStringList out;
    for (const QString& raw : urls) {
        const QString trimmed = raw.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QUrl url(trimmed, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()
            || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            continue;
        const QString normal = url.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded);
        if (!out.contains(normal))
            out << normal;
        if (out.size() == kMaxCallbackUrls)
            break;
    }
    return out;
}

QString GeoRelayService::createChallenge(const QString& callbackToken, const QStringList& callbackUrls,
                                         const QString& capsuleId, double radiusMeters, double targetLatitude,
                                         double targetLongitude) const
{
    // Non-finite geometry is refused here because parseChallenge reads these fields with
    // finiteNumber and would refuse them later.
    if (!std::isfinite(radiusMeters) || !std::isfinite(targetLatitude) || !std::isfinite(targetLongitude))
        invalid();
    codec::Json o;
    o["v"] = 1;
    o["t"] = "geo_challenge";
    o["nonce"] = randomHex(_random).toStdString();
    o["capsuleId"] = capsuleId.toStdString();
    o["targetLat"] = targetLatitude;
    o["targetLon"] = targetLongitude;
    o["radiusMeters"] = radiusMeters;
    // Absolute expiry in the clock's milliseconds, which both expiry checks compare against.
    o["exp"] = _clock.nowMillis() + kLifetimeMs;
    const QStringList urls = normalizeCallbackUrls(callbackUrls);
    if (!urls.isEmpty()) {
        codec::Json list = codec::Json::array();
        for (const QString& u : urls)
            list.push_back(u.toStdString());
        o["callbackUrls"] = list;
        // The first address is also written alone under callbackUrl; parseChallenge merges both
        // fields back into one list.
        o["callbackUrl"] = urls.first().toStdString();
    }
    if (!callbackToken.trimmed().isEmpty())
        o["callbackToken"] = callbackToken.trimmed().toStdString();
    return encodeText(kChallengePrefix, o);
}

GeoRelayChallenge GeoRelayService::parseChallenge(const QString& text)
{
    const codec::Json o = decodeText(text, kChallengePrefix);
    // The type tag keeps a proof from parsing as a challenge, because the prefix is optional in
    // decodeText.
    if (requiredText(o, "t") != QLatin1String("geo_challenge"))
        invalid();
    GeoRelayChallenge c;
    c.nonce = requiredText(o, "nonce");
    c.capsuleId = requiredText(o, "capsuleId");
    c.targetLatitude = finiteNumber(o, "targetLat");
    c.targetLongitude = finiteNumber(o, "targetLon");
    c.radiusMeters = finiteNumber(o, "radiusMeters");
    c.expiresMs = millis(o, "exp");
    QStringList urls;
    // callbackUrl is added first, so it stays first after de-duplication; the merged list is
    // normalized and capped again.
    if (const auto it = o.find("callbackUrl"); it != o.end() && it->is_string())
        urls << QString::fromStdString(it->get<std::string>());
    if (const auto it = o.find("callbackUrls"); it != o.end() && it->is_array())
        for (const auto& u : *it)
            if (u.is_string())
                urls << QString::fromStdString(u.get<std::string>());
    c.callbackUrls = normalizeCallbackUrls(urls);
    if (!c.callbackUrls.isEmpty())
        c.callbackUrl = c.callbackUrls.first();
    if (const auto it = o.find("callbackToken"); it != o.end() && it->is_string()) {
        const QString token = QString::fromStdString(it->get<std::string>()).trimmed();
        if (!token.isEmpty())
            c.callbackToken = token;
    }
    return c;
}

GeoRelayProof GeoRelayService::parseProof(const QString& text)
{
    const codec::Json o = decodeText(text, kProofPrefix);
    if (requiredText(o, "t") != QLatin1String("geo_proof"))
        invalid();
    GeoRelayProof p;
    p.nonce = requiredText(o, "nonce");
    p.capsuleId = requiredText(o, "capsuleId");
    p.latitude = finiteNumber(o, "lat");
    p.longitude = finiteNumber(o, "lon");
    p.accuracy = finiteNumber(o, "accuracy");
    p.issuedMs = millis(o, "issued");
    const auto mocked = o.find("isMocked");
    p.isMocked = mocked != o.end() && mocked->is_boolean() && mocked->get<bool>();
    return p;
}

QString GeoRelayService::generateProofFromChallenge(const QString& challengeText, PositionSource& position,
                                                    HttpClient* callbackClient, CallbackTimeouts timeouts) const
{
    const GeoRelayChallenge c = parseChallenge(challengeText);
    // Expiry is checked before asking for a position and again after the fix, since getting a fix
    // takes time.
    if (_clock.nowMillis() > c.expiresMs)
        throw GeoRelayError(QStringLiteral("geo_phone_error_expired"));
    if (!position.isLocationServiceEnabled())
        throw GeoRelayError(QStringLiteral("geo_phone_error_location_unavailable"));
    const PositionFix fix = position.getCurrentPosition(PositionAccuracy::high, 15000);
    // An unknown accuracy proves nothing.
    if (!std::isfinite(fix.accuracy) || fix.accuracy > kMaxAccuracyMeters)
        throw GeoRelayError(QStringLiteral("geo_phone_error_accuracy"));
    if (fix.isMocked)
        throw GeoRelayError(QStringLiteral("geo_phone_error_mocked"));
    if (!std::isfinite(fix.latitude) || !std::isfinite(fix.longitude))
        throw GeoRelayError(QStringLiteral("geo_phone_error_location_unavailable"));
    // This one reading serves both the final expiry check and the proof's issued time.
    const qint64 now = _clock.nowMillis();
    if (now > c.expiresMs)
        throw GeoRelayError(QStringLiteral("geo_phone_error_expired"));

    codec::Json o;
    o["v"] = 1;
    o["t"] = "geo_proof";
    o["nonce"] = c.nonce.toStdString();
    o["capsuleId"] = c.capsuleId.toStdString();
    o["lat"] = fix.latitude;
    o["lon"] = fix.longitude;
    o["accuracy"] = fix.accuracy;
    // Always false here, because a mocked fix was refused above; verifyProof still checks the
    // field.
    o["isMocked"] = fix.isMocked;
    o["issued"] = now;
    o["platform"] = "linux";
    const QString proof = encodeText(kProofPrefix, o);

    // Without a client or a token, the proof is only returned.
    if (callbackClient && c.callbackToken) {
        codec::Json body;
        body["token"] = c.callbackToken->toStdString();
        body["proof"] = proof.toStdString();
        const QByteArray payload = codec::dumpCompactBytes(body);
        // At most eight addresses; the first that takes it ends the round.
        for (const QString& url : c.callbackUrls.mid(0, kMaxCallbackUrls)) {
            try {
                HttpRequest request;
                request.method = "POST";
                request.url = QUrl(url);
                request.headers = {{"Content-Type", "application/json"}};
                request.body = payload;
                request.timeLimitMs = timeouts.perAttemptMs;
                // Each reply body is capped at 4096 bytes and only its status is read. A non-2xx
                // status or an exception moves on to the next address.
                request.maxBodyBytes = 4096;
                const HttpResponse answer = callbackClient->send(request);
                if (answer.status >= 200 && answer.status < 300)
                    break;
            } catch (...) {
                // The proof stands without its callback.
            }
        }
    }
    return proof;
}

GeoRelayVerificationResult GeoRelayService::verifyProof(const QString& challengeText, const QString& proofText) const
{
    const GeoRelayChallenge c = parseChallenge(challengeText);
    const GeoRelayProof p = parseProof(proofText);
    const qint64 now = _clock.nowMillis();
    // Early failures carry neither distance nor proof.
    const auto fail = [](const char* key) { return GeoRelayVerificationResult{false, QString::fromLatin1(key), {}, {}}; };
    if (now > c.expiresMs)
        return fail("geo_phone_error_expired");
    // constantTimeEquals compares the nonces in a time that does not depend on where they differ.
    if (!crypto::constantTimeEquals(p.nonce.toUtf8(), c.nonce.toUtf8()))
        return fail("geo_phone_error_nonce");
    if (p.capsuleId != c.capsuleId)
        return fail("geo_phone_error_capsule");
    if (p.isMocked)
        return fail("geo_phone_error_mocked");
    // Written so that NaN fails every comparison (parsing refuses it too).
    if (!(p.accuracy <= kMaxAccuracyMeters))
        return fail("geo_phone_error_accuracy");
    const qint64 age = now - p.issuedMs;
    // The issued time may be up to 300000 ms (5 minutes) ahead of this clock and up to 420000 ms
    // (7 minutes) behind it. For example, a proof issued 400000 ms ago passes, while one issued
    // 500000 ms ago fails as stale.
    if (!(age >= -300000 && age <= 420000))
        return fail("geo_phone_error_stale");
    const double distance = greatCircleDistanceMeters(p.latitude, p.longitude, c.targetLatitude, c.targetLongitude);
    // Negated so that a NaN distance or radius fails. This failure, unlike the earlier ones,
    // carries the distance and proof.
    if (!(distance <= c.radiusMeters))
        return GeoRelayVerificationResult{false, QStringLiteral("geo_phone_error_distance"), distance, p};
    return GeoRelayVerificationResult{true, QStringLiteral("geo_phone_verified"), distance, p};
}

// ---- endpoint ----

GeoRelayEndpoint::GeoRelayEndpoint(Random& random, LocalHttpServer::Limits limits, QObject* parent)
    : QObject(parent), _token(GeoRelayService::randomHex(random))
{
    // The handler captures this; the server lives in a unique_ptr member and is destroyed with the
    // endpoint.
    _server = std::make_unique<LocalHttpServer>([this](const LocalHttpServer::Request& r) { return _handle(r); },
                                                 limits);
}

GeoRelayEndpoint::~GeoRelayEndpoint() = default;

bool GeoRelayEndpoint::start(const QList<QHostAddress>& addresses)
{
    // Only as many addresses as a challenge may name get a socket.
    return _server->listen(addresses.mid(0, GeoRelayService::kMaxCallbackUrls));
}

void GeoRelayEndpoint::stop()
{
    _server->close();
}

// One URL per bound address, built from that address, the server's port and the callback path.
QStringList GeoRelayEndpoint::urls() const
{
    QStringList out;
    for (const QHostAddress& a : _server->addresses())
        out << QStringLiteral("http://%1:%2%3").arg(a.toString()).arg(_server->port())
                   .arg(QString::fromLatin1(GeoRelayService::kCallbackPath));
    return out;
}

QList<QHostAddress> GeoRelayEndpoint::interfaceAddresses()
{
    QList<QHostAddress> out;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString text = a.toString();
        if (text.startsWith(QLatin1String("169.254.")) || text.startsWith(QLatin1String("0.0.0.0")))
            continue;
        out << a;
    }
    return out;
}

// Each refusal keeps the default {"ok":false} body: 404 for a wrong method or path, 400 for a body
// that does not parse, 403 for a missing or wrong token or an empty proof. The proof is neither
// parsed nor verified here.
LocalHttpServer::Response GeoRelayEndpoint::_handle(const LocalHttpServer::Request& request)
{
    LocalHttpServer::Response r;
    r.body = R"({"ok":false})";
    if (request.method != "POST" || request.path != GeoRelayService::kCallbackPath) {
        r.status = 404;
        return r;
    }
    codec::Json body;
    try {
        body = codec::parseJsonObject(std::string_view(request.body.constData(), size_t(request.body.size())));
    } catch (...) {
        r.status = 400;
        return r;
    }
    const auto text = [&body](const char* key) {
        const auto it = body.find(key);
        return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                                   : QString();
    };
    const QString token = text("token");
    const QString proof = text("proof");
    if (token.isEmpty() || proof.isEmpty() || !crypto::constantTimeEquals(token.toUtf8(), _token.toUtf8())) {
        r.status = 403;
        return r;
    }
    r.status = 200;
    r.body = R"({"ok":true})";
    QPointer<GeoRelayEndpoint> self(this);
    // Emitted only after the reply goes out, through afterReply; the QPointer drops the emit if
    // the endpoint is gone by then.
    r.afterReply = [self, proof] {
        if (self)
            emit self->proofReceived(proof);
    };
    return r;
}

} // namespace quillora
