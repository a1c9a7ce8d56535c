#pragma once

#include "core/trust/GeoTrust.h"
#include "core/trust/MapServices.h"

#include <QVariant>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QStackedWidget;

namespace quillora {

class AddressSearchBar;
class Navigation;
class PositionSource;
class SlippyMapView;
class UrlLauncher;

// How a point travels through navigation: {"latitude", "longitude"}.
QVariant geoPointToVariant(const GeoPoint& point);
std::optional<GeoPoint> geoPointFromVariant(const QVariant& value);
// Decimal degrees as typed ("55.7558", "-0,5"); nothing unless finite and
// within `limit`.
std::optional<double> parseDegrees(const QString& text, double limit);

struct LocationPickerServices {
    MapSettings settings;
    // Tiles are kept here between runs; empty: no disk cache.
    QString cacheDirectory;
    // The language the geocoder answers in.
    QString language;
    PositionSource& position;
    UrlLauncher& urls;
};

// Choosing a target point: a map to click, an address search, and two
// fields for latitude and longitude that work without any network. The
// check button hands the point back through navigation.
class LocationPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStartZoom = 13;
    static constexpr int kPositionTimeLimitMs = 15000;

    // Without an initial point the device position is asked for first
    // (latitude 0, longitude 0 when there is none).
    LocationPicker(Navigation& navigation, std::optional<GeoPoint> initial, LocationPickerServices services,
                   QWidget* parent = nullptr);
    ~LocationPicker() override;

    std::optional<GeoPoint> current() const { return _current; }
    SlippyMapView* map() const { return _map; }
    AddressSearchBar* searchBar() const { return _search; }
    QLineEdit* latitudeField() const { return _latitude; }
    QLineEdit* longitudeField() const { return _longitude; }

    void setCurrent(const GeoPoint& point);
    // Takes the two fields; false (with a message) when they do not hold a point.
    bool applyFields();
    // Closes the picker with the current point.
    void confirm();

signals:
    // The starting point is known and the map is shown.
    void ready();

private:
    void _start(const GeoPoint& point);

    Navigation& _navigation;
    LocationPickerServices _services;
    std::optional<GeoPoint> _current;
    QNetworkAccessManager* _network;
    QStackedWidget* _pages;
    SlippyMapView* _map;
    AddressSearchBar* _search;
    QLineEdit* _latitude;
    QLineEdit* _longitude;
    QLabel* _fieldError;
};

} // namespace quillora
