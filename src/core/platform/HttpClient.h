#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <stop_token>
#include <utility>

class QEventLoop;

namespace quillora {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    int timeLimitMs = 30000;
    qint64 maxBodyBytes = 1 << 20;
    // Return as soon as the status line is in, without the body.
    bool statusOnly = false;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
};

// A blocking HTTP client usable from any thread. Redirects are never
// followed: a 3xx comes back as it is.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Throws LocalizedError "svc_http_timeout" (limit passed or stop
    // requested) or "svc_http_failed" (no HTTP answer, or a body over the cap).
    virtual HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) = 0;
};

// Qt Network; each call runs its own manager on the calling thread.
class QtHttpClient final : public HttpClient {
public:
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) override;
};

// Runs `loop` on the calling thread until it quits, `timeLimitMs` passes or
// a stop is requested. Returns true only when the loop quit by itself.
bool runLocalLoop(QEventLoop& loop, int timeLimitMs, const std::stop_token& stop);

} // namespace quillora
