/*
 * Shows a slippy map: it converts between latitude/longitude and Web Mercator world pixels, paints
 * the tiles that cover the widget around the centre point, and draws a grid, a pin and a focus
 * frame over them. Painting calls _request for each tile it lacks; _request queues the tile, and
 * _pump sends at most kMaxConnections requests, newest first. Each finished reply stores the
 * pixmap or marks the tile failed, then pumps again. A network-level failure sets the offline flag
 * shared with painting, and the next tile that loads clears it along with the failed set. Mouse,
 * wheel, pinch and key input all end in _panBy, setZoom or _choose.
 */
#include "ui/SlippyMapView.h"

#include "core/text/Localization.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <cmath>
#include <numbers>

namespace quillora {
namespace {

// The well-known latitude limit of Web Mercator, where the projected world becomes a square.
constexpr double kMaxLatitude = 85.05112878;
constexpr int kTileCacheLimit = 400;

double worldSize(int zoom)
{
    // 256 times 2^zoom: 256 pixels at zoom 0, 2,097,152 at zoom 13.
    return SlippyMapView::kTileSize * std::ldexp(1.0, zoom);
}

bool networkDown(QNetworkReply::NetworkError error)
{
    // An answer from the server (404, 500) says the network works.
    return error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::UnknownNetworkError
        || error == QNetworkReply::UnknownProxyError;
}

} // namespace

SlippyMapView::SlippyMapView(MapSettings settings, QNetworkAccessManager* network, QWidget* parent)
    : QWidget(parent), _settings(std::move(settings)), _network(network)
{
    setObjectName(QStringLiteral("slippyMap"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(240, 200);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::OpenHandCursor);
    setAccessibleName(L::get(QStringLiteral("map_view")));
    // With no tile address the map starts offline and shows the grid with its note.
    if (_settings.tileUrlTemplate.isEmpty())
        _offline = true;
    _describe();
}

QPointF SlippyMapView::worldPixel(const GeoPoint& point, int zoom)
{
    const double size = worldSize(zoom);
    // The latitude is clamped before the tangent, which grows without bound near the poles.
    const double lat = std::clamp(point.latitude, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180.0;
    const double x = (point.longitude + 180.0) / 360.0 * size;
    // At zoom 0 the point (0, 0) lands at (128, 128), the middle of the 256-pixel world.
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * size;
    return {x, y};
}

GeoPoint SlippyMapView::pointAt(const QPointF& pixel, int zoom)
{
    const double size = worldSize(zoom);
    double lon = pixel.x() / size * 360.0 - 180.0;
    // Wraps the longitude into -180..180: 190 becomes fmod(730, 360) - 180 = -170, so panning past
    // the date line carries on around the world.
    lon = std::fmod(lon + 540.0, 360.0) - 180.0;
    // y is clamped to the world's height, so pixels above or below it map to the top or bottom
    // latitude.
    const double n = std::numbers::pi - 2.0 * std::numbers::pi * std::clamp(pixel.y(), 0.0, size) / size;
    const double lat = 180.0 / std::numbers::pi * std::atan(std::sinh(n));
    return {lat, lon};
}

GeoPoint SlippyMapView::pointAtWidget(const QPointF& position) const
{
    const QPointF centre = worldPixel(_center, _zoom);
    // The widget's middle shows _center, so a position is offset from the middle and added to the
    // centre's world pixel.
    return pointAt(centre + position - QPointF(width() / 2.0, height() / 2.0), _zoom);
}

void SlippyMapView::setCenter(const GeoPoint& point)
{
    // Only the latitude is clamped; a longitude is wrapped later, when pointAt recomputes the
    // centre during panning.
    _center = {std::clamp(point.latitude, -kMaxLatitude, kMaxLatitude), point.longitude};
    update();
}

void SlippyMapView::setZoom(int zoom)
{
    const int clamped = std::clamp(zoom, kMinZoom, kMaxZoom);
    // Nothing is repainted or emitted when clamping leaves the zoom unchanged, for example zooming
    // in again at kMaxZoom.
    if (clamped == _zoom)
        return;
    _zoom = clamped;
    update();
    _describe();
    emit zoomChanged(_zoom);
}

void SlippyMapView::setPin(const GeoPoint& point)
{
    _pin = point;
    update();
    _describe();
}

void SlippyMapView::_describe()
{
    QString description = L::get(QStringLiteral("map_zoom")) + QStringLiteral(" %1").arg(_zoom);
    if (_pin)
        description += QStringLiteral("; %1, %2").arg(_pin->latitude, 0, 'f', 5).arg(_pin->longitude, 0, 'f', 5);
    setAccessibleDescription(description);
}

void SlippyMapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPalette pal = palette();
    p.fillRect(rect(), pal.color(QPalette::AlternateBase));

    // Past kMaxTileZoom the deepest tiles are enlarged: at zoom 21, scale is 4 and each zoom-19
    // tile covers 1024 pixels.
    const int tileZoom = std::min(_zoom, kMaxTileZoom);
    const double scale = std::ldexp(1.0, _zoom - tileZoom);
    const double tileSpan = kTileSize * scale;
    // origin is the world pixel at the widget's top-left corner; tile positions are drawn relative
    // to it.
    const QPointF origin = worldPixel(_center, _zoom) - QPointF(width() / 2.0, height() / 2.0);
    const int tiles = 1 << tileZoom;
    const int firstX = int(std::floor(origin.x() / tileSpan));
    const int firstY = int(std::floor(origin.y() / tileSpan));
    const int lastX = int(std::floor((origin.x() + width()) / tileSpan));
    const int lastY = int(std::floor((origin.y() + height()) / tileSpan));
    bool drewTile = false;
    for (int ty = firstY; ty <= lastY; ++ty) {
        // Rows above or below the world are skipped, because latitude does not wrap.
        if (ty < 0 || ty >= tiles)
            continue;
        for (int tx = firstX; tx <= lastX; ++tx) {
            // Columns wrap around the world: with 8 tiles, tx = -1 becomes ((-1 % 8) + 8) % 8 = 7.
            const TileKey key{tileZoom, ((tx % tiles) + tiles) % tiles, ty};
            const QRectF target(tx * tileSpan - origin.x(), ty * tileSpan - origin.y(), tileSpan, tileSpan);
            const auto found = _tiles.constFind(key.text());
            if (found != _tiles.constEnd()) {
                p.drawPixmap(target, *found, QRectF(found->rect()));
                drewTile = true;
            } else {
                // A missing tile is requested during painting; the repaint that follows its
                // arrival draws it.
                _request(key);
            }
        }
    }
    // The grid stays visible without tiles, so the pin has a frame.
    QColor gridColor = pal.color(QPalette::WindowText);
    gridColor.setAlpha(45);
    p.setPen(QPen(gridColor, 1));
    // Runs to lastX + 1 so the right and bottom edges of the last tiles get their lines too.
    for (int tx = firstX; tx <= lastX + 1; ++tx)
        p.drawLine(QPointF(tx * tileSpan - origin.x(), 0), QPointF(tx * tileSpan - origin.x(), height()));
    for (int ty = firstY; ty <= lastY + 1; ++ty)
        p.drawLine(QPointF(0, ty * tileSpan - origin.y()), QPointF(width(), ty * tileSpan - origin.y()));

    // The note is shown only when no tile could be drawn at all; cached tiles still show while
    // offline.
    if (_offline && !drewTile) {
        const QString note = L::get(QStringLiteral("map_not_available_offline"));
        QFont font = p.font();
        font.setBold(true);
        p.setFont(font);
        const QRect box = p.fontMetrics().boundingRect(rect().adjusted(20, 0, -20, 0), Qt::AlignCenter | Qt::TextWordWrap, note)
                              .adjusted(-12, -8, 12, 8)
                              .translated(0, -height() / 4);
        p.setRenderHint(QPainter::Antialiasing);
        QColor frame = pal.color(QPalette::WindowText);
        frame.setAlpha(70);
        p.setPen(QPen(frame, 1));
        p.setBrush(pal.color(QPalette::Base));
        p.drawRoundedRect(box, 8, 8);
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, note);
    }

    if (_pin) {
        const QPointF at = worldPixel(*_pin, _zoom) - origin;
        p.setRenderHint(QPainter::Antialiasing);
        const double w = kPinSize;
        // A teardrop whose tip is the point.
        QPainterPath pin;
        const QPointF tip = at;
        // With kPinSize 40 the head's centre sits 24.8 pixels above the tip and r is 13.6, so the
        // tip touches the chosen point.
        const QPointF head(at.x(), at.y() - w * 0.62);
        const double r = w * 0.34;
        pin.moveTo(tip);
        pin.cubicTo(QPointF(tip.x() - r * 0.4, tip.y() - r * 0.8), QPointF(head.x() - r, head.y() + r * 0.6),
                    QPointF(head.x() - r, head.y()));
        // The top half of the head's circle, from its left side over the top to its right, joins
        // the two curves into one outline.
        pin.arcTo(QRectF(head.x() - r, head.y() - r, 2 * r, 2 * r), 180, -180);
        pin.cubicTo(QPointF(head.x() + r, head.y() + r * 0.6), QPointF(tip.x() + r * 0.4, tip.y() - r * 0.8), tip);
        p.setPen(QPen(QColor(0x8B, 0x0E, 0x0E), 1.5));
        p.setBrush(QColor(0xE5, 0x39, 0x35));
        p.drawPath(pin);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(head, r * 0.4, r * 0.4);
    }
    // The frame shows keyboard focus; the cross marks the centre that Enter or Space would pin.
    if (hasFocus()) {
        p.setPen(QPen(pal.color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(1, 1, -1, -1));
        // The centre, which Enter marks.
        const QPointF c(width() / 2.0, height() / 2.0);
        p.drawLine(c - QPointF(8, 0), c + QPointF(8, 0));
        p.drawLine(c - QPointF(0, 8), c + QPointF(0, 8));
    }
}

void SlippyMapView::_request(const TileKey& key)
{
    const QString name = key.text();
    // A tile is skipped when there is no network or address, when it failed since the last return
    // online, or when it is already waiting or loading; _queued holds names both waiting and in
    // flight.
    if (!_network || _settings.tileUrlTemplate.isEmpty() || _failed.contains(name) || _queued.contains(name))
        return;
    _queued.insert(name);
    _queue.append(key);
    _pump();
}

void SlippyMapView::_pump()
{
    while (_inFlight < kMaxConnections && !_queue.isEmpty()) {
        // Taken from the back, so tiles asked for by the latest paint load before those of views
        // already panned past.
        const TileKey key = _queue.takeLast();  // the newest view first
        QNetworkRequest request(_settings.tileUrl(key.z, key.x, key.y));
        request.setHeader(QNetworkRequest::UserAgentHeader, _settings.userAgentHeader());
        // Qt's PreferNetwork revalidates cached entries with the server rather than serving stale
        // copies.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
        // Fifteen seconds without transferred data aborts the reply, which then counts as failed.
        request.setTransferTimeout(15000);
        QNetworkReply* reply = _network->get(request);
        ++_inFlight;
        connect(reply, &QNetworkReply::finished, this, [this, reply, key] {
            // The reply is deleted later because its own finished signal is still being handled.
            reply->deleteLater();
            --_inFlight;
            const QString name = key.text();
            _queued.remove(name);
            QPixmap pixmap;
            if (reply->error() == QNetworkReply::NoError && pixmap.loadFromData(reply->readAll())) {
                if (_tiles.size() >= kTileCacheLimit)
                    _tiles.clear();
                _tiles.insert(name, pixmap);
                // A loaded tile proves the network works, ending any offline state.
                _setOffline(false);
                update();
                emit tileLoaded();
            } else {
                // A failed tile is not requested again until the map comes back online.
                _failed.insert(name);
                if (networkDown(reply->error()))
                    _setOffline(true);
            }
            // Each finished reply frees a slot, so the next queued tile is sent here.
            _pump();
        });
    }
}

void SlippyMapView::_setOffline(bool offline)
{
    if (_offline == offline)
        return;
    _offline = offline;
    // Back online: the tiles that failed meanwhile are worth another try.
    if (!offline)
        _failed.clear();
    update();
    emit offlineChanged(offline);
}

void SlippyMapView::_panBy(const QPointF& pixels)
{
    // Moves in world pixels at the current zoom; pointAt then wraps the longitude and clamps the
    // latitude.
    _center = pointAt(worldPixel(_center, _zoom) + pixels, _zoom);
    update();
}

void SlippyMapView::_choose(const GeoPoint& point)
{
    setPin(point);
    setCenter(point);
    emit tapped(point);
}

bool SlippyMapView::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            _pinchScale += gesture->value();
            // Each half unit of accumulated pinch is one zoom step: 0.3 then 0.3 gives 0.6, one
            // step in. The remainder is dropped when a step is taken.
            const int steps = int(std::trunc(_pinchScale * 2));
            if (steps != 0) {
                _pinchScale = 0;
                setZoom(_zoom + steps);
            }
            // A zoom gesture is consumed here, so the base class never handles it.
            return true;
        }
    }
    return QWidget::event(event);
}

