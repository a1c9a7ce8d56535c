/*
 * Serves one in-memory media buffer to a player over HTTP on the loopback address, under a random
 * path prefix. start() makes a new token and a LocalHttpServer whose handler is answer(), and
 * stop() tears both down and empties the token. answer() rejects wrong paths and methods, then
 * uses parseMediaRange to send the whole buffer, one byte range, or a 416. mediaTypeForExtension
 * chooses the Content-Type from the extension that url() also appends to the path.
 */
#include "features/viewer/MediaServer.h"

#include "core/crypto/Primitives.h"
#include "core/platform/Random.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace quillora {

QByteArray mediaTypeForExtension(const QString& extension)
{
    // The table is built once, on the first call. Its keys include the leading dot.
    static const QHash<QString, QByteArray> types = [] {
        QHash<QString, QByteArray> t;
        const auto add = [&t](std::initializer_list<const char*> extensions, const char* type) {
            for (const char* e : extensions)
                t.insert(QString::fromLatin1(e), QByteArray(type));
        };
        add({".mp4", ".m4v"}, "video/mp4");
        add({".mov"}, "video/quicktime");
        add({".webm"}, "video/webm");
        add({".mkv"}, "video/x-matroska");
        add({".avi"}, "video/x-msvideo");
        add({".wmv"}, "video/x-ms-wmv");
        add({".mp3", ".mp2", ".mpga"}, "audio/mpeg");
        add({".wav"}, "audio/wav");
        add({".m4a", ".m4b", ".m4r"}, "audio/mp4");
        add({".aac"}, "audio/aac");
        add({".ogg", ".oga", ".opus"}, "audio/ogg");
        add({".weba"}, "audio/webm");
        add({".flac"}, "audio/flac");
        add({".wma"}, "audio/x-ms-wma");
        add({".amr", ".3ga"}, "audio/amr");
        add({".aif", ".aiff"}, "audio/aiff");
        add({".caf"}, "audio/x-caf");
        add({".mka"}, "audio/x-matroska");
        add({".ac3"}, "audio/ac3");
        add({".ec3"}, "audio/eac3");
        add({".mid", ".midi"}, "audio/midi");
        add({".alac"}, "audio/alac");
        return t;
    }();
    // The lookup is case-insensitive through toLower. Unknown extensions get
    // application/octet-stream.
    return types.value(extension.toLower(), QByteArrayLiteral("application/octet-stream"));
}

MediaRange parseMediaRange(const QByteArray& header, qint64 total)
{
    using K = MediaRange::Kind;
    // A missing header, or a unit other than "bytes", means the whole buffer. With total 0 the end
    // is -1.
    if (header.isEmpty() || !header.startsWith("bytes="))
        return {K::Whole, 0, total - 1};
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(header));
    const MediaRange unsatisfiable{K::Unsatisfiable, 0, -1};
    // Several ranges separated by commas, or a bare "bytes=-", fail to match and become
    // unsatisfiable.
    if (!m.hasMatch() || (m.capturedLength(1) == 0 && m.capturedLength(2) == 0))
        return unsatisfiable;
    // Numbers too long for 64 bits can only be out of range.
    bool ok1 = true, ok2 = true;
    // An empty side becomes -1. A side that is too large to parse makes toLongLong fail, which
    // returns 0 and clears the matching ok flag.
    const qint64 first = m.capturedLength(1) ? m.captured(1).toLongLong(&ok1) : -1;
    const qint64 second = m.capturedLength(2) ? m.captured(2).toLongLong(&ok2) : -1;
    qint64 start = 0;
    qint64 end = 0;
    // A suffix range gives the last `second` bytes. With total 1000, "bytes=-200" gives 800–999,
    // and "bytes=-5000" is clamped to start at 0.
    if (first < 0) {
        if (!ok2 || second == 0)
            return unsatisfiable;
        start = std::max<qint64>(total - second, 0);
        end = total - 1;
    } else {
        if (!ok1)
            return unsatisfiable;
        start = first;
        // An open end, or an end too large to parse, runs to the last byte. With total 1000,
        // "bytes=500-" gives 500–999.
        end = second < 0 || !ok2 ? total - 1 : second;
    }
    // A start at or past the end is rejected. With total 1000, "bytes=1000-" gives 416, and any
    // range on an empty buffer does too.
    if (start < 0 || end < start || start >= total)
        return unsatisfiable;
    // An end past the buffer is cut back, e.g. "bytes=900-2000" with total 1000 gives 900–999.
    return {K::Slice, start, std::min(end, total - 1)};
}

