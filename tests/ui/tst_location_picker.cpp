/*
 * Tests the location picker and its parts: degree parsing, point conversion, the Mercator mapping
 * of the slippy map, zoom limits, the address search bar with its answer parser, and the map
 * settings. Network traffic goes to LoopbackHttp, a local HTTP server that records each request
 * and either answers it through a function the test sets or leaves it open for the test to answer
 * later. A second local server aborts every connection, which makes the map go offline. Screens
 * are pushed through a Navigator, and the chosen point comes back through the push callback.
 */
#include "app/Navigator.h"
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "core/trust/MapServices.h"
#include "support/FakePlatform.h"
#include "support/FakePosition.h"
#include "ui/AddressSearchBar.h"
#include "ui/AppThemes.h"
#include "ui/LocationPicker.h"
#include "ui/SlippyMapView.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNativeGestureEvent>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPointingDevice>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QUrlQuery>
#include <QtTest>

using namespace quillora;

namespace {

// A loopback HTTP server: records each request and answers it through
// `answer`, or keeps it waiting when that returns nothing.
class LoopbackHttp : public QObject {
    Q_OBJECT
public:
    // One parsed request: the path from the request line, the header names lowercased with trimmed
    // values, and the socket it came on. A test can answer later on that socket with reply().
    struct Request {
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;
        QTcpSocket* socket;
    };
    struct Answer {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
    };
    // Decides each reply. Returning std::nullopt leaves the request unanswered on its socket.
    std::function<std::optional<Answer>(const Request&)> answer;
    QList<Request> requests;
    // Counts accepted connections, so a test can bound how many the client opened.
    int connections = 0;

    LoopbackHttp()
    {
        // Listens on a free loopback port chosen by the system; base() reports that port.
        if (!_server.listen(QHostAddress::LocalHost))
            qFatal("listen");
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++connections;
                // Sockets from nextPendingConnection are children of _server, so they live until
                // the server is destroyed.
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

    static void reply(QTcpSocket* socket, const Answer& a)
    {
        // Content-Length is always sent so the client knows where the body ends on a kept-alive
        // connection. The reason phrase is never read.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Length: "
            + QByteArray::number(a.body.size()) + "\r\n";
        if (!a.contentType.isEmpty())
            out += "Content-Type: " + a.contentType + "\r\n";
        // Asks the client not to cache any answer.
        out += "Cache-Control: no-store\r\n\r\n" + a.body;
        socket->write(out);
    }

signals:
    void received();

private:
    void _read(QTcpSocket* socket)
    {
        // Bytes are buffered per socket because one request can arrive over several readyRead
        // signals, or several requests can arrive in one.
        QByteArray& buffer = _buffers[socket];
        buffer += socket->readAll();
        qsizetype end;
        while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
            // Splitting on LF leaves a CR at the end of each line. trimmed() removes it from
            // header values, and the path, the second word of the request line, is unaffected.
            // E.g. "GET /tiles/13/4400/2686.png HTTP/1.1" gives "/tiles/13/4400/2686.png".
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            buffer.remove(0, end + 4);
            Request r{lines.value(0).split(' ').value(1), {}, socket};
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // Lines with no name before a colon are ignored. Names are lowercased so that
                // lookups like "user-agent" work whatever case the client sent.
                if (colon > 0)
                    r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            requests.append(r);
            // The request is recorded before any answer. received is emitted even when no reply is
            // sent, so a test can wait for requests it answers itself.
            if (answer)
                if (const std::optional<Answer> a = answer(r))
                    reply(socket, *a);
            emit received();
        }
    }

