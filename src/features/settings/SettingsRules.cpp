/*
 * Holds the rules behind the settings screen as free functions and one small class. The clean-up
 * rules take a state and one user change and return the new state plus whether a clean-up runs
 * now, storing nothing themselves. The server-list code validates, reads, stores and restores five
 * lists: time servers and probes go to the secure settings as comma-joined text, and the two map
 * services go to the preferences as one value each. The rest resets stored settings, reads the
 * trusted clock's stored figures and picks the language and resource path of a trust document.
 */
#include "features/settings/SettingsRules.h"

#include "core/platform/CredentialStore.h"
#include "core/platform/Preferences.h"
#include "core/settings/SecureSettingsService.h"
#include "core/text/LocalizedError.h"
#include "core/trust/MapServices.h"
#include "core/trust/OfflineManager.h"
#include "core/trust/TrustSettings.h"

#include <QHash>
#include <QUrl>

namespace quillora {

// ---- Capsule history clean-up ----

namespace cleanup_rules {
namespace {
// Every clean-up rule ends here: a run is asked for only when auto clean-up is on and a positive
// number of days is kept, so {autoCleanup=true, days=0} gives runNow=false.
CleanupChange withRun(CleanupState s)
{
    return {s, s.autoCleanup && s.days > 0};
}
} // namespace

// Switching off keeps the stored days and never runs; switching on from {false, 0} gives {true,
// 30} with runNow=true, while switching on with 90 days keeps 90.
CleanupChange autoCleanupToggled(CleanupState s, bool on)
{
    s.autoCleanup = on;
    if (on && s.days <= 0)
        s.days = kDefaultDays;
    return withRun(s);
}

// The day count drives the switch: 7 gives {autoCleanup=true, days=7} and a run, 0 turns clean-up
// off, and -3 is clamped to 0 and also turns it off.
CleanupChange daysChosen(CleanupState s, int days)
{
    s.days = std::max(0, days);
    s.autoCleanup = s.days > 0;
    return withRun(s);
}

// Changing a delete option while clean-up is active (on, with days above 0) asks for an immediate
// run with the new option; while inactive only the value changes.
CleanupChange deleteFilesChosen(CleanupState s, bool deleteFiles)
{
    s.deleteFiles = deleteFiles;
    return withRun(s);
}

CleanupChange deleteTempToggled(CleanupState s, bool deleteTemp)
{
    s.deleteTemp = deleteTemp;
    return withRun(s);
}
} // namespace cleanup_rules

// ---- Outside servers ----

namespace {

constexpr int kManyEntries = 16;

// The three lists kept in the secure settings; nullptr marks the map lists, and callers use that
// null to switch to the preferences.
const char* secureKeyOf(ServerList list)
{
    switch (list) {
    case ServerList::timeServers: return trust_settings::kNtpServers;
    case ServerList::connectivityProbes: return trust_settings::kConnectivityProbeUrls;
    case ServerList::dnsProbes: return trust_settings::kDnsProbeHosts;
    default: return nullptr;
    }
}

// Reached only after secureKeyOf returned nullptr, so only the two map lists arrive here.
const char* preferenceKeyOf(ServerList list)
{
    switch (list) {
    case ServerList::mapTiles: return MapSettings::kTileUrlKey;
    case ServerList::addressSearch: return MapSettings::kGeocoderUrlKey;
    default: return nullptr;
    }
}

// Parsed in strict mode; only an http or https scheme, in any case, with a non-empty host passes,
// so an ftp address or one without a host fails.
bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

bool isValidLine(ServerList list, const QString& line)
{
    // The secure settings keep lists comma-separated.
    if (line.contains(QLatin1Char(',')) || line.contains(QLatin1Char(' ')))
        return false;
    // For the three secure lists the shared parsers decide, and a line passes only when it parses
    // to exactly one entry; zero or several entries fail.
    switch (list) {
    case ServerList::timeServers:
        return parseEndpointList(line, trust_settings::kNtpPort).size() == 1;
    case ServerList::connectivityProbes:
        return parseProbeUrlList(line).size() == 1;
    case ServerList::dnsProbes:
        return parseHostList(line).size() == 1;
    // A tile template must hold all three placeholders; each is replaced by 1 so the result can be
    // checked as an ordinary web address.
    case ServerList::mapTiles: {
        for (const char* part : {"{z}", "{x}", "{y}"})
            if (!line.contains(QLatin1String(part)))
                return false;
        QString sample = line;
        sample.replace(QLatin1String("{z}"), QLatin1String("1"))
            .replace(QLatin1String("{x}"), QLatin1String("1"))
            .replace(QLatin1String("{y}"), QLatin1String("1"));
        return isWebAddress(sample);
    }
    case ServerList::addressSearch:
        return isWebAddress(line);
    }
    return false;
}

// Trims every line and drops blank ones, keeping order and duplicates; store uses it before
// writing and defaultServerLines after splitting a stored default.
QStringList entries(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty())
            out << line.trimmed();
    return out;
}

} // namespace

