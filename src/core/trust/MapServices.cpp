/*
 * Configures and talks to map services. MapSettings gathers the tile address template, attribution
 * links, geocoder base and contact details from preferences, with built-in defaults, and derives
 * the User-Agent header and concrete tile addresses from them. address_search builds a geocoder
 * search address, decodes the JSON answer into suggestions, formats address lines, checks
 * suggestion coordinates and chooses the request language. Nothing here sends a request;
 * parseAnswer takes the status, body and content type of one.
 */
#include "core/trust/MapServices.h"

#include "core/platform/Preferences.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QVariantMap>

#include <cmath>

namespace quillora {
namespace {

// The value is trimmed, and a blank one such as "  " falls back like a missing one.
QString preference(const Preferences& preferences, const char* key, const QString& fallback)
{
    const std::optional<QString> value = preferences.value(QString::fromLatin1(key));
    return value && !value->trimmed().isEmpty() ? value->trimmed() : fallback;
}

// The limit itself is allowed: "90" passes as a latitude, "90.5" does not; unparsable or
// non-finite text gives nothing.
std::optional<double> coordinate(const std::optional<QString>& text, double limit)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::abs(value) > limit)
        return std::nullopt;
    return value;
}

// Numbers are written with 17 significant digits so the double reads back unchanged; strings are
// kept as they came; any other type gives nothing.
std::optional<QString> numberText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return std::nullopt;
}

} // namespace

MapSettings MapSettings::defaults()
{
    MapSettings s;
    s.tileUrlTemplate = QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png");
    s.tileAttributionUrl = QUrl(QStringLiteral("https://www.openstreetmap.org/copyright"));
    s.geocoderBaseUrl = QUrl(QStringLiteral("https://nominatim.openstreetmap.org"));
    s.geocoderAttributionUrl = QUrl(QStringLiteral("https://nominatim.org"));
    s.contactWeb = QStringLiteral("https://quillora.app");
    s.contactEmail = QStringLiteral("support@quillora.app");
    return s;
}

MapSettings MapSettings::read(const Preferences& preferences)
{
    // Each field falls back on its own, so one preference changes only its own field; userAgent
    // defaults to empty, which makes userAgentHeader build one.
    const MapSettings d = defaults();
    MapSettings s;
    s.tileUrlTemplate = preference(preferences, kTileUrlKey, d.tileUrlTemplate);
    s.tileAttributionUrl = QUrl(preference(preferences, kTileAttributionKey, d.tileAttributionUrl.toString()));
    s.geocoderBaseUrl = QUrl(preference(preferences, kGeocoderUrlKey, d.geocoderBaseUrl.toString()));
    s.geocoderAttributionUrl =
        QUrl(preference(preferences, kGeocoderAttributionKey, d.geocoderAttributionUrl.toString()));
    s.contactWeb = preference(preferences, kContactWebKey, d.contactWeb);
    s.contactEmail = preference(preferences, kContactEmailKey, d.contactEmail);
    s.userAgent = preference(preferences, kUserAgentKey, {});
    return s;
}

// Example: with both contacts set the result is "Quillora/1.0 (web; mailto:email)"; with both
// empty it is just "Quillora/1.0".
QByteArray MapSettings::userAgentHeader() const
{
    if (!userAgent.isEmpty())
        return userAgent.toUtf8();
    QStringList contact;
    if (!contactWeb.isEmpty())
        contact << contactWeb;
    if (!contactEmail.isEmpty())
        contact << QStringLiteral("mailto:") + contactEmail;
    QString agent = QStringLiteral("Quillora/1.0");
    if (!contact.isEmpty())
        agent += QStringLiteral(" (") + contact.join(QStringLiteral("; ")) + QLatin1Char(')');
    // A header value may not break the line.
    agent.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return agent.toUtf8();
}

// Every occurrence of each placeholder is replaced; the numbers are not range-checked.
QUrl MapSettings::tileUrl(int zoom, int x, int y) const
{
    QString url = tileUrlTemplate;
    url.replace(QLatin1String("{z}"), QString::number(zoom));
    url.replace(QLatin1String("{x}"), QString::number(x));
    url.replace(QLatin1String("{y}"), QString::number(y));
    return QUrl(url);
}

