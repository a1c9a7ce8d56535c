#pragma once

#include "core/platform/NetworkTime.h"
#include "core/trust/GeoTrust.h"
#include "core/trust/TimeTrust.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quillora {

class CredentialStore;

// The secure settings the trust sources read, stored under their plain keys
// in the "settings" namespace. Lists are comma-separated; a missing key gives
// the public defaults, an empty value an empty list (offline at once).
namespace trust_settings {
inline constexpr const char* kNamespace = "settings";
inline constexpr const char* kGeoTrustProfile = "geo_trust_profile";
inline constexpr const char* kTimeTrustProfile = "time_trust_profile";
inline constexpr const char* kNtpServers = "ntp_servers";
inline constexpr const char* kConnectivityProbeUrls = "connectivity_probe_urls";
inline constexpr const char* kDnsProbeHosts = "dns_probe_hosts";
inline constexpr quint16 kNtpPort = 123;
} // namespace trust_settings

// Strict when the value is not "balanced" or the store cannot be read.
GeoTrustProfile readGeoTrustProfile(CredentialStore& store);
TimeTrustProfile readTimeTrustProfile(CredentialStore& store);

QList<NetworkEndpoint> readNtpServers(CredentialStore& store);
QStringList readConnectivityProbeUrls(CredentialStore& store);
QStringList readDnsProbeHosts(CredentialStore& store);

const QList<NetworkEndpoint>& defaultNtpServers();
const QStringList& defaultConnectivityProbeUrls();
const QStringList& defaultDnsProbeHosts();

// "host", "host:port", "[v6]:port" or a bare IPv6 address; malformed entries
// are left out.
QList<NetworkEndpoint> parseEndpointList(const QString& text, quint16 defaultPort);
// Only absolute http and https addresses with a host are kept.
QStringList parseProbeUrlList(const QString& text);
QStringList parseHostList(const QString& text);

} // namespace quillora
