/*
 * Exercises connectivity detection: endpoint-list parsing, the settings readers with their
 * defaults and filtering, the probe that tries HTTP URLs before falling back to DNS look-ups, the
 * Qt HTTP client's status, time-out, cancel and failure paths, and the Qt host look-up on
 * literals. Probe bundles an in-memory store, a real Qt HTTP client and a fake host look-up, and
 * writes the URL and host lists into the "settings" namespace read by ConnectivityProbe. HTTP rows
 * run against a local FakeHttpProbeServer, which counts requests and keeps their raw heads.
 */
#include "support/FakeConnectivity.h"

#include "core/platform/CredentialStore.h"
#include "core/platform/HttpClient.h"
#include "core/text/LocalizedError.h"
#include "core/trust/ConnectivityProbe.h"
#include "core/trust/TrustSettings.h"

#include <QtTest>

using namespace quillora;
using namespace quillora::test;

namespace {

const QString kSettings = QStringLiteral("settings");
// Long enough for a loopback answer on a busy machine; only silence waits it out.
constexpr ConnectivityLimits kLimits{3000, 200};
// The short limit is used only against a silent server, so the time-out row finishes in about 300
// ms. Its second value, 200, is the same as kLimits.
constexpr ConnectivityLimits kShort{300, 200};

// The members are declared in dependency order, so store, http and lookup are built before probe
// receives references to them and are destroyed after it.
struct Probe {
    InMemoryCredentialStore store;
    QtHttpClient http;
    FakeHostLookup lookup;
    ConnectivityProbe probe;

    Probe(const QStringList& urls, const QStringList& hosts, ConnectivityLimits limits = kLimits)
        : probe(store, http, lookup, limits)
    {
        // The lists are written after the probe is built, so these tests rely on the probe reading
        // them when asked, not at construction. Both lists are comma-joined.
        store.write(kSettings, QStringLiteral("connectivity_probe_urls"), urls.join(QLatin1Char(',')));
        store.write(kSettings, QStringLiteral("dns_probe_hosts"), hosts.join(QLatin1Char(',')));
    }
};

} // namespace

