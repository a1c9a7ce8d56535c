/*
 * Reads the trust settings from the credential store and parses its comma-separated lists of NTP
 * endpoints, probe URLs and probe hosts. Each read function returns the built-in defaults only
 * when the key is absent or the store cannot be read. A stored value is parsed entry by entry and
 * its invalid entries are dropped, so a value with no valid entry yields an empty list rather than
 * the defaults.
 */
#include "core/trust/TrustSettings.h"

#include "core/platform/CredentialStore.h"

#include <QRegularExpression>
#include <QUrl>

namespace quillora {
namespace {

namespace ts = trust_settings;

// A missing value (or a store that cannot be read) gives the defaults.
std::optional<QString> readSetting(CredentialStore& store, const char* key)
{
    // Any store failure reads as an absent value.
    try {
        return store.read(QString::fromLatin1(ts::kNamespace), QString::fromLatin1(key));
    } catch (...) {
        return std::nullopt;
    }
}

bool isHostName(const QString& host)
{
    // A letter, digit or underscore followed by up to 252 more characters that may also include
    // dots and hyphens, so 253 characters at most; individual labels are not checked.
    static const QRegularExpression name(QStringLiteral(R"(^[A-Za-z0-9_]([A-Za-z0-9_.-]{0,252})$)"));
    return name.match(host).hasMatch();
}

bool isIpv6Literal(const QString& host)
{
    // At least two colons and only hex digits, colons and dots, which allows an embedded IPv4
    // tail; nothing stricter is checked.
    static const QRegularExpression v6(QStringLiteral(R"(^[0-9A-Fa-f:.]+$)"));
    return host.count(QLatin1Char(':')) >= 2 && v6.match(host).hasMatch();
}

std::optional<quint16> parsePort(const QString& text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // Zero and values above 65535 are refused: "123" passes, while "70000" is dropped.
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

std::optional<NetworkEndpoint> parseEndpoint(const QString& entry, quint16 defaultPort)
{
    // Bracketed form: "[::1]:1234" gives host ::1 and port 1234, "[::1]" gets the default port,
    // and "[::1]x" is refused.
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        const QString host = entry.mid(1, close - 1);
        const QString rest = entry.mid(close + 1);
        if (!isIpv6Literal(host))
            return std::nullopt;
        if (rest.isEmpty())
            return NetworkEndpoint{host, defaultPort};
        if (!rest.startsWith(QLatin1Char(':')))
            return std::nullopt;
        const auto port = parsePort(rest.mid(1));
        return port ? std::optional(NetworkEndpoint{host, *port}) : std::nullopt;
    }
    // Checked before the host:port split, whose first colon would cut the address; a bare IPv6
    // literal always gets the default port.
    if (isIpv6Literal(entry))
        return NetworkEndpoint{entry, defaultPort};
    // A name or IPv4 address with an optional ":port"; "host:abc" is refused whole.
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? entry : entry.left(colon);
    if (!isHostName(host))
        return std::nullopt;
    if (colon < 0)
        return NetworkEndpoint{host, defaultPort};
    const auto port = parsePort(entry.mid(colon + 1));
    return port ? std::optional(NetworkEndpoint{host, *port}) : std::nullopt;
}

QStringList entries(const QString& text)
{
    QStringList out;
    // Trims each part and drops the empty ones: " a, ,b " gives a and b.
    for (const QString& part : text.split(QLatin1Char(',')))
        if (const QString t = part.trimmed(); !t.isEmpty())
            out << t;
    return out;
}

} // namespace

GeoTrustProfile readGeoTrustProfile(CredentialStore& store)
{
    return geoTrustProfileFromStorage(readSetting(store, ts::kGeoTrustProfile));
}

TimeTrustProfile readTimeTrustProfile(CredentialStore& store)
{
    return timeTrustProfileFromStorage(readSetting(store, ts::kTimeTrustProfile));
}

const QList<NetworkEndpoint>& defaultNtpServers()
{
    // Five operators, the public pool first.
    static const QList<NetworkEndpoint> servers{
        {QStringLiteral("pool.ntp.org"), ts::kNtpPort},
        {QStringLiteral("time.cloudflare.com"), ts::kNtpPort},
        {QStringLiteral("time.google.com"), ts::kNtpPort},
        {QStringLiteral("time.windows.com"), ts::kNtpPort},
        {QStringLiteral("time.apple.com"), ts::kNtpPort},
    };
    return servers;
}

const QStringList& defaultConnectivityProbeUrls()
{
    // Two public DNS resolvers by address, three large web services by name.
    static const QStringList urls{
        QStringLiteral("https://1.1.1.1/"),
        QStringLiteral("https://8.8.8.8/"),
        QStringLiteral("https://www.google.com/generate_204"),
        QStringLiteral("https://www.microsoft.com/"),
        QStringLiteral("https://www.apple.com/library/test/success.html"),
    };
    return urls;
}

const QStringList& defaultDnsProbeHosts()
{
    static const QStringList hosts{
        QStringLiteral("google.com"),
        QStringLiteral("cloudflare.com"),
        QStringLiteral("microsoft.com"),
        QStringLiteral("apple.com"),
    };
    return hosts;
}

QList<NetworkEndpoint> parseEndpointList(const QString& text, quint16 defaultPort)
{
    QList<NetworkEndpoint> out;
    for (const QString& entry : entries(text))
        if (const auto endpoint = parseEndpoint(entry, defaultPort))
            out << *endpoint;
    return out;
}

QStringList parseProbeUrlList(const QString& text)
{
    QStringList out;
    for (const QString& entry : entries(text)) {
        // Keeps only valid http or https URLs with a host, stored as QUrl renders them.
        const QUrl url(entry, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
            out << url.toString();
    }
    return out;
}

QStringList parseHostList(const QString& text)
{
    QStringList out;
    for (const QString& entry : entries(text))
        if (isHostName(entry) || isIpv6Literal(entry))
            out << entry;
    return out;
}

QList<NetworkEndpoint> readNtpServers(CredentialStore& store)
{
    const auto value = readSetting(store, ts::kNtpServers);
    // Entries without a port get the standard NTP port.
    return value ? parseEndpointList(*value, ts::kNtpPort) : defaultNtpServers();
}

QStringList readConnectivityProbeUrls(CredentialStore& store)
{
    const auto value = readSetting(store, ts::kConnectivityProbeUrls);
    return value ? parseProbeUrlList(*value) : defaultConnectivityProbeUrls();
}

QStringList readDnsProbeHosts(CredentialStore& store)
{
    const auto value = readSetting(store, ts::kDnsProbeHosts);
    return value ? parseHostList(*value) : defaultDnsProbeHosts();
}

} // namespace quillora
