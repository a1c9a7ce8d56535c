/*
 * A screen for choosing a geographic point. It holds a stacked widget with a waiting page and a
 * main page, which has address search, a tappable map, coordinate fields and attribution links.
 * Search, map taps and the fields all lead to setCurrent, which keeps _current, the map pin and
 * centre, and both text fields in step. Without an initial point, a background task asks the
 * position source, and its result (or 0,0) goes through _start, which shows the main page and
 * emits ready. confirm hands _current back through Navigation as a variant map.
 */
#include "ui/LocationPicker.h"

#include "core/platform/PositionSource.h"
#include "core/platform/UrlLauncher.h"
#include "core/text/Localization.h"
#include "ui/AddressSearchBar.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/Navigation.h"
#include "ui/SlippyMapView.h"

#include <QBoxLayout>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <cmath>

namespace quillora {
namespace {

QString text(const char* key)
{
    // The keys are plain ASCII literals, so a Latin-1 conversion is enough.
    return L::get(QString::fromLatin1(key));
}

QString degrees(double value)
{
    // The value is written with six fixed decimals, for example 55.7558 becomes "55.755800".
    // confirm compares field text against this exact form to detect edits.
    return QString::number(value, 'f', 6);
}

// What the start-up lookup found: a point, or that location is switched off.
struct StartPosition {
    // This stays empty when the fix has non-finite coordinates or the service is off.
    std::optional<GeoPoint> point;
    bool serviceDisabled = false;
};

} // namespace

QVariant geoPointToVariant(const GeoPoint& point)
{
    // These key names must match the ones geoPointFromVariant looks for.
    return QVariantMap{{QStringLiteral("latitude"), point.latitude}, {QStringLiteral("longitude"), point.longitude}};
}

std::optional<GeoPoint> geoPointFromVariant(const QVariant& value)
{
    const QVariantMap map = value.toMap();
    // A value that is not a map turns into an empty map, which also ends here.
    if (!map.contains(QStringLiteral("latitude")) || !map.contains(QStringLiteral("longitude")))
        return std::nullopt;
    bool okLat = false;
    bool okLon = false;
    const double lat = map.value(QStringLiteral("latitude")).toDouble(&okLat);
    const double lon = map.value(QStringLiteral("longitude")).toDouble(&okLon);
    // Non-numeric, NaN or infinite values are rejected, and so are values out of range. Exactly
    // ±90 and ±180 are accepted.
    if (!okLat || !okLon || !std::isfinite(lat) || !std::isfinite(lon) || std::abs(lat) > 90 || std::abs(lon) > 180)
        return std::nullopt;
    return GeoPoint{lat, lon};
}

std::optional<double> parseDegrees(const QString& input, double limit)
{
    QString t = input.trimmed();
    // A comma is accepted as a decimal separator: " -0,5° " becomes "-0.5°", then "-0.5", then
    // -0.5. A thousands separator such as "1,234.5" becomes "1.234.5" and fails.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    t.remove(QChar(0x00B0));  // a trailing degree sign
    bool ok = false;
    const double value = t.toDouble(&ok);
    // The limit is inclusive: "90" passes as a latitude, but "90.1" does not.
    if (!ok || !std::isfinite(value) || std::abs(value) > limit)
        return std::nullopt;
    return value;
}

LocationPicker::LocationPicker(Navigation& navigation, std::optional<GeoPoint> initial,
                               LocationPickerServices services, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _services(std::move(services))
{
    setObjectName(QStringLiteral("locationPicker"));
    _network = new QNetworkAccessManager(this);
    // Tiles are cached only when a directory is given and can be created. Otherwise requests go
    // out without a disk cache.
    if (!_services.cacheDirectory.isEmpty() && QDir().mkpath(_services.cacheDirectory)) {
        auto* cache = new QNetworkDiskCache(_network);
        cache->setCacheDirectory(_services.cacheDirectory);
        // The cache is capped at 64 MiB. It is parented to the manager, so both go away together.
        cache->setMaximumCacheSize(64LL * 1024 * 1024);
        _network->setCache(cache);
    }

    _pages = new QStackedWidget;
    auto* waiting = new QWidget;
    auto* waitColumn = new QVBoxLayout(waiting);
    waitColumn->addStretch(1);
    auto* spinner = new QProgressBar;
    // A 0..0 range turns the progress bar into a busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(240);
    spinner->setAccessibleName(text("select_location"));
    waitColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    waitColumn->addStretch(1);
    // The order of insertion fixes the indices: 0 is this waiting page, and 1 is the main page
    // that _start switches to.
    _pages->addWidget(waiting);

    auto* main = new QWidget;
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    _search = new AddressSearchBar(_services.settings, _network, _services.language);
    connect(_search, &AddressSearchBar::addressSelected, this,
            [this](const GeoPoint& point, const QString&) { setCurrent(point); });
    column->addWidget(_search);

    _map = new SlippyMapView(_services.settings, _network);
    _map->setZoom(kStartZoom);
    connect(_map, &SlippyMapView::tapped, this, [this](const GeoPoint& point) { setCurrent(point); });
    column->addWidget(_map, 1);

    // Typed coordinates: the way to choose a point when the map cannot load.
    auto* fields = new QHBoxLayout;
    auto* latLabel = new QLabel(text("latitude"));
    _latitude = new QLineEdit;
    _latitude->setObjectName(QStringLiteral("latitudeField"));
    _latitude->setAccessibleName(text("latitude"));
    _latitude->setPlaceholderText(QStringLiteral("-90 … 90"));
    latLabel->setBuddy(_latitude);
    auto* lonLabel = new QLabel(text("longitude"));
    _longitude = new QLineEdit;
    _longitude->setObjectName(QStringLiteral("longitudeField"));
    _longitude->setAccessibleName(text("longitude"));
    _longitude->setPlaceholderText(QStringLiteral("-180 … 180"));
    lonLabel->setBuddy(_longitude);
    auto* apply = new QPushButton(themedIcon(QStringLiteral("target"), QPalette::ButtonText), text("show_on_map"));
    apply->setObjectName(QStringLiteral("applyCoordinates"));
    connect(apply, &QPushButton::clicked, this, &LocationPicker::applyFields);
    connect(_latitude, &QLineEdit::returnPressed, this, &LocationPicker::applyFields);
    connect(_longitude, &QLineEdit::returnPressed, this, &LocationPicker::applyFields);
    fields->addWidget(latLabel);
    fields->addWidget(_latitude, 1);
    fields->addWidget(lonLabel);
    fields->addWidget(_longitude, 1);
    fields->addWidget(apply);
    column->addLayout(fields);
    _fieldError = new QLabel;
    _fieldError->setObjectName(QStringLiteral("coordinateError"));
    _fieldError->setProperty("textStyle", "error");
    _fieldError->hide();
    column->addWidget(_fieldError);

    auto* links = new QHBoxLayout;
    links->addStretch(1);
    // This builds a flat, underlined link button. It is disabled when the URL is invalid or the
    // launcher says it cannot open it.
    const auto link = [this](const char* key, const QUrl& url, const char* name) {
        auto* b = new QPushButton(text(key));
        b->setObjectName(QString::fromLatin1(name));
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px 4px; "
                                        "font-weight: normal; text-decoration: underline; }"));
        b->setToolTip(url.toString());
        b->setEnabled(url.isValid() && _services.urls.canOpen(url));
        connect(b, &QPushButton::clicked, this, [this, url] { _services.urls.openUrl(url); });
        return b;
    };
    links->addWidget(link("map_attribution_osm", _services.settings.tileAttributionUrl, "tileAttribution"));
    links->addWidget(new QLabel(QStringLiteral("|")));
    links->addWidget(link("map_attribution_nominatim", _services.settings.geocoderAttributionUrl, "geocoderAttribution"));
    links->addStretch(1);
    column->addLayout(links);
    _pages->addWidget(main);