    QTcpServer _server;
    QHash<QTcpSocket*, QByteArray> _buffers;
};

QByteArray pngTile()
{
    // A single-colour 256x256 PNG, the size of one map tile.
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xAA, 0xD3, 0xDF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray suggestions(const QByteArray& city)
{
    // Two results. The first has lat, lon and an address with road, city and country. The second
    // has no "lon", so picking it must fail.
    return R"([{"lat":"52.5170365","lon":"13.3888599","address":{"road":"Unter den Linden","city":")" + city
        + R"(","country":"Deutschland"}},{"lat":"1.5","address":{"town":"Nolon","country":"X"}}])";
}

} // namespace

class TstLocationPicker : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;
    QTemporaryDir _dir;
    test::FakePositionSource _position;
    test::FakeUrlLauncher _urls;

    // Points tiles and geocoding at the loopback server. The contact web page and address end up
    // in the User-Agent that the tile test checks.
    MapSettings settingsFor(const LoopbackHttp& server)
    {
        MapSettings s = MapSettings::defaults();
        s.tileUrlTemplate = server.base() + QStringLiteral("/tiles/{z}/{x}/{y}.png");
        s.geocoderBaseUrl = QUrl(server.base() + QStringLiteral("/geo"));
        s.contactEmail = QStringLiteral("maps@example.test");
        s.contactWeb = QStringLiteral("https://example.test");
        return s;
    }
    std::unique_ptr<Navigator> navigator(std::function<QWidget*(Navigator&, const QVariant&)> picker)
    {
        // A blank /start screen is pushed first, so the picker opens on top of it and returns its
        // result through the push callback.
        auto nav = std::make_unique<Navigator>();
        nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        nav->registerRoute(QStringLiteral("/location_picker"), std::move(picker));
        nav->push(QStringLiteral("/start"));
        nav->resize(800, 700);
        nav->show();
        return nav;
    }