MediaServer::MediaServer(QByteArray data, QString extension, Random& random, QObject* parent)
    : QObject(parent)
    , _data(std::move(data))
    , _extension(extension.toLower())
    , _mediaType(mediaTypeForExtension(_extension))
    , _random(random)
{
}

MediaServer::~MediaServer()
{
    // The listener is closed and the token emptied before the buffer is released.
    stop();
}

bool MediaServer::start()
{
    // Calling start() again throws away the old server and token, so an old URL stops working.
    stop();
    // 18 random bytes encode to 24 URL-safe Base64 characters, which can be used in the path as
    // they are.
    QByteArray token = _random.bytes(18).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    _prefix = "/media/" + token;
    LocalHttpServer::Limits limits;
    // A player's request is a few short lines.
    limits.maxHeaderBytes = 8192;
    // No body is accepted, because only GET and HEAD are answered.
    limits.maxBodyBytes = 0;
    limits.maxConnections = 16;
    _server = std::make_unique<LocalHttpServer>([this](const LocalHttpServer::Request& r) { return answer(r); },
                                                limits);
    // The server listens only on the loopback address, the same host that url() puts in the link.
    if (!_server->listen({QHostAddress(QHostAddress::LocalHost)})) {
        // On failure stop() runs, so the token is empty and answer() rejects every path.
        stop();
        return false;
    }
    return true;
}

void MediaServer::stop()
{
    if (_server) {
        _server->close();
        _server.reset();
    }
    // The token bytes in this buffer are overwritten before it is emptied.
    _prefix.fill('\0');
    _prefix.clear();
}

bool MediaServer::isListening() const
{
    return _server && _server->isListening();
}

quint16 MediaServer::port() const
{
    // Reports 0 when not listening.
    return isListening() ? _server->port() : 0;
}

QUrl MediaServer::url() const
{
    if (!isListening())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(_server->port());
    // The path is the prefix plus the extension, e.g. "/media/<token>.mp4", so the player can see
    // the file type.
    url.setPath(QString::fromLatin1(_prefix) + _extension);
    return url;
}

LocalHttpServer::Response MediaServer::answer(const LocalHttpServer::Request& request) const
{
    LocalHttpServer::Response r;
    r.contentType = _mediaType;
    // Every answer, including 403 and 416, tells the client that byte ranges are supported and
    // that nothing may be cached.
    r.headers = {{"Accept-Ranges", "bytes"},
                 {"Cache-Control", "no-store, no-cache"},
                 {"Pragma", "no-cache"},
                 {"Expires", "0"}};
    // The token part is compared in constant time; the rest of the path is
    // only the extension the player may look at.
    const bool pathOk = !_prefix.isEmpty() && request.path.size() >= _prefix.size()
        && crypto::constantTimeEquals(request.path.left(_prefix.size()), _prefix);
    const bool methodOk = request.method == "GET" || request.method == "HEAD";
    if (!pathOk || !methodOk) {
        r.status = 403;
        r.body.clear();
        return r;
    }
    // HEAD gets the same status and headers as GET but no body.
    r.omitBody = request.method == "HEAD";
    const qint64 total = _data.size();
    const MediaRange range = parseMediaRange(request.header("range"), total);
    switch (range.kind) {
    case MediaRange::Kind::Whole:
        r.status = 200;
        // The stream is the whole buffer; the offset and length choose the part that is sent.
        r.stream = _data;
        r.streamOffset = 0;
        r.streamLength = total;
        break;
    case MediaRange::Kind::Slice:
        r.status = 206;
        r.headers.append({"Content-Range", "bytes " + QByteArray::number(range.start) + '-'
                                               + QByteArray::number(range.end) + '/' + QByteArray::number(total)});
        r.stream = _data;
        r.streamOffset = range.start;
        r.streamLength = range.end - range.start + 1;
        break;
    case MediaRange::Kind::Unsatisfiable:
        r.status = 416;
        r.headers.append({"Content-Range", "bytes */" + QByteArray::number(total)});
        break;
    }
    return r;
}

} // namespace quillora