namespace address_search {

QUrl searchUrl(const MapSettings& settings, const QString& query, const QString& language)
{
    // A slash is added when missing, so base paths "/api" and "/api/" both give "/api/search"; any
    // query already on the base is replaced below.
    QUrl url = settings.geocoderBaseUrl;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("search"));
    const std::pair<const char*, QString> items[] = {
        {"q", query},          {"format", QStringLiteral("json")}, {"addressdetails", QStringLiteral("1")},
        {"limit", QStringLiteral("10")}, {"accept-language", language}, {"email", settings.contactEmail}};
    // Each value is percent-encoded and StrictMode keeps the text as given, so '&' or '=' inside
    // the query cannot split parameters: "a&b" is sent as "a%26b". Empty values are still sent,
    // e.g. "email=".
    QByteArray encoded;
    for (const auto& [name, value] : items) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += name;
        encoded += '=';
        encoded += QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return url;
}

QList<AddressSuggestion> parseAnswer(int status, const QByteArray& body, const QByteArray& contentType)
{
    // A failed request and an empty result list look the same to the caller.
    if (status != 200 || body.isEmpty())
        return {};
    QByteArray charset = "utf-8";
    // The charset name is matched case-insensitively, quotes are removed and the last one wins:
    // `charset="ISO-8859-1"` gives ISO-8859-1.
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.toLower().startsWith("charset="))
            charset = item.mid(8).trimmed().replace('"', "");
    }
    // An unknown charset name or a decoding error gives an empty list rather than a partial one.
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return {};
    const QString text = decoder(body);
    if (decoder.hasError())
        return {};
    // Re-encoded because fromJson reads UTF-8 bytes; invalid JSON yields a null document, which
    // fails the array test.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isArray())
        return {};
    QList<AddressSuggestion> out;
    for (const QJsonValue& entry : document.array()) {
        // Entries that are not objects are skipped; every object yields a suggestion, even one
        // with no address or coordinates.
        if (!entry.isObject())
            continue;
        const QJsonObject object = entry.toObject();
        AddressSuggestion s;
        // A missing "address" gives an empty map and an empty line, so display_name is used
        // instead, and it may be empty too.
        s.addressText = addressLine(object.value(QStringLiteral("address")).toObject().toVariantMap());
        if (s.addressText.isEmpty())
            s.addressText = object.value(QStringLiteral("display_name")).toString();
        s.lat = numberText(object.value(QStringLiteral("lat")));
        s.lon = numberText(object.value(QStringLiteral("lon")));
        out.append(s);
    }
    return out;
}

QString addressLine(const QVariantMap& address)
{
    QStringList parts;
    // Returns whether something was added, which the chain for the city relies on.
    const auto add = [&](const char* key) {
        const QString value = address.value(QString::fromLatin1(key)).toString().trimmed();
        if (!value.isEmpty())
            parts << value;
        return !value.isEmpty();
    };
    add("road");
    add("house_number");
    add("suburb");
    // Short-circuit: only the first non-blank of city, town and village is used.
    add("city") || add("town") || add("village");
    add("state");
    add("country");
    return parts.join(QStringLiteral(", "));
}

std::optional<GeoPoint> pointOf(const AddressSuggestion& suggestion)
{
    const std::optional<double> lat = coordinate(suggestion.lat, 90.0);
    const std::optional<double> lon = coordinate(suggestion.lon, 180.0);
    if (!lat || !lon)
        return std::nullopt;
    return GeoPoint{*lat, *lon};
}

QString languageCode(const QString& systemLanguage, const QString& programLanguage)
{
    // Keeps only the primary subtag, lowercased: "pt_BR" gives "pt", "zh-Hant-TW" gives "zh", "IW"
    // gives "iw" and then "he".
    QString code = systemLanguage.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).trimmed().toLower();
    static const QHash<QString, QString> replaced{{QStringLiteral("iw"), QStringLiteral("he")},
                                                  {QStringLiteral("in"), QStringLiteral("id")},
                                                  {QStringLiteral("mo"), QStringLiteral("ro")},
                                                  {QStringLiteral("ji"), QStringLiteral("yi")},
                                                  {QStringLiteral("jw"), QStringLiteral("jv")}};
    code = replaced.value(code, code);
    // "C" and "POSIX" name no language, so they fall back to the program's language (only
    // trimmed), then to "en".
    if (code == QLatin1String("c") || code == QLatin1String("posix"))
        code.clear();
    if (code.isEmpty())
        code = programLanguage.trimmed();
    return code.isEmpty() ? QStringLiteral("en") : code;
}

} // namespace address_search

} // namespace quillora