// This order is the order of the editors on the settings screen; the map lists take one entry
// each.
const QList<ServerListInfo>& serverLists()
{
    static const QList<ServerListInfo> lists{
        {ServerList::timeServers, "settings_time_servers", "settings_time_servers_hint", kManyEntries},
        {ServerList::connectivityProbes, "settings_probe_urls", "settings_probe_urls_hint", kManyEntries},
        {ServerList::dnsProbes, "settings_dns_hosts", "settings_dns_hosts_hint", kManyEntries},
        {ServerList::mapTiles, "settings_map_tiles", "settings_map_tiles_hint", 1},
        {ServerList::addressSearch, "settings_address_search", "settings_address_search_hint", 1},
    };
    return lists;
}

std::optional<int> firstInvalidServerLine(ServerList list, const QStringList& lines)
{
    int maxEntries = kManyEntries;
    for (const ServerListInfo& info : serverLists())
        if (info.list == list)
            maxEntries = info.maxEntries;
    // Only non-blank lines count toward the limit, but the returned index is into the raw lines:
    // for {"a", "", "b"} with a limit of 1, "b" is the second entry and index 2 comes back.
    int count = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        if (++count > maxEntries || !isValidLine(list, line))
            return i;
    }
    return std::nullopt;
}

QStringList defaultServerLines(ServerList list)
{
    // A secure list's default is its setting definition's comma-joined default, split and cleaned;
    // without a definition the list is empty.
    if (const char* key = secureKeyOf(list)) {
        const SettingDefinition* def = SecureSettingsService::definition(QString::fromLatin1(key));
        return def ? entries(def->defaultValue.split(QLatin1Char(','))) : QStringList();
    }
    const MapSettings defaults = MapSettings::defaults();
    return {list == ServerList::mapTiles ? defaults.tileUrlTemplate : defaults.geocoderBaseUrl.toString()};
}

ServerSettings::ServerSettings(SecureSettingsService& settings, Preferences& preferences)
    : _settings(settings), _preferences(preferences)
{
}

QStringList ServerSettings::lines(ServerList list)
{
    // Secure lists come back as the service stores them; a missing or blank map preference falls
    // back to its default line, otherwise the trimmed stored value is the one line.
    if (const char* key = secureKeyOf(list))
        return _settings.listValue(QString::fromLatin1(key));
    const std::optional<QString> stored = _preferences.value(QString::fromLatin1(preferenceKeyOf(list)));
    if (!stored || stored->trimmed().isEmpty())
        return defaultServerLines(list);
    return {stored->trimmed()};
}

void ServerSettings::store(ServerList list, const QStringList& lines)
{
    if (const std::optional<int> bad = firstInvalidServerLine(list, lines))
        throw LocalizedError::usage(QStringLiteral("settings_server_line_invalid"),
                                    {{QStringLiteral("line"), QString::number(*bad + 1)},
                                     {QStringLiteral("text"), lines[*bad].trimmed()}});
    const QStringList kept = entries(lines);
    // Secure lists are written as the cleaned entries joined by commas, which is why isValidLine
    // rejects commas; an all-blank input writes an empty string.
    if (const char* key = secureKeyOf(list)) {
        _settings.setValue(QString::fromLatin1(key), kept.join(QLatin1Char(',')));
        return;
    }
    // The map services have no "none": an empty list means the default.
    const QString key = QString::fromLatin1(preferenceKeyOf(list));
    if (kept.isEmpty())
        _preferences.remove(key);
    else
        _preferences.setValue(key, kept.first());
}

void ServerSettings::restoreDefaults(ServerList list)
{
    // Secure lists get the default written back explicitly; for the map lists removing the
    // preference is enough, since lines() then returns the default.
    if (const char* key = secureKeyOf(list)) {
        _settings.setValue(QString::fromLatin1(key), defaultServerLines(list).join(QLatin1Char(',')));
        return;
    }
    _preferences.remove(QString::fromLatin1(preferenceKeyOf(list)));
}

// ---- Reset ----

void resetAllSettings(SecureSettingsService& settings, Preferences& preferences)
{
    settings.resetAll();
    settings.setBeaconMonitoringEnabled();
    // Removes the map service preferences, attribution, contact and user-agent values included, so
    // the map services read their defaults again.
    for (const char* key : {MapSettings::kTileUrlKey, MapSettings::kTileAttributionKey, MapSettings::kGeocoderUrlKey,
                            MapSettings::kGeocoderAttributionKey, MapSettings::kContactWebKey,
                            MapSettings::kContactEmailKey, MapSettings::kUserAgentKey})
        preferences.remove(QString::fromLatin1(key));
}