private slots:
    void initTestCase()
    {
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        // The tests run in English, whatever language the preferences held.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }
    // Waits for pooled tasks a test started, so none of them runs on into the next test.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    // Rows for parseDegrees. Surrounding spaces, a decimal comma and a trailing degree sign are
    // accepted. The limit itself is inside the range (-180 with limit 180), while 90.0001 with
    // limit 90 is not. Infinity, NaN, words and empty text give no value.
    void pointsTravelThroughNavigation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("limit");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("dot") << QStringLiteral(" 55.7558 ") << 90.0 << true << 55.7558;
        QTest::newRow("comma") << QStringLiteral("-0,5") << 90.0 << true << -0.5;
        QTest::newRow("degree sign") << QStringLiteral("12.5°") << 180.0 << true << 12.5;
        QTest::newRow("edge") << QStringLiteral("-180") << 180.0 << true << -180.0;
        QTest::newRow("out of range") << QStringLiteral("90.0001") << 90.0 << false << 0.0;
        QTest::newRow("not finite") << QStringLiteral("inf") << 90.0 << false << 0.0;
        QTest::newRow("nan") << QStringLiteral("nan") << 90.0 << false << 0.0;
        QTest::newRow("text") << QStringLiteral("north") << 90.0 << false << 0.0;
        QTest::newRow("empty") << QString() << 90.0 << false << 0.0;
    }
    void pointsTravelThroughNavigation()
    {
        QFETCH(QString, text);
        QFETCH(double, limit);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const std::optional<double> parsed = parseDegrees(text, limit);
        QCOMPARE(parsed.has_value(), ok);
        if (ok)
            QCOMPARE(*parsed, value);
    }

    void pointVariantRoundTrip()
    {
        // A point survives a trip through QVariant. An empty variant and a map with latitude 91
        // give no point.
        const auto back = geoPointFromVariant(geoPointToVariant({-33.8688, 151.2093}));
        QVERIFY(back);
        QCOMPARE(back->latitude, -33.8688);
        QCOMPARE(back->longitude, 151.2093);
        QVERIFY(!geoPointFromVariant({}));
        QVERIFY(!geoPointFromVariant(QVariantMap{{"latitude", 91}, {"longitude", 0}}));
    }

    void mercatorRoundTrip()
    {
        const GeoPoint p{48.8566, 2.3522};
        // Converting to world pixels at zoom 15 and back must land within 1e-9 degrees. At zoom 0,
        // the point 0, 0 maps to 128, 128, the centre of a 256-pixel world.
        const GeoPoint back = SlippyMapView::pointAt(SlippyMapView::worldPixel(p, 15), 15);
        QVERIFY(std::abs(back.latitude - p.latitude) < 1e-9);
        QVERIFY(std::abs(back.longitude - p.longitude) < 1e-9);
        QCOMPARE(SlippyMapView::worldPixel({0, 0}, 0), QPointF(128, 128));
    }

    // Tiles from a loopback server; a click sets the point and the check
    // hands it back.
    void tapSetsThePointAndCheckReturnsIt()
    {
        LoopbackHttp server;
        const QByteArray tile = pngTile();
        // Every request gets the same tile, whatever its path.
        server.answer = [tile](const LoopbackHttp::Request&) {
            return LoopbackHttp::Answer{200, "image/png", tile};
        };
        QVariant result;
        const MapSettings settings = settingsFor(server);
        auto nav = navigator([&](Navigator& n, const QVariant& start) -> QWidget* {
            return new LocationPicker(n, geoPointFromVariant(start),
                                      {settings, _dir.filePath(QStringLiteral("cache")), QStringLiteral("de"), _position, _urls});
        });
        QVERIFY(nav->push(QStringLiteral("/location_picker"), geoPointToVariant({52.52, 13.405}),
                          [&](const QVariant& r) { result = r; }));
        auto* picker = qobject_cast<LocationPicker*>(nav->currentScreen());
        SlippyMapView* map = picker->map();
        // The picker starts at kStartZoom, and the first tile request checked below must be for
        // zoom 13.
        QCOMPARE(map->zoom(), LocationPicker::kStartZoom);
        QTRY_VERIFY(map->loadedTiles() > 0);
        QVERIFY(!map->offline());
        // requests fills in arrival order, so first() is the first tile asked for. Its User-Agent
        // is built from the contact page and address set in settingsFor.
        const LoopbackHttp::Request& first = server.requests.first();
        QVERIFY(first.path.startsWith("/tiles/13/"));
        QCOMPARE(first.headers.value("user-agent"),
                 QByteArray("Quillora/1.0 (https://example.test; mailto:maps@example.test)"));
        // The map must not open more loopback connections than kMaxConnections.
        QVERIFY(server.connections <= SlippyMapView::kMaxConnections);

        const QPoint at(map->width() / 2 + 100, map->height() / 2 - 50);
        // The expected point is computed from the same widget position before the click, so the
        // comparison can be exact.
        const GeoPoint expected = map->pointAtWidget(QPointF(at));
        QTest::mouseClick(map, Qt::LeftButton, {}, at);
        QCOMPARE(picker->current()->latitude, expected.latitude);
        QVERIFY(map->pin());
        // The latitude field shows the picked value with six decimals.
        QCOMPARE(picker->latitudeField()->text(), QString::number(picker->current()->latitude, 'f', 6));
        // Confirming passes the point to the callback given to push, which stores it in result.
        picker->findChild<QToolButton*>(QStringLiteral("confirmLocation"))->click();
        const auto returned = geoPointFromVariant(result);
        QVERIFY(returned);
        QCOMPARE(returned->latitude, expected.latitude);
        QCOMPARE(returned->longitude, expected.longitude);
    }

    // Pictures for a person to look at: only with QUILLORA_SCREENSHOT_DIR.
    void screenshots()
    {
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        // Skipped unless the variable names an output folder; the folder is created if it is
        // missing.
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        QDir().mkpath(out);
        LoopbackHttp server;
        // Each tile is drawn from a hash of its path, so neighbouring tiles look different.
        server.answer = [](const LoopbackHttp::Request& r) {
            // A made-up street pattern per tile, so the tiles show.
            QImage image(256, 256, QImage::Format_RGB32);
            image.fill(QColor(0xF2, 0xEF, 0xE9));
            QPainter p(&image);
            const uint seed = qHash(r.path);
            p.setPen(QPen(Qt::white, 9));
            for (int i = 0; i < 4; ++i) {
                const int a = int((seed >> (i * 7)) % 256);
                p.drawLine(a, 0, 255 - a / 2, 255);
                p.drawLine(0, a, 255, (a * 3) % 256);
            }
            p.fillRect(QRect(int(seed % 180), int((seed >> 8) % 180), 60, 40), QColor(0xC8, 0xE6, 0xC9));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return std::optional<LoopbackHttp::Answer>(LoopbackHttp::Answer{200, "image/png", bytes});
        };
        // Aborts every connection, so a map pointed at it goes offline.
        QTcpServer refusing;
        QVERIFY(refusing.listen(QHostAddress::LocalHost));
        connect(&refusing, &QTcpServer::newConnection, this, [&refusing] {
            while (QTcpSocket* s = refusing.nextPendingConnection()) {
                s->abort();
                s->deleteLater();
            }
        });
        auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
        // Two languages, two themes and the online and offline states give eight pictures, named
        // location_picker_<online|offline>_<language>_<dark|light>.png.
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            LanguageNotifier::instance().setLanguage(language);
            for (const bool dark : {false, true}) {
                AppThemes::apply(app, dark);
                for (const bool online : {true, false}) {
                    MapSettings settings = settingsFor(server);
                    if (!online)
                        settings.tileUrlTemplate =
                            QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(refusing.serverPort());
                    auto nav = navigator([&](Navigator& n, const QVariant& start) -> QWidget* {
                        return new LocationPicker(n, geoPointFromVariant(start),
                                                  {settings, {}, language, _position, _urls});
                    });
                    nav->push(QStringLiteral("/location_picker"), geoPointToVariant({55.7558, 37.6173}));
                    auto* picker = qobject_cast<LocationPicker*>(nav->currentScreen());
                    // Online pictures wait for at least six loaded tiles, offline ones for the
                    // offline state, up to 20 s each, before the grab.
                    if (online)
                        QTRY_VERIFY_WITH_TIMEOUT(picker->map()->loadedTiles() >= 6, 20000);
                    else
                        QTRY_VERIFY_WITH_TIMEOUT(picker->map()->offline(), 20000);
                    // One more event pass lets pending repaints run before the grab.
                    QCoreApplication::processEvents();
                    QVERIFY(nav->grab().save(out + QStringLiteral("/location_picker_%1_%2_%3.png")
                                                       .arg(online ? "online" : "offline", language,
                                                            dark ? "dark" : "light")));
                }
            }
        }
        // Language and theme are reset so that later tests see English and the light theme.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        AppThemes::apply(app, false);
    }

    void zoomStaysInItsRange()
    {
        SlippyMapView map(MapSettings{}, nullptr);
        // setZoom clamps values outside kMinZoom..kMaxZoom to the nearer end.
        map.setZoom(25);
        QCOMPARE(map.zoom(), SlippyMapView::kMaxZoom);
        map.setZoom(-4);
        QCOMPARE(map.zoom(), SlippyMapView::kMinZoom);
        map.show();
        map.setZoom(20);
        // A pinch with value 3 from zoom 20 must also end at kMaxZoom.
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(5, 5),
                                  QPointF(5, 5), QPointF(5, 5), 3.0, {}, {});
        QApplication::sendEvent(&map, &pinch);
        QCOMPARE(map.zoom(), SlippyMapView::kMaxZoom);
        map.setFocus();
        // Minus zooms out by one step.
        QTest::keyClick(&map, Qt::Key_Minus);
        QCOMPARE(map.zoom(), SlippyMapView::kMaxZoom - 1);
        // Enter marks the centre, for keyboard users.
        QSignalSpy tapped(&map, &SlippyMapView::tapped);
        QTest::keyClick(&map, Qt::Key_Return);
        QCOMPARE(tapped.size(), 1);
    }

    // No tile server answers: the map says so and the fields still move the pin.
    void offlineFieldsStillWork()
    {
        QTcpServer refusing;
        QVERIFY(refusing.listen(QHostAddress::LocalHost));
        connect(&refusing, &QTcpServer::newConnection, this, [&refusing] {
            while (QTcpSocket* s = refusing.nextPendingConnection()) {
                s->abort();
                s->deleteLater();
            }
        });
        MapSettings settings = MapSettings::defaults();
        // Both the tiles and the geocoder point at the refusing server.
        settings.tileUrlTemplate = QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(refusing.serverPort());
        settings.geocoderBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusing.serverPort()));
        QVariant result;
        auto nav = navigator([&](Navigator& n, const QVariant& start) -> QWidget* {
            return new LocationPicker(n, geoPointFromVariant(start), {settings, {}, QStringLiteral("en"), _position, _urls});
        });
        // The location service is off when the picker opens, which makes it show the
        // geolocationDisabled dialog. The service is switched back on once the picker is ready, so
        // later tests start with it on.
        _position.serviceEnabled = false;
        nav->push(QStringLiteral("/location_picker"), {}, [&](const QVariant& r) { result = r; });
        auto* picker = qobject_cast<LocationPicker*>(nav->currentScreen());
        QSignalSpy ready(picker, &LocationPicker::ready);
        // ready comes after push returns, so a spy created at this point still sees it.
        QVERIFY(ready.wait(20000));
        _position.serviceEnabled = true;
        // Location off: the dialog, and the picker opens at 0, 0.
        auto* dialog = picker->findChild<QMessageBox*>(QStringLiteral("geolocationDisabled"));
        QVERIFY(dialog && dialog->isVisible());
        // Closing the dialog leaves the picker at 0, 0, since no start point was passed to push.
        dialog->done(0);
        QCOMPARE(picker->current()->latitude, 0.0);
        QTRY_VERIFY(picker->map()->offline());

        picker->latitudeField()->setText(QStringLiteral("95"));
        // 95 is outside ±90, so applyFields refuses and shows invalid_latitude in the current
        // language.
        QVERIFY(!picker->applyFields());
        QCOMPARE(picker->findChild<QLabel*>(QStringLiteral("coordinateError"))->text(),
                 L::get(QStringLiteral("invalid_latitude")));
        picker->latitudeField()->setText(QStringLiteral("59.9386"));
        picker->longitudeField()->setText(QStringLiteral("30.3141"));
        // Return in the longitude field applies both fields, moving both the pin and the map
        // centre.
        QTest::keyClick(picker->longitudeField(), Qt::Key_Return);
        QCOMPARE(picker->map()->pin()->latitude, 59.9386);
        QCOMPARE(picker->map()->center().longitude, 30.3141);
        // Typed but not applied still counts when confirming.
        picker->longitudeField()->setText(QStringLiteral("30.5"));
        // confirm() reads the fields again, so text typed after the last apply is used.
        picker->confirm();
        QCOMPARE(geoPointFromVariant(result)->longitude, 30.5);
    }

    void searchSendsEncodedQueriesAndAppliesOnlyTheNewest()
    {
        LoopbackHttp server;
        // Every request is held open, so the test decides when answers arrive and in what order.
        server.answer = [](const LoopbackHttp::Request&) -> std::optional<LoopbackHttp::Answer> { return std::nullopt; };
        QNetworkAccessManager network;
        AddressSearchBar bar(settingsFor(server), &network, QStringLiteral("de"));
        bar.show();
        QSignalSpy picked(&bar, &AddressSearchBar::addressSelected);

        bar.setQuery(QStringLiteral("Be"));
        // A two-letter query starts no search; the longer one does.
        QVERIFY(!bar.loading());
        bar.setQuery(QStringLiteral("Ber & Co+"));
        QVERIFY(bar.loading());
        QSignalSpy received(&server, &LoopbackHttp::received);
        QVERIFY(received.wait(20000));
        const LoopbackHttp::Request first = server.requests.at(0);
        // Only one request went out, although the query was set twice.
        QCOMPARE(server.requests.size(), 1);
        const QUrlQuery query(QUrl(QString::fromLatin1(first.path)));
        // Space, & and + must be percent-encoded in q as %20, %26 and %2B. Otherwise the ampersand
        // would split the query and the plus would be read as a space.
        QVERIFY(first.path.startsWith("/geo/search?q=Ber%20%26%20Co%2B&"));
        QCOMPARE(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("10"));
        QCOMPARE(query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        // The language is sent both as the accept-language parameter and as the Accept-Language
        // header. The contact email goes as a parameter.
        QCOMPARE(query.queryItemValue(QStringLiteral("accept-language")), QStringLiteral("de"));
        QCOMPARE(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded), QStringLiteral("maps@example.test"));
        QCOMPARE(first.headers.value("accept-language"), QByteArray("de"));
        QVERIFY(first.headers.value("user-agent").startsWith("Quillora/1.0 ("));

        // A newer text goes out once the interval is over; the older answer,
        // arriving last, is dropped.
        bar.setQuery(QStringLiteral("Berlin"));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 2, 20000);
        QVERIFY(server.requests.at(1).path.contains("q=Berlin&"));
        QSignalSpy applied(&bar, &AddressSearchBar::suggestionsChanged);
        QSignalSpy answered(&network, &QNetworkAccessManager::finished);
        // The newer request is answered first. The answer to the first request comes after it and
        // must not be applied.
        LoopbackHttp::reply(server.requests.at(1).socket, {200, "application/json; charset=utf-8", suggestions("Berlin")});
        QVERIFY(applied.wait(20000));
        LoopbackHttp::reply(first.socket, {200, "application/json", suggestions("Stale")});
        // Both replies have finished, yet suggestionsChanged fired only once, so the older answer
        // was dropped.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 20000);
        QCoreApplication::processEvents();
        QCOMPARE(applied.size(), 1);
        QCOMPARE(bar.list()->count(), 2);
        // Labels join road, city and country with commas. The second label uses town where there
        // is no city.
        QCOMPARE(bar.list()->item(0)->text(), QStringLiteral("Unter den Linden, Berlin, Deutschland"));
        QCOMPARE(bar.list()->item(1)->text(), QStringLiteral("Nolon, X"));

        bar.pick(1);  // no "lon"
        // A suggestion without coordinates shows unable_get_coordinates and emits nothing.
        QCOMPARE(bar.errorText(), L::get(QStringLiteral("unable_get_coordinates")));
        QCOMPARE(picked.size(), 0);
        // A good pick emits the point, copies the label into the field and clears the list.
        bar.pick(0);
        QCOMPARE(picked.size(), 1);
        QCOMPARE(picked.at(0).at(0).value<GeoPoint>().latitude, 52.5170365);
        QCOMPARE(bar.field()->text(), QStringLiteral("Unter den Linden, Berlin, Deutschland"));
        QCOMPARE(bar.list()->count(), 0);
    }

    void answersAreReadByTheirCharset()
    {
        const QByteArray latin1 = QByteArray(R"([{"lat":"1","lon":"2","address":{"city":"K)") + char(0xF6)
            + QByteArray(R"(ln"}}])");
        // The byte 0xF6 is not valid UTF-8 on its own. It must be decoded by the declared
        // ISO-8859-1 charset to give the expected Köln.
        const auto parsed = address_search::parseAnswer(200, latin1, "application/json; charset=ISO-8859-1");
        QCOMPARE(parsed.size(), 1);
        QCOMPARE(parsed.at(0).addressText, QString::fromUtf8("Köln"));
        // A 500 status, an empty body, a JSON object, truncated JSON and a "[]" body with an
        // unknown charset must each give an empty list.
        QVERIFY(address_search::parseAnswer(500, suggestions("x"), "application/json").isEmpty());
        QVERIFY(address_search::parseAnswer(200, {}, "application/json").isEmpty());
        QVERIFY(address_search::parseAnswer(200, "{}", "application/json").isEmpty());
        QVERIFY(address_search::parseAnswer(200, "[1,", "application/json").isEmpty());
        QVERIFY(address_search::parseAnswer(200, "[]", "application/json; charset=no-such").isEmpty());
    }

    void suggestionPoints_data()
    {
        QTest::addColumn<QString>("lat");
        QTest::addColumn<QString>("lon");
        QTest::addColumn<bool>("ok");
        QTest::newRow("fine") << QStringLiteral("52.5") << QStringLiteral("13.4") << true;
        QTest::newRow("lat too big") << QStringLiteral("91") << QStringLiteral("0") << false;
        QTest::newRow("lon too big") << QStringLiteral("0") << QStringLiteral("-180.5") << false;
        QTest::newRow("infinite") << QStringLiteral("inf") << QStringLiteral("0") << false;
        QTest::newRow("nan") << QStringLiteral("0") << QStringLiteral("nan") << false;
        QTest::newRow("words") << QStringLiteral("north") << QStringLiteral("0") << false;
    }
    void suggestionPoints()
    {
        QFETCH(QString, lat);
        QFETCH(QString, lon);
        QFETCH(bool, ok);
        // pointOf takes a label, lat and lon as text and accepts only finite values within ±90 and
        // ±180.
        QCOMPARE(address_search::pointOf({QString(), lat, lon}).has_value(), ok);
    }

    void languageAndAgent()
    {
        // The language part of the first argument maps the old codes iw, in and mo to he, id and
        // ro. The C locale falls back to the second argument, and with neither argument the answer
        // is en.
        QCOMPARE(address_search::languageCode(QStringLiteral("iw_IL"), QStringLiteral("ru")), QStringLiteral("he"));
        QCOMPARE(address_search::languageCode(QStringLiteral("in"), QString()), QStringLiteral("id"));
        QCOMPARE(address_search::languageCode(QStringLiteral("mo_MD"), QString()), QStringLiteral("ro"));
        QCOMPARE(address_search::languageCode(QStringLiteral("C"), QStringLiteral("tr")), QStringLiteral("tr"));
        QCOMPARE(address_search::languageCode(QString(), QString()), QStringLiteral("en"));
        MapSettings s = MapSettings::defaults();
        // CR and LF in the contact address must not reach the User-Agent header, where they would
        // begin another header line.
        s.contactEmail = QStringLiteral("a@b.test\r\nX-Evil: 1");
        QVERIFY(!s.userAgentHeader().contains('\n'));
        // A userAgent that is set is sent unchanged.
        s.userAgent = QStringLiteral("Custom/2");
        QCOMPARE(s.userAgentHeader(), QByteArray("Custom/2"));
        InMemoryPreferences prefs;
        // With nothing stored, read() gives the default tile URL. A value stored under kTileUrlKey
        // overrides it, and tileUrl(3, 4, 5) fills {z}, {x} and {y} in that order.
        QCOMPARE(MapSettings::read(prefs).tileUrlTemplate, MapSettings::defaults().tileUrlTemplate);
        prefs.setValue(QString::fromLatin1(MapSettings::kTileUrlKey), QStringLiteral("http://127.0.0.1:1/{z}/{x}/{y}"));
        QCOMPARE(MapSettings::read(prefs).tileUrl(3, 4, 5), QUrl(QStringLiteral("http://127.0.0.1:1/3/4/5")));
    }
};

QTEST_MAIN(TstLocationPicker)
#include "tst_location_picker.moc"