void SlippyMapView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    _pressAt = _lastDrag = event->position();
    _dragging = false;
    // A click gives the map keyboard focus, so arrow keys work right after.
    setFocus(Qt::MouseFocusReason);
}

void SlippyMapView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Movement of up to 6 pixels still counts as a click, so a slightly shaky click sets the pin
    // and does not pan.
    if (!_dragging && (event->position() - _pressAt).manhattanLength() > 6) {
        _dragging = true;
        setCursor(Qt::ClosedHandCursor);
    }
    if (_dragging) {
        // Moving by the opposite of the mouse motion keeps the point under the cursor while
        // dragging.
        _panBy(_lastDrag - event->position());
        _lastDrag = event->position();
    }
}

void SlippyMapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // Only a press and release without a drag chooses the point under the cursor.
    if (!_dragging)
        _choose(pointAtWidget(event->position()));
    _dragging = false;
    setCursor(Qt::OpenHandCursor);
}

void SlippyMapView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // One zoom step per wheel event, whatever its size; a purely horizontal scroll changes nothing
    // but is still accepted.
    if (delta != 0)
        setZoom(_zoom + (delta > 0 ? 1 : -1));
    event->accept();
}

void SlippyMapView::keyPressEvent(QKeyEvent* event)
{
    // One press of an arrow pans 96 pixels, whatever the zoom.
    const double step = 96;
    switch (event->key()) {
    case Qt::Key_Left: _panBy({-step, 0}); break;
    case Qt::Key_Right: _panBy({step, 0}); break;
    case Qt::Key_Up: _panBy({0, -step}); break;
    case Qt::Key_Down: _panBy({0, step}); break;
    case Qt::Key_Plus:
    // Equal is accepted too, since on many layouts + needs Shift on the = key.
    case Qt::Key_Equal: setZoom(_zoom + 1); break;
    case Qt::Key_Minus: setZoom(_zoom - 1); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: _choose(_center); break;
    // Other keys go to the base class, and the event is left unaccepted.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

} // namespace quillora