class TestConnectivity : public QObject {
    Q_OBJECT

private slots:
    void endpointLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("endpoints");
        // Entries are trimmed and empty ones dropped. A missing port takes the default of 123
        // passed below, so " a.example " becomes "a.example:123".
        QTest::newRow("names and ports") << QStringLiteral(" a.example , b.example:1123,,127.0.0.1:9")
                                         << QStringList{"a.example:123", "b.example:1123", "127.0.0.1:9"};
        // A bare or bracketed IPv6 address without a port is written bracketed with the default
        // port.
        QTest::newRow("IPv6 forms") << QStringLiteral("[::1]:5000,::1,[fe80::1]")
                                    << QStringList{"[::1]:5000", "[::1]:123", "[fe80::1]:123"};
        // Out-of-range ports (0, 70000), a non-numeric port, a space, a path, an unclosed bracket
        // and text after the bracket each drop the whole entry.
        QTest::newRow("malformed entries left out")
            << QStringLiteral("host:0,host:70000,host:x,bad host,/path,[::1,[::1]x,ok.example")
            << QStringList{"ok.example:123"};
        QTest::newRow("empty means none") << QStringLiteral("  ") << QStringList{};
    }
    void endpointLists()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, endpoints);
        QStringList got;
        for (const auto& e : parseEndpointList(text, 123))
            got << e.toString();
        QCOMPARE(got, endpoints);
    }

    void settingsDefaultsAndOverrides()
    {
        InMemoryCredentialStore store;
        // An empty store yields the defaults: five NTP servers starting with pool.ntp.org, five
        // probe URLs and four DNS hosts.
        QCOMPARE(readNtpServers(store).size(), 5);
        QCOMPARE(readNtpServers(store).first().host, QStringLiteral("pool.ntp.org"));
        QCOMPARE(readConnectivityProbeUrls(store).size(), 5);
        QCOMPARE(readDnsProbeHosts(store).size(), 4);
        // A stored empty value is not the same as an absent one: it overrides the default with an
        // empty list.
        store.write(kSettings, QStringLiteral("ntp_servers"), QString());
        // Only well-formed http and https URLs survive, in their written order; ftp and free text
        // are dropped.
        store.write(kSettings, QStringLiteral("connectivity_probe_urls"),
                    QStringLiteral("https://one.example/x, ftp://two.example/, not a url, http://127.0.0.1:8/"));
        store.write(kSettings, QStringLiteral("dns_probe_hosts"), QStringLiteral("one.example,bad/host"));
        QVERIFY(readNtpServers(store).isEmpty());
        QCOMPARE(readConnectivityProbeUrls(store),
                 (QStringList{"https://one.example/x", "http://127.0.0.1:8/"}));
        QCOMPARE(readDnsProbeHosts(store), QStringList{"one.example"});
    }

    // One row per probe outcome, against a server on 127.0.0.1.
    void probes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("online");
        QTest::newRow("204") << 204 << false << true;
        QTest::newRow("200") << 200 << false << true;
        // The 2xx and 3xx statuses up to 399 count as online, while 404 and 500 do not. A redirect
        // is not followed: the server sees one request.
        QTest::newRow("301 is online, not followed") << 301 << false << true;
        QTest::newRow("399") << 399 << false << true;
        QTest::newRow("404") << 404 << false << false;
        QTest::newRow("500") << 500 << false << false;
        QTest::newRow("silence times out") << 200 << true << false;
    }
    void probes()
    {
        QFETCH(int, status);
        QFETCH(bool, silent);
        QFETCH(bool, online);
        FakeHttpProbeServer server(status, silent);
        // The silent server uses kShort so the time-out row does not wait three seconds.
        Probe p({server.url(QStringLiteral("/probe"))}, {}, silent ? kShort : kLimits);
        QCOMPARE(p.probe.isInternetAvailable(), online);
        QCOMPARE(server.requests(), 1);
        // The first raw request head must be a plain GET with Connection: close and the probe's
        // User-Agent.
        const QByteArray head = server.heads().value(0);
        QVERIFY(head.startsWith("GET /probe HTTP/1.1\r\n"));
        QVERIFY(head.contains("\r\nConnection: close"));
        QVERIFY(head.contains("\r\nUser-Agent: OfflineManager/1.0"));
    }

    void laterProbesAndLookups()
    {
        FakeHttpProbeServer failing(503);
        FakeHttpProbeServer good(204);
        {
            // The first URL answers 503 and the probe moves on to the second (204). Success stops
            // there, before any DNS look-up.
            Probe p({failing.url(), good.url()}, {QStringLiteral("unused.example")});
            QVERIFY(p.probe.isInternetAvailable());
            QVERIFY(p.lookup.asked().isEmpty());
        }
        {
            // No probe answers: the look-ups decide, in order, 2 s each by default.
            Probe p({failing.url()}, {QStringLiteral("a.example"), QStringLiteral("b.example"), QStringLiteral("c.example")});
            // Only b.example resolves; a.example yields nothing. The probe stops at the first
            // resolving host, so c.example is never asked, and each look-up receives kLimits' 200
            // ms.
            p.lookup.add(QStringLiteral("b.example"), QHostAddress(QStringLiteral("192.0.2.1")));
            QVERIFY(p.probe.isInternetAvailable());
            QCOMPARE(p.lookup.asked(), (QStringList{"a.example", "b.example"}));
            QCOMPARE(p.lookup.limits(), (QList<int>{200, 200}));
        }
        {
            Probe p({failing.url()}, {QStringLiteral("a.example")});
            // No URL answers and no host resolves, so the result is offline.
            QVERIFY(!p.probe.isInternetAvailable());
        }
    }

    void emptyListsAreOfflineAtOnce()
    {
        Probe p({}, {});
        // With both lists empty the answer is offline with no look-up attempted.
        QVERIFY(!p.probe.isInternetAvailable());
        QVERIFY(p.lookup.asked().isEmpty());
    }

    void httpClient()
    {
        FakeHttpProbeServer moved(302);
        QtHttpClient http;
        HttpRequest request;
        request.url = QUrl(moved.url(QStringLiteral("/a")));
        request.timeLimitMs = 2000;
        const HttpResponse r = http.send(request);
        // The client itself does not follow redirects either: 302 is returned after one request.
        QCOMPARE(r.status, 302);
        QCOMPARE(moved.requests(), 1);

        FakeHttpProbeServer silent(200, true);
        request.url = QUrl(silent.url());
        request.timeLimitMs = 200;
        try {
            http.send(request);
            QFAIL("no time-out");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_http_timeout"));
        }
        // A stop requested before sending makes send throw even with a 60 s limit against a silent
        // server, so the row cannot hang.
        std::stop_source stop;
        stop.request_stop();
        request.timeLimitMs = 60000;
        QVERIFY_THROWS_EXCEPTION(LocalizedError, http.send(request, stop.get_token()));

        // Nothing listens on port 1 of the loopback.
        request.url = QUrl(QStringLiteral("http://127.0.0.1:1/"));
        request.timeLimitMs = 2000;
        try {
            http.send(request);
            QFAIL("no failure");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_http_failed"));
        }
    }

    void hostLookupOfLiterals()
    {
        QtHostLookup lookup;
        // A literal address comes back as itself, and an empty name gives an empty list.
        QCOMPARE(lookup.lookup(QStringLiteral("127.0.0.1"), 100), QList<QHostAddress>{QHostAddress::LocalHost});
        QVERIFY(lookup.lookup(QString(), 100).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConnectivity)
#include "tst_connectivity.moc"
