/*
 * Runs a MediaServer over bytes held in memory and talks to it with raw HTTP/1.1 requests over
 * loopback sockets on the test's own thread. get builds the request text, and fetch sends it and
 * collects status, headers and body until the server closes the connection. Each test creates its
 * own server from a SeededRandom and reads its port and URL after start. The tests cover content
 * types, byte ranges, refusal of other paths and methods, the head cap, what stop retires, the
 * listening address, and memory while streaming a large body.
 */
#include "features/viewer/MediaServer.h"
#include "support/Fakes.h"

#include <QFile>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using namespace quillora;
using test::SeededRandom;

namespace {

// status stays 0 and complete false when connecting fails or no head ending arrives.
struct Answer {
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // lower-cased names
    QByteArray body;
    qint64 bodyBytes = 0;
    bool complete = false;
};

// Sends one raw request to 127.0.0.1 and collects the answer. The server
// runs on this thread, so the wait turns the event loop. With `keepBody`
// false only the body's length is counted, so a large answer is never held.
Answer fetch(quint16 port, const QByteArray& request, bool keepBody = true)
{
    Answer a;
    QTcpSocket socket;
    QByteArray head;
    bool inBody = false;
    // Bytes go to `head` until "\r\n\r\n" appears. Whatever follows it in that chunk is the start
    // of the body. With a chunk ending in "\r\n\r\nabc", the head is cut before the separator and
    // 3 body bytes are counted.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        while (socket.bytesAvailable() > 0) {
            QByteArray chunk = socket.read(1 << 20);
            if (!inBody) {
                head += chunk;
                const qsizetype end = head.indexOf("\r\n\r\n");
                // The head is not finished yet; this reads the next chunk.
                if (end < 0)
                    continue;
                chunk = head.mid(end + 4);
                head.truncate(end);
                inBody = true;
            }
            a.bodyBytes += chunk.size();
            if (keepBody)
                a.body += chunk;
        }
    });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return a;
    socket.write(request);
    // The answer ends when the server closes the connection; Content-Length is not used for this.
    while (closed.isEmpty() && socket.state() != QAbstractSocket::UnconnectedState)
        closed.wait(30000);
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return a;
    // The status line "HTTP/1.1 206 Partial Content" splits on spaces, and its second field gives
    // 206.
    a.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting on '\n' leaves a '\r' at each line end, which trimmed removes.
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            a.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    a.complete = inBody;
    return a;
}

QByteArray get(const QUrl& url, const QByteArray& method = "GET", const QByteArray& extraHeaders = {})
{
    // Only the URL's path is sent. Each extra header must end in CRLF, and the final CRLF ends the
    // head.
    return method + ' ' + url.path().toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// Reads one kB field from /proc/self/status: "VmRSS:   12345 kB" gives 12345. Returns -1 when the
// file cannot be opened or the field is missing.
qint64 procStatusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Byte i is i mod 251, so a slice taken from the wrong offset differs from the expected one unless
// it is off by a multiple of 251.
QByteArray counting(qint64 n)
{
    QByteArray data(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        data[i] = char(i % 251);
    return data;
}

} // namespace

class TestMediaServer : public QObject {
    Q_OBJECT
private slots:
    void mediaTypes_data();
    void mediaTypes();
    void ranges_data();
    void ranges();
    void refusesOtherTokensAndMethods();
    void capsTheRequestHead();
    void stopForgetsTokenAndPort();
    void answersOnlyOnLoopbackV4();
    void largeBodyStreamsInBoundedMemory();
};

void TestMediaServer::mediaTypes_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("mp4") << ".mp4" << QByteArray("video/mp4");
    // The extension match ignores case.
    QTest::newRow("upper case") << ".MOV" << QByteArray("video/quicktime");
    QTest::newRow("opus") << ".opus" << QByteArray("audio/ogg");
    QTest::newRow("wav") << ".wav" << QByteArray("audio/wav");
    QTest::newRow("ec3") << ".ec3" << QByteArray("audio/eac3");
    QTest::newRow("video without a type") << ".flv" << QByteArray("application/octet-stream");
    QTest::newRow("empty") << "" << QByteArray("application/octet-stream");
}

void TestMediaServer::mediaTypes()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, type);
    QCOMPARE(mediaTypeForExtension(extension), type);
}