    auto* check = new QToolButton;
    check->setObjectName(QStringLiteral("confirmLocation"));
    check->setIcon(themedIcon(QStringLiteral("check"), QPalette::WindowText));
    check->setToolTip(text("confirm_location"));
    check->setAccessibleName(text("confirm_location"));
    connect(check, &QToolButton::clicked, this, &LocationPicker::confirm);
    // The pages sit inside the shell, with the check button in its bar.
    auto* shell = new AppShell(text("select_location"), {check}, _pages);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // With a given point there is no position lookup, and the check button stays enabled.
    if (initial) {
        _start(*initial);
        return;
    }
    // Confirming stays blocked until ready, which the lookup below triggers in every case.
    check->setEnabled(false);
    connect(this, &LocationPicker::ready, check, [check] { check->setEnabled(true); });
    runInBackground<StartPosition>(
        this,
        [&position = _services.position](const ProgressReport&) {
            StartPosition found;
            if (!position.isLocationServiceEnabled()) {
                found.serviceDisabled = true;
                return found;
            }
            // This call waits for a high-accuracy fix for at most kPositionTimeLimitMs (15000 ms).
            const PositionFix fix = position.getCurrentPosition(PositionAccuracy::high, kPositionTimeLimitMs);
            if (std::isfinite(fix.latitude) && std::isfinite(fix.longitude))
                found.point = GeoPoint{fix.latitude, fix.longitude};
            return found;
        },
        {},
        [this](BackgroundOutcome<StartPosition> outcome) {
            // The fallback is also used when the task fails and produces no value.
            const GeoPoint fallback{0, 0};
            if (outcome.value && outcome.value->serviceDisabled) {
                auto* box = new QMessageBox(QMessageBox::Information, text("geolocation_disabled"),
                                            text("enable_geolocation"), QMessageBox::NoButton, this);
                box->setObjectName(QStringLiteral("geolocationDisabled"));
                // The box is non-modal and deletes itself on close, so the map opens behind it at
                // once.
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->addButton(text("ok"), QMessageBox::AcceptRole);
                box->open();
            }
            _start(outcome.value && outcome.value->point ? *outcome.value->point : fallback);
        });
}

