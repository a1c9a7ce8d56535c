#pragma once

#include "core/trust/GeoTrust.h"
#include "core/trust/MapServices.h"

#include <QHash>
#include <QPixmap>
#include <QPointF>
#include <QSet>
#include <QWidget>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillora {

// A map of 256-pixel z/x/y tiles with a pin. Tiles come through the given
// network manager (its cache decides freshness), two at a time, with the
// program's User-Agent; past the tile server's last level the deepest tiles
// are enlarged. When tiles cannot be had it still works as a grid with the
// pin and says the map is not available offline.
//
// Mouse: click sets the pin, drag pans, wheel zooms. Keyboard: arrows pan,
// + and - zoom, Enter or Space sets the pin at the centre.
class SlippyMapView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTileSize = 256;
    static constexpr int kMinZoom = 3;
    static constexpr int kMaxZoom = 21;
    static constexpr int kMaxTileZoom = 19;
    static constexpr int kPinSize = 40;
    static constexpr int kMaxConnections = 2;

    SlippyMapView(MapSettings settings, QNetworkAccessManager* network, QWidget* parent = nullptr);

    GeoPoint center() const { return _center; }
    int zoom() const { return _zoom; }
    std::optional<GeoPoint> pin() const { return _pin; }
    bool offline() const { return _offline; }
    int loadedTiles() const { return int(_tiles.size()); }

    void setCenter(const GeoPoint& point);
    // Held within kMinZoom..kMaxZoom.
    void setZoom(int zoom);
    void setPin(const GeoPoint& point);

    // Web Mercator: a point's position in pixels of the whole world at `zoom`.
    static QPointF worldPixel(const GeoPoint& point, int zoom);
    static GeoPoint pointAt(const QPointF& worldPixel, int zoom);
    // The point under a position of this widget.
    GeoPoint pointAtWidget(const QPointF& position) const;

    QSize sizeHint() const override { return {640, 420}; }

signals:
    // The user chose a point (click, tap or Enter).
    void tapped(const GeoPoint& point);
    void zoomChanged(int zoom);
    void offlineChanged(bool offline);
    void tileLoaded();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct TileKey {
        int z, x, y;
        QString text() const { return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y); }
    };
    void _request(const TileKey& key);
    void _pump();
    void _setOffline(bool offline);
    void _panBy(const QPointF& pixels);
    void _choose(const GeoPoint& point);
    void _describe();

    MapSettings _settings;
    QNetworkAccessManager* _network;
    GeoPoint _center{0, 0};
    int _zoom = 13;
    std::optional<GeoPoint> _pin;
    QHash<QString, QPixmap> _tiles;
    QSet<QString> _failed;
    QSet<QString> _queued;
    QList<TileKey> _queue;
    int _inFlight = 0;
    bool _offline = false;
    QPointF _pressAt;
    QPointF _lastDrag;
    bool _dragging = false;
    double _pinchScale = 0;
};

} // namespace quillora
