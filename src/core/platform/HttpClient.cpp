/*
 * Blocking HTTP over Qt Network: send builds a fresh manager and request, then waits in
 * runLocalLoop for the reply to finish, for the status to arrive in status-only mode, or for the
 * body to pass its cap. Redirects and the cache are both turned off, so each call goes to the
 * network and gets 3xx answers back unchanged. After the wait, the size cap, the time limit and a
 * missing status are checked in that order and turned into LocalizedError.
 */
#include "core/platform/HttpClient.h"

#include "core/text/LocalizedError.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace quillora {
namespace {
// How often a waiting loop looks at its stop token.
constexpr int kStopPollMs = 50;
} // namespace

// A stop already requested counts as expiry before any timer starts, so the loop never runs.
bool runLocalLoop(QEventLoop& loop, int timeLimitMs, const std::stop_token& stop)
{
    if (stop.stop_requested())
        return false;
    bool expired = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        expired = true;
        loop.quit();
    });
    QTimer poll;
    // A default stop_token can never be stopped, so the polling timer only starts when a stop
    // source exists; since it checks every 50 ms, a stop can take that long to be seen.
    if (stop.stop_possible()) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (stop.stop_requested()) {
                expired = true;
                loop.quit();
            }
        });
        poll.start(kStopPollMs);
    }
    // A negative limit is treated as zero and expires almost at once.
    limit.start(std::max(0, timeLimitMs));
    loop.exec();
    return !expired;
}

HttpResponse QtHttpClient::send(const HttpRequest& request, std::stop_token stop)
{
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);

    // Declared after the manager, so it is destroyed first: the abort reaches a reply whose
    // manager is still alive. It also halts a transfer still running when a throw leaves the
    // function.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        manager.sendCustomRequest(req, request.method, request.body),
        [](QNetworkReply* r) { r->abort(); }); // the manager owns and deletes it
    bool tooLarge = false;
    QEventLoop loop;
    bool statusKnown = false;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (request.statusOnly)
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                statusKnown = true;
                loop.quit();
            }
        });
    // Ends the wait once more than maxBodyBytes has arrived, e.g. a 2 MiB download against the
    // default 1 MiB cap.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        if (received > request.maxBodyBytes) {
            tooLarge = true;
            loop.quit();
        }
    });
    // A reply already finished skips the loop; otherwise runLocalLoop returns false on expiry or
    // stop.
    const bool finished = reply->isFinished() || runLocalLoop(loop, request.timeLimitMs, stop) || statusKnown;
    // Checked before the timeout, because the oversize quit also makes the loop report that it
    // quit by itself.
    if (tooLarge)
        throw LocalizedError::io(QStringLiteral("svc_http_failed"));
    if (!finished)
        throw LocalizedError::io(QStringLiteral("svc_http_timeout"));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw LocalizedError::io(QStringLiteral("svc_http_failed"));
    HttpResponse response;
    response.status = status.toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append({pair.first, pair.second});
    if (request.statusOnly)
        return response;
    // Reading one byte past the cap shows whether the body exceeds it without reading more; with
    // the 1 << 20 default, getting 1048577 bytes means too large.
    response.body = reply->read(request.maxBodyBytes + 1);
    if (response.body.size() > request.maxBodyBytes)
        throw LocalizedError::io(QStringLiteral("svc_http_failed"));
    return response;
}

} // namespace quillora