void TestMediaServer::ranges_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("range"); // empty: no Range header
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("length");

    QTest::newRow("whole") << QByteArray("GET") << QByteArray() << 200 << QByteArray() << 0LL << 1000LL;
    QTest::newRow("not bytes") << QByteArray("GET") << QByteArray("items=0-1") << 200 << QByteArray() << 0LL << 1000LL;
    QTest::newRow("last 500") << QByteArray("GET") << QByteArray("bytes=-500") << 206
                              << QByteArray("bytes 500-999/1000") << 500LL << 500LL;
    QTest::newRow("last more than all") << QByteArray("GET") << QByteArray("bytes=-5000") << 206
                                        << QByteArray("bytes 0-999/1000") << 0LL << 1000LL;
    QTest::newRow("end capped") << QByteArray("GET") << QByteArray("bytes=900-2000") << 206
                                << QByteArray("bytes 900-999/1000") << 900LL << 100LL;
    QTest::newRow("open end") << QByteArray("GET") << QByteArray("bytes=10-") << 206
                              << QByteArray("bytes 10-999/1000") << 10LL << 990LL;
    QTest::newRow("one byte") << QByteArray("GET") << QByteArray("bytes=0-0") << 206 << QByteArray("bytes 0-0/1000")
                              << 0LL << 1LL;
    QTest::newRow("start at total") << QByteArray("GET") << QByteArray("bytes=1000-") << 416
                                    << QByteArray("bytes */1000") << 0LL << 0LL;
    QTest::newRow("no numbers") << QByteArray("GET") << QByteArray("bytes=-") << 416 << QByteArray("bytes */1000")
                                << 0LL << 0LL;
    QTest::newRow("last zero") << QByteArray("GET") << QByteArray("bytes=-0") << 416 << QByteArray("bytes */1000")
                               << 0LL << 0LL;
    QTest::newRow("end before start") << QByteArray("GET") << QByteArray("bytes=5-4") << 416
                                      << QByteArray("bytes */1000") << 0LL << 0LL;
    QTest::newRow("several ranges") << QByteArray("GET") << QByteArray("bytes=0-1,5-6") << 416
                                    << QByteArray("bytes */1000") << 0LL << 0LL;
    QTest::newRow("huge number") << QByteArray("GET") << QByteArray("bytes=99999999999999999999-") << 416
                                 << QByteArray("bytes */1000") << 0LL << 0LL;
    // HEAD gets the same status and headers as GET, including the length, but no body.
    QTest::newRow("head whole") << QByteArray("HEAD") << QByteArray() << 200 << QByteArray() << 0LL << 1000LL;
    QTest::newRow("head range") << QByteArray("HEAD") << QByteArray("bytes=-500") << 206
                                << QByteArray("bytes 500-999/1000") << 500LL << 500LL;
}

void TestMediaServer::ranges()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(qint64, from);
    QFETCH(qint64, length);

    SeededRandom random;
    const QByteArray data = counting(1000);
    MediaServer server(data, QStringLiteral(".mp4"), random);
    QVERIFY(server.start());
    const Answer a = fetch(server.port(), get(server.url(), method, range.isEmpty() ? QByteArray()
                                                                                    : "Range: " + range + "\r\n"));
    QCOMPARE(a.status, status);
    QCOMPARE(a.headers.value("content-range"), contentRange);
    // Every answer, 416 included, advertises byte ranges and forbids caching.
    QCOMPARE(a.headers.value("accept-ranges"), QByteArray("bytes"));
    QCOMPARE(a.headers.value("cache-control"), QByteArray("no-store, no-cache"));
    QCOMPARE(a.headers.value("pragma"), QByteArray("no-cache"));
    QCOMPARE(a.headers.value("expires"), QByteArray("0"));
    QCOMPARE(a.headers.value("content-type"), QByteArray("video/mp4"));
    QCOMPARE(a.headers.value("content-length").toLongLong(), length);
    if (method == "HEAD")
        QCOMPARE(a.bodyBytes, 0);
    else
        QCOMPARE(a.body, data.mid(from, length));
}

