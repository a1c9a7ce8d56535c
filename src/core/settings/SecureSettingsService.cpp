/*
 * Keeps the program's settings as text values in one namespace of a CredentialStore. Each typed
 * getter reads through _read, which requires initialize() to have run. When the value is absent or
 * does not parse, the getter falls back to a built-in default. Each setter converts to the stored
 * text form and writes through _write. definitions() is the table of known keys, types and
 * defaults; setValue validates against it and listValue takes its list defaults from it. Booleans
 * are stored as "true"/"false", integers as decimal text, profiles as "strict" or "balanced", and
 * lists as comma-separated text.
 */
#include "core/settings/SecureSettingsService.h"

#include "core/platform/CredentialStore.h"
#include "core/text/LocalizedError.h"
#include "core/trust/TrustSettings.h"


namespace quillora {
namespace {

// Every value lives under this one namespace in the store.
const QString kNs = QString::fromLatin1(SecureSettingsService::kNamespace);

// The stored boolean form; _readBool and setValue accept exactly these two texts.
QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

QString ntpDefaults()
{
    QStringList servers;
    // Joined with commas, so listValue splits them back into one entry per server.
    for (const auto& endpoint : defaultNtpServers())
        servers.append(endpoint.toString());
    return servers.join(QLatin1Char(','));
}

namespace trust_settings_defaults {
QString probes() { return defaultConnectivityProbeUrls().join(QLatin1Char(',')); }
QString hosts() { return defaultDnsProbeHosts().join(QLatin1Char(',')); }
} // namespace trust_settings_defaults

} // namespace

// Only a pointer is kept, so the store must outlive the service.
SecureSettingsService::SecureSettingsService(CredentialStore& store) : _store(&store) {}

const QList<SettingDefinition>& SecureSettingsService::definitions()
{
    // Built once, on the first call. The list defaults are computed then from the trust sources
    // and joined with commas.
    static const QList<SettingDefinition> defs = {
        {QStringLiteral("dark_mode"), SettingType::Boolean, QStringLiteral("true"), false, false},
        {QStringLiteral("biometric_auth"), SettingType::Boolean, QStringLiteral("false"), true, false},
        {QStringLiteral("auto_lock_minutes"), SettingType::Integer, QStringLiteral("5"), true, false},
        {QStringLiteral("secure_deletion"), SettingType::Boolean, QStringLiteral("true"), true, false},
        {QStringLiteral("notifications_enabled"), SettingType::Boolean, QStringLiteral("true"), true, false},
        {QStringLiteral("beacon_monitoring_enabled"), SettingType::Boolean, QStringLiteral("false"), true, false},
        {QStringLiteral("watch_downloads_folder"), SettingType::Boolean, QStringLiteral("true"), true, false},
        {QStringLiteral("capsule_auto_cleanup"), SettingType::Boolean, QStringLiteral("false"), true, false},
        {QStringLiteral("capsule_history_ttl_days"), SettingType::Integer, QStringLiteral("0"), true, false},
        {QStringLiteral("capsule_cleanup_delete_files"), SettingType::Boolean, QStringLiteral("false"), true, false},
        {QStringLiteral("capsule_cleanup_delete_temp"), SettingType::Boolean, QStringLiteral("false"), true, false},
        {QStringLiteral("geo_trust_profile"), SettingType::Profile, QStringLiteral("strict"), true, false},
        {QStringLiteral("time_trust_profile"), SettingType::Profile, QStringLiteral("strict"), true, false},
        // Outside servers: settings with public defaults (owned by the trust
        // sources) so tests and users can point them elsewhere.
        {QStringLiteral("ntp_servers"), SettingType::List, ntpDefaults(), true, false},
        {QStringLiteral("connectivity_probe_urls"), SettingType::List,
         trust_settings_defaults::probes(), true, false},
        {QStringLiteral("dns_probe_hosts"), SettingType::List, trust_settings_defaults::hosts(), true, false},
    };
    return defs;
}

const SettingDefinition* SecureSettingsService::definition(const QString& key)
{
    // Linear scan. The returned pointer points into the static table and stays valid, and an
    // unknown key gives nullptr.
    for (const auto& d : definitions())
        if (d.key == key)
            return &d;
    return nullptr;
}

QString SecureSettingsService::normalizeProfile(const QString& text)
{
    // Anything but "balanced" after trimming and lowercasing becomes "strict": " Balanced " gives
    // "balanced", while "" or "loose" gives "strict".
    return text.trimmed().toLower() == QLatin1String("balanced") ? QStringLiteral("balanced") : QStringLiteral("strict");
}

void SecureSettingsService::initialize()
{
    try {
        _store->read(kNs, QStringLiteral("dark_mode"));
    } catch (...) {
        // A store that fails to wake still leaves the service ready; the next
        // call reports the store's own error.
    }
    _initialized = true;
}

void SecureSettingsService::_requireReady() const
{
    // Every read and write, and resetAll, passes through this check, so any use before
    // initialize() throws.
    if (!_initialized)
        throw LocalizedError::internal(QStringLiteral("svc_secure_settings_service_not_initialized"));
}

std::optional<QString> SecureSettingsService::_read(const QString& key)
{
    _requireReady();
    return _store->read(kNs, key);
}

void SecureSettingsService::_write(const QString& key, const QString& value)
{
    _requireReady();
    _store->write(kNs, key, value);
}

bool SecureSettingsService::_readBool(const QString& key, bool missing)
{
    const auto v = _read(key);
    if (!v)
        return missing;
    // Only the exact text "true" reads as true. "TRUE" or "1" reads as false, not as the missing
    // default.
    return *v == QLatin1String("true");
}

int SecureSettingsService::_readInt(const QString& key, int fallback)
{
    const auto v = _read(key);
    if (!v)
        return fallback;
    bool ok = false;
    const int n = v->toInt(&ok);
    // Text that is not a whole integer, such as "abc" or "5.5", gives the fallback.
    return ok ? n : fallback;
}

// These fallbacks repeat the defaults in definitions(). Changing one without the other makes a
// missing value read differently from its listed default.
bool SecureSettingsService::isBiometricAuthEnabled() { return _readBool(QStringLiteral("biometric_auth"), false); }
int SecureSettingsService::autoLockMinutes() { return _readInt(QStringLiteral("auto_lock_minutes"), 5); }
bool SecureSettingsService::isSecureDeletionEnabled() { return _readBool(QStringLiteral("secure_deletion"), true); }
bool SecureSettingsService::areNotificationsEnabled() { return _readBool(QStringLiteral("notifications_enabled"), true); }
bool SecureSettingsService::isBeaconMonitoringEnabled() { return _readBool(QStringLiteral("beacon_monitoring_enabled"), false); }
bool SecureSettingsService::isCapsuleAutoCleanupEnabled() { return _readBool(QStringLiteral("capsule_auto_cleanup"), false); }
int SecureSettingsService::capsuleHistoryTtlDays() { return _readInt(QStringLiteral("capsule_history_ttl_days"), 0); }
bool SecureSettingsService::capsuleDeleteFiles() { return _readBool(QStringLiteral("capsule_cleanup_delete_files"), false); }
bool SecureSettingsService::capsuleDeleteTemp() { return _readBool(QStringLiteral("capsule_cleanup_delete_temp"), false); }

QString SecureSettingsService::geoTrustProfile()
{
    // An absent value becomes an empty text, which normalizes to "strict".
    return normalizeProfile(_read(QStringLiteral("geo_trust_profile")).value_or(QString()));
}

QString SecureSettingsService::timeTrustProfile()
{
    return normalizeProfile(_read(QStringLiteral("time_trust_profile")).value_or(QString()));
}

void SecureSettingsService::setDarkMode(bool v) { _write(QStringLiteral("dark_mode"), boolText(v)); }
void SecureSettingsService::setBiometricAuth(bool v) { _write(QStringLiteral("biometric_auth"), boolText(v)); }
void SecureSettingsService::setAutoLockMinutes(int m) { _write(QStringLiteral("auto_lock_minutes"), QString::number(m)); }
void SecureSettingsService::setSecureDeletion(bool v) { _write(QStringLiteral("secure_deletion"), boolText(v)); }
void SecureSettingsService::setNotifications(bool v) { _write(QStringLiteral("notifications_enabled"), boolText(v)); }
// Takes no argument and always writes "false".
void SecureSettingsService::setBeaconMonitoringEnabled() { _write(QStringLiteral("beacon_monitoring_enabled"), boolText(false)); }
void SecureSettingsService::setCapsuleAutoCleanup(bool v) { _write(QStringLiteral("capsule_auto_cleanup"), boolText(v)); }
void SecureSettingsService::setCapsuleHistoryTtlDays(int d) { _write(QStringLiteral("capsule_history_ttl_days"), QString::number(d)); }
void SecureSettingsService::setCapsuleDeleteFiles(bool v) { _write(QStringLiteral("capsule_cleanup_delete_files"), boolText(v)); }
void SecureSettingsService::setCapsuleDeleteTemp(bool v) { _write(QStringLiteral("capsule_cleanup_delete_temp"), boolText(v)); }
void SecureSettingsService::setGeoTrustProfile(const QString& p) { _write(QStringLiteral("geo_trust_profile"), normalizeProfile(p)); }
void SecureSettingsService::setTimeTrustProfile(const QString& p) { _write(QStringLiteral("time_trust_profile"), normalizeProfile(p)); }

void SecureSettingsService::resetAll()
{
    // Checked before anything is removed, so an uninitialized service leaves the store untouched.
    _requireReady();
    _store->removeAll(kNs);
    // Each typed setting is written back with the default listed in definitions(). The list
    // settings are not rewritten; when absent, listValue returns their definition default. A write
    // that throws leaves the later settings unwritten.
    setDarkMode(true);
    setBiometricAuth(false);
    setAutoLockMinutes(5);
    setSecureDeletion(true);
    setNotifications(true);
    _write(QStringLiteral("beacon_monitoring_enabled"), boolText(false));
    setCapsuleAutoCleanup(false);
    setCapsuleHistoryTtlDays(0);
    setCapsuleDeleteFiles(false);
    setCapsuleDeleteTemp(false);
    setGeoTrustProfile(QStringLiteral("strict"));
    setTimeTrustProfile(QStringLiteral("strict"));
}

std::optional<QString> SecureSettingsService::value(const QString& key)
{
    // Returns the raw stored text for any key, defined or not. No default is substituted, so an
    // absent value gives nullopt.
    return _read(key);
}

void SecureSettingsService::setValue(const QString& key, const QString& value)
{
    // An unknown key throws before any write.
    const SettingDefinition* def = definition(key);
    if (!def)
        throw LocalizedError::usage(QStringLiteral("svc_setting_unknown"), {{QStringLiteral("key"), key}});
    QString stored = value;
    bool ok = true;
    switch (def->type) {
    case SettingType::Boolean:
        // Booleans must be exactly "true" or "false"; "True" is rejected.
        ok = value == QLatin1String("true") || value == QLatin1String("false");
        break;
    case SettingType::Integer:
        // This only validates; the integer text is stored as given, e.g. "12", while "12a" is
        // rejected.
        value.toInt(&ok);
        break;
    case SettingType::Profile:
        // Profiles are stored normalized, so " Balanced " is stored as "balanced". Any other word
        // is rejected rather than turned into "strict".
        stored = value.trimmed().toLower();
        ok = stored == QLatin1String("strict") || stored == QLatin1String("balanced");
        break;
    case SettingType::List:
    case SettingType::Text:
        break;
    }
    if (!ok)
        throw LocalizedError::usage(QStringLiteral("svc_setting_invalid_value"), {{QStringLiteral("key"), key}});
    _write(key, stored);
}

QStringList SecureSettingsService::listValue(const QString& key)
{
    const SettingDefinition* def = definition(key);
    // Falls back to the definition's default only when the value is absent. A stored empty text
    // gives an empty list, and so does an absent unknown key.
    const QString text = _read(key).value_or(def ? def->defaultValue : QString());
    QStringList out;
    // Entries are trimmed and blanks dropped: "a, ,b," gives ["a","b"].
    for (const QString& part : text.split(QLatin1Char(',')))
        if (!part.trimmed().isEmpty())
            out.append(part.trimmed());
    return out;
}

} // namespace quillora
