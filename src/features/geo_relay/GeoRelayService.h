#pragma once

#include "core/platform/HttpClient.h"
#include "core/platform/LocalHttpServer.h"
#include "core/text/LocalizedError.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

class Clock;
class PositionSource;
class Random;

// A failure of the relay protocol; its key is the sentence to show.
class GeoRelayError : public LocalizedError {
public:
    explicit GeoRelayError(const QString& key) : LocalizedError(ErrorCategory::Refused, key) {}
};

struct GeoRelayChallenge {
    QString nonce;
    QString capsuleId;
    double targetLatitude = 0.0;
    double targetLongitude = 0.0;
    double radiusMeters = 0.0;
    qint64 expiresMs = 0;
    std::optional<QString> callbackUrl;
    QStringList callbackUrls;
    std::optional<QString> callbackToken;
};

struct GeoRelayProof {
    QString nonce;
    QString capsuleId;
    double latitude = 0.0;
    double longitude = 0.0;
    double accuracy = 0.0;
    bool isMocked = false;
    qint64 issuedMs = 0;
};

struct GeoRelayVerificationResult {
    bool ok = false;
    QString key;
    std::optional<double> distanceMeters;
    std::optional<GeoRelayProof> proof;
};

struct GeoRelayCallbackTimeouts {
    int perAttemptMs = 22000;  // connect 6 s + request 8 s + answer 8 s
};

// Lets a second device prove where it is for a capsule: the opening side
// makes a challenge, the proving side answers with a proof of its position
// bound to the challenge's nonce, and the opening side checks it. Both are
// self-contained texts (prefix + base64url of compact JSON). Holds no state
// beyond its collaborators.
class GeoRelayService {
public:
    static constexpr char kChallengePrefix[] = "QUILLORA_GEO_CHALLENGE:";
    static constexpr char kProofPrefix[] = "QUILLORA_GEO_PROOF:";
    static constexpr char kCallbackPath[] = "/quillora/geo-proof";
    static constexpr qint64 kLifetimeMs = 90000;
    static constexpr double kMaxAccuracyMeters = 1000.0;
    static constexpr int kMaxCallbackUrls = 8;

    using CallbackTimeouts = GeoRelayCallbackTimeouts;

    GeoRelayService(Random& random, const Clock& clock);

    QString createChallenge(const QString& callbackToken, const QStringList& callbackUrls, const QString& capsuleId,
                            double radiusMeters, double targetLatitude, double targetLongitude) const;
    // Throw GeoRelayError "geo_phone_error_invalid_challenge".
    static GeoRelayChallenge parseChallenge(const QString& text);
    static GeoRelayProof parseProof(const QString& text);
    // Blocking: takes a position and posts the proof to the challenge's
    // callback when it has one (failures there are ignored). Run on a worker.
    QString generateProofFromChallenge(const QString& challengeText, PositionSource& position,
                                       HttpClient* callbackClient = nullptr,
                                       CallbackTimeouts timeouts = CallbackTimeouts()) const;
    // A malformed text throws GeoRelayError; a failed check is a result.
    GeoRelayVerificationResult verifyProof(const QString& challengeText, const QString& proofText) const;

    // http(s) only, trimmed, normalised, first of equal ones kept, at most 8.
    static QStringList normalizeCallbackUrls(const QStringList& urls);
    // 16 random bytes as 32 lower-case hex digits.
    static QString randomHex(Random& random);

private:
    Random& _random;
    const Clock& _clock;
};

// The opening side's callback endpoint: listens on the computer's own
// non-link-local IPv4 addresses only, one socket each, and publishes one URL
// per address it could bind. A request whose token matches hands its proof
// to `onProof` after the answer has gone out.
class GeoRelayEndpoint : public QObject {
    Q_OBJECT
public:
    explicit GeoRelayEndpoint(Random& random, LocalHttpServer::Limits limits = {}, QObject* parent = nullptr);
    ~GeoRelayEndpoint() override;

    // False when no address could be bound (then there is no endpoint).
    bool start(const QList<QHostAddress>& addresses);
    void stop();
    QStringList urls() const;
    QString token() const { return _token; }
    LocalHttpServer& server() { return *_server; }

    // The IPv4 addresses of the network interfaces, without 169.254.* and 0.0.0.0.
    static QList<QHostAddress> interfaceAddresses();

signals:
    void proofReceived(const QString& proof);

private:
    LocalHttpServer::Response _handle(const LocalHttpServer::Request& request);

    QString _token;
    std::unique_ptr<LocalHttpServer> _server;
};

} // namespace quillora