void TestMediaServer::refusesOtherTokensAndMethods()
{
    SeededRandom random;
    MediaServer server(counting(100), QStringLiteral(".wav"), random);
    QVERIFY(server.start());
    const QUrl url = server.url();
    QVERIFY(url.path().startsWith(QLatin1String("/media/")));
    QVERIFY(url.path().endsWith(QLatin1String(".wav")));
    // 18 bytes, base64url without padding.
    QCOMPARE(url.path().mid(7).chopped(4).size(), 24);
    QVERIFY(!url.path().contains(QLatin1Char('=')));

    QUrl other = url;
    QString path = url.path();
    // Changes the first token character, so the token differs in exactly one place.
    path[7] = path.at(7) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    other.setPath(path);
    QUrl shortened = url;
    // Keeps "/media/" and only 5 token characters.
    shortened.setPath(url.path().left(12));
    const QList<QByteArray> requests{get(other), get(shortened), get(QUrl(QStringLiteral("/media/"))),
                                     get(url, "POST"), get(url, "DELETE"), get(url, "OPTIONS")};
    for (const QByteArray& request : requests) {
        const Answer a = fetch(server.port(), request);
        // A wrong or short token, the bare prefix, and POST, DELETE and OPTIONS on the right path
        // each get 403 with no body.
        QCOMPARE(a.status, 403);
        QCOMPARE(a.bodyBytes, 0);
    }
    // The right URL still answers after all the refusals.
    QCOMPARE(fetch(server.port(), get(url)).status, 200);
}

void TestMediaServer::capsTheRequestHead()
{
    SeededRandom random;
    MediaServer server(counting(100), QStringLiteral(".mp3"), random);
    QVERIFY(server.start());
    // One header line of about 20000 bytes makes the request head too large.
    const QByteArray padding = "X-Pad: " + QByteArray(20000, 'a') + "\r\n";
    const Answer a = fetch(server.port(), get(server.url(), "GET", padding));
    QCOMPARE(a.status, 431);
    // Only the length of the small JSON error body is compared.
    QCOMPARE(a.bodyBytes, QByteArray(R"({"ok":false})").size());
}

void TestMediaServer::stopForgetsTokenAndPort()
{
    SeededRandom random;
    MediaServer server(counting(100), QStringLiteral(".mp3"), random);
    QVERIFY(server.start());
    const quint16 port = server.port();
    const QUrl first = server.url();
    server.stop();
    QVERIFY(!server.isListening());
    QVERIFY(server.url().isEmpty());
    QCOMPARE(server.port(), 0);
    // The old token answers nothing; the port is closed.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!socket.waitForConnected(5000));
    // A restart issues a new token, so the URL changes.
    QVERIFY(server.start());
    QVERIFY(server.url() != first);
    LocalHttpServer::Request old;
    old.method = "GET";
    old.path = first.path().toLatin1();
    // Asks the server directly with the old path, with no socket, and expects 403.
    QCOMPARE(server.answer(old).status, 403);
}

void TestMediaServer::answersOnlyOnLoopbackV4()
{
    SeededRandom random;
    MediaServer server(counting(100), QStringLiteral(".mp3"), random);
    QVERIFY(server.start());
    QCOMPARE(server.url().host(), QStringLiteral("127.0.0.1"));
    QList<QHostAddress> others{QHostAddress(QHostAddress::LocalHostIPv6)};
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address != QHostAddress(QHostAddress::LocalHost))
            others << address;
    for (const QHostAddress& address : others) {
        QTcpSocket socket;
        socket.connectToHost(address, server.port());
        QVERIFY2(!socket.waitForConnected(3000), qPrintable(address.toString()));
    }
}

void TestMediaServer::largeBodyStreamsInBoundedMemory()
{
    // A 200 MiB body of one repeated byte.
    const qint64 size = 200LL * 1024 * 1024;
    SeededRandom random;
    QByteArray data(size, Qt::Uninitialized);
    data.fill('\x5a');
    MediaServer server(data, QStringLiteral(".mp4"), random);
    QVERIFY(server.start());
    // Start the peak over from here.
    if (QFile reset(QStringLiteral("/proc/self/clear_refs")); reset.open(QIODevice::WriteOnly))
        reset.write("5");
    [[maybe_unused]] const qint64 before = procStatusKb("VmRSS:");
    // keepBody is false so the test itself does not hold 200 MiB.
    const Answer a = fetch(server.port(), get(server.url()), false);
    [[maybe_unused]] const qint64 peak = procStatusKb("VmHWM:");
    QCOMPARE(a.status, 200);
    QCOMPARE(a.bodyBytes, size);
#ifndef __SANITIZE_ADDRESS__
    // The sanitizer's allocator holds freed blocks back, so only the normal
    // build measures.
    QVERIFY(before > 0 && peak > 0);
    // Both values are in KiB, so resident memory must grow by less than 20 MiB while the 200 MiB
    // body is sent.
    QVERIFY2(peak - before < 20 * 1024, qPrintable(QStringLiteral("grew %1 KiB").arg(peak - before)));
#endif
}

QTEST_GUILESS_MAIN(TestMediaServer)
#include "tst_media_server.moc"