LocationPicker::~LocationPicker() = default;

void LocationPicker::_start(const GeoPoint& point)
{
    // The point is set before the page switch, so the map is already centred and pinned when it
    // appears. ready comes last.
    setCurrent(point);
    _pages->setCurrentIndex(1);
    _map->setFocus();
    emit ready();
}

void LocationPicker::setCurrent(const GeoPoint& point)
{
    _current = point;
    _map->setPin(point);
    _map->setCenter(point);
    _latitude->setText(degrees(point.latitude));
    _longitude->setText(degrees(point.longitude));
    // Any successful choice, from a tap, a search or the fields, clears an earlier field error.
    _fieldError->hide();
}

bool LocationPicker::applyFields()
{
    const std::optional<double> lat = parseDegrees(_latitude->text(), 90.0);
    const std::optional<double> lon = parseDegrees(_longitude->text(), 180.0);
    if (!lat || !lon) {
        // When both fields are wrong, the latitude error is the one reported.
        _fieldError->setText(text(!lat ? "invalid_latitude" : "invalid_longitude"));
        _fieldError->show();
        (!lat ? _latitude : _longitude)->setFocus();
        return false;
    }
    setCurrent({*lat, *lon});
    return true;
}

void LocationPicker::confirm()
{
    // Nothing happens before a point exists.
    if (!_current)
        return;
    // Coordinates typed but not yet applied count as the choice.
    const bool edited = _latitude->text() != degrees(_current->latitude)
        || _longitude->text() != degrees(_current->longitude);
    // Invalid typed coordinates keep the picker open, with the field error shown.
    if (edited && !applyFields())
        return;
    _navigation.back(geoPointToVariant(*_current));
}

} // namespace quillora
