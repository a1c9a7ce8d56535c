#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

class CredentialStore;

enum class SettingType { Boolean, Integer, Profile, List, Text };

struct SettingDefinition {
    QString key;
    SettingType type;
    QString defaultValue;  // as stored text; empty with hasDefault false = no default
    bool hasDefault;
    bool secret;           // never printed or logged
};

// The user's preferences in the secure credential store, namespace "settings".
// Every operation fails with "svc_secure_settings_service_not_initialized"
// until initialize() has run once. Thread-safe as far as the store is.
class SecureSettingsService {
public:
    static constexpr const char* kNamespace = "settings";

    explicit SecureSettingsService(CredentialStore& store);

    void initialize();
    bool isInitialized() const { return _initialized; }

    bool isBiometricAuthEnabled();
    int autoLockMinutes();
    bool isSecureDeletionEnabled();
    bool areNotificationsEnabled();
    bool isBeaconMonitoringEnabled();
    bool isCapsuleAutoCleanupEnabled();
    int capsuleHistoryTtlDays();
    bool capsuleDeleteFiles();
    bool capsuleDeleteTemp();
    QString geoTrustProfile();
    QString timeTrustProfile();

    void setDarkMode(bool value);
    void setBiometricAuth(bool value);
    void setAutoLockMinutes(int minutes);
    void setSecureDeletion(bool value);
    void setNotifications(bool value);
    // Background monitoring can only be switched off.
    void setBeaconMonitoringEnabled();
    void setCapsuleAutoCleanup(bool value);
    void setCapsuleHistoryTtlDays(int days);
    void setCapsuleDeleteFiles(bool value);
    void setCapsuleDeleteTemp(bool value);
    void setGeoTrustProfile(const QString& profile);
    void setTimeTrustProfile(const QString& profile);

    // Deletes this service's values (other namespaces of the store survive)
    // and writes the defaults.
    void resetAll();

    // Generic access for keys that name outside servers and the command line.
    std::optional<QString> value(const QString& key);
    // Checks the text against the key's type; throws "svc_setting_invalid_value".
    void setValue(const QString& key, const QString& value);
    // A list setting split at commas, trimmed, empties dropped; its default when missing.
    QStringList listValue(const QString& key);

    static const QList<SettingDefinition>& definitions();
    static const SettingDefinition* definition(const QString& key);
    static QString normalizeProfile(const QString& text);

private:
    void _requireReady() const;
    std::optional<QString> _read(const QString& key);
    void _write(const QString& key, const QString& value);
    bool _readBool(const QString& key, bool missing);
    int _readInt(const QString& key, int fallback);

    CredentialStore* _store;
    bool _initialized = false;
};

} // namespace quillora