// ---- Diagnostics ----

TimeDiagnostics readTimeDiagnostics(CredentialStore& store)
{
    namespace keys = trusted_time_keys;
    const QString ns = QString::fromLatin1(keys::kNamespace);
    TimeDiagnostics d;
    // The clock's own default until it has scored anything.
    d.reliabilityScore = 50;
    // Each value is read and parsed on its own; one that is missing or does not parse keeps its
    // default, and if the store throws part-way the values read before stay.
    try {
        bool ok = false;
        if (const auto score = store.read(ns, QString::fromLatin1(keys::kReliabilityScore))) {
            const int value = score->toInt(&ok);
            // A stored score outside 0..100 is clamped, so 140 shows as 100 and -5 as 0.
            if (ok)
                d.reliabilityScore = std::clamp(value, 0, 100);
        }
        if (const auto sync = store.read(ns, QString::fromLatin1(keys::kLastSyncTimestamp))) {
            const qint64 ms = sync->toLongLong(&ok);
            if (ok)
                d.lastSync = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        }
        d.hasCachedTime = store.read(ns, QString::fromLatin1(keys::kCachedNtpTime)).has_value();
    } catch (const LocalizedError&) {
        // An unreadable store shows the defaults.
    }
    return d;
}

// ---- Trust documents ----

const QList<TrustDocument>& trustDocuments()
{
    // Each id also forms the translation key trust_doc_title_<id> and the object name
    // trustDoc_<id> on the settings screen.
    static const QList<TrustDocument> docs{
        {QStringLiteral("capsule_format"), QStringLiteral("PUBLIC_CAPSULE_FORMAT.md")},  // not a translation key
        {QStringLiteral("policy_rules"), QStringLiteral("PUBLIC_POLICY_RULES.md")},  // not a translation key
        {QStringLiteral("security_model"), QStringLiteral("PUBLIC_SECURITY_MODEL.md")},  // not a translation key
        {QStringLiteral("crypto_vectors"), QStringLiteral("CRYPTO_TEST_VECTORS.md")},  // not a translation key
        {QStringLiteral("release_verification"), QStringLiteral("RELEASE_VERIFICATION.md")},  // not a translation key
        {QStringLiteral("security_hard_checklist"), QStringLiteral("SECURITY_HARD_CHECKLIST.md")},  // not a translation key
        {QStringLiteral("security_trust_pack"), QStringLiteral("SECURITY_TRUST_PACK.md")},  // not a translation key
    };
    return docs;
}

QString trustDocumentLanguage(const QString& localeName, const QString& chosenLanguage,
                              const QString& currentLanguage)
{
    // Keeps only the language part, lower-cased: "pt_BR" becomes "pt" and "iw-IL" becomes "iw".
    QString code = localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).trimmed().toLower();
    static const QHash<QString, QString> replaced{{QStringLiteral("iw"), QStringLiteral("he")},
                                                  {QStringLiteral("in"), QStringLiteral("id")},
                                                  {QStringLiteral("mo"), QStringLiteral("ro")},
                                                  {QStringLiteral("ji"), QStringLiteral("yi")},
                                                  {QStringLiteral("jw"), QStringLiteral("jv")}};
    // Deprecated codes are swapped for current ones, so "iw" ends as "he"; codes not in the table
    // stay. The C and POSIX locales then count as empty.
    code = replaced.value(code, code);
    if (code == QLatin1String("c") || code == QLatin1String("posix"))
        code.clear();
    // The chosen language is tried before the current one; both are only trimmed and lower-cased,
    // not passed through the replacement table.
    for (const QString& next : {chosenLanguage, currentLanguage})
        if (code.isEmpty())
            code = next.trimmed().toLower();
    return code.isEmpty() ? QStringLiteral("en") : code;
}

QString trustDocumentPath(const QString& file, const QString& language,
                          const std::function<bool(const QString&)>& exists)
{
    const auto pathIn = [&file](const QString& lang) {
        return QString::fromLatin1(kTrustDocumentRoot) + lang + u'/' + file;
    };
    // The wanted language comes first, then en and ru, then a fixed list; repeats do no harm
    // because the first existing path wins, and an empty language is skipped. Asking for "de" when
    // only an en copy exists returns the en path.
    QStringList order{language, QStringLiteral("en"), QStringLiteral("ru")};
    for (const char* lang : {"ru", "en", "de", "es", "fr", "it", "pt", "tr"})
        order << QString::fromLatin1(lang);
    for (const QString& lang : order)
        if (!lang.isEmpty() && exists(pathIn(lang)))
            return pathIn(lang);
    return {};
}

} // namespace quillora
