#pragma once

#include "core/trust/GeoTrust.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace quillora {

class Preferences;

// Where map tiles and address answers come from, and how the program names
// itself to those services. Each value is a preference; a missing or blank
// one gives the public default.
struct MapSettings {
    // "{z}", "{x}" and "{y}" are replaced; 256-pixel tiles.
    QString tileUrlTemplate;
    QUrl tileAttributionUrl;
    // The geocoder's base; "/search" is added.
    QUrl geocoderBaseUrl;
    QUrl geocoderAttributionUrl;
    QString contactWeb;
    QString contactEmail;
    // Blank: built from the contact items.
    QString userAgent;

    static constexpr const char* kTileUrlKey = "map_tile_url";
    static constexpr const char* kTileAttributionKey = "map_tile_attribution_url";
    static constexpr const char* kGeocoderUrlKey = "map_geocoder_url";
    static constexpr const char* kGeocoderAttributionKey = "map_geocoder_attribution_url";
    static constexpr const char* kContactWebKey = "contact_web";
    static constexpr const char* kContactEmailKey = "contact_email";
    static constexpr const char* kUserAgentKey = "http_user_agent";

    static MapSettings defaults();
    static MapSettings read(const Preferences& preferences);

    // "Quillora/1.0 (web; mailto:email)" unless a User-Agent is set.
    QByteArray userAgentHeader() const;
    QUrl tileUrl(int zoom, int x, int y) const;
};

// One suggestion of the geocoder: its address line and its coordinate texts
// as they came.
struct AddressSuggestion {
    QString addressText;
    std::optional<QString> lat;
    std::optional<QString> lon;
};

namespace address_search {

inline constexpr int kMinimumQueryLength = 3;

// The search request for `query`: every value percent-encoded.
QUrl searchUrl(const MapSettings& settings, const QString& query, const QString& language);
// The suggestions of an answer: a 200 with a JSON list, its body decoded by
// the charset of `contentType` (UTF-8 when none). Anything else is empty.
QList<AddressSuggestion> parseAnswer(int status, const QByteArray& body, const QByteArray& contentType);
// "road, house_number, suburb, city|town|village, state, country", blanks left out.
QString addressLine(const QVariantMap& address);
// The point of a suggestion: both numbers readable, finite and in range.
std::optional<GeoPoint> pointOf(const AddressSuggestion& suggestion);
// The system's language with deprecated subtags replaced, else the
// program's language, else "en".
QString languageCode(const QString& systemLanguage, const QString& programLanguage);

} // namespace address_search

} // namespace quillora
