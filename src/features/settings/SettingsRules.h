#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillora {

class CredentialStore;
class Preferences;
class SecureSettingsService;

// ---- Capsule history clean-up ----

struct CleanupState {
    bool autoCleanup = false;
    int days = 0;
    bool deleteFiles = false;
    bool deleteTemp = false;

    bool operator==(const CleanupState&) const = default;
};

// What one change of the clean-up controls leads to: the new values to
// store, and whether a clean-up runs now with them.
struct CleanupChange {
    CleanupState state;
    bool runNow = false;
};

namespace cleanup_rules {
inline constexpr int kDefaultDays = 30;
inline constexpr int kDayChoices[] = {0, 7, 30, 90, 180};
// Turning it on with no days kept picks the default number of days.
CleanupChange autoCleanupToggled(CleanupState state, bool on);
// Days above 0 turn clean-up on and run it; 0 turns it off.
CleanupChange daysChosen(CleanupState state, int days);
CleanupChange deleteFilesChosen(CleanupState state, bool deleteFiles);
CleanupChange deleteTempToggled(CleanupState state, bool deleteTemp);
} // namespace cleanup_rules

// ---- Outside servers ----

enum class ServerList { timeServers, connectivityProbes, dnsProbes, mapTiles, addressSearch };

struct ServerListInfo {
    ServerList list;
    const char* titleKey;
    const char* hintKey;
    // At most this many lines (the map services take one address).
    int maxEntries;
};
const QList<ServerListInfo>& serverLists();

// The index of the first line that is not a valid entry of the list, or
// nothing when every line is (blank lines are ignored). Too many entries
// point at the first one beyond the limit.
std::optional<int> firstInvalidServerLine(ServerList list, const QStringList& lines);
QStringList defaultServerLines(ServerList list);

// Reads and writes the lists where the services read them: the time
// servers and probes in the secure settings, the map services in the
// preferences. Writing the defaults removes the stored value.
class ServerSettings {
public:
    ServerSettings(SecureSettingsService& settings, Preferences& preferences);
    QStringList lines(ServerList list);
    // Throws "settings_server_line_invalid" with {line} for a bad entry.
    void store(ServerList list, const QStringList& lines);
    void restoreDefaults(ServerList list);

private:
    SecureSettingsService& _settings;
    Preferences& _preferences;
};

// ---- Reset ----

// Puts every secure setting and the map service preferences back to their
// defaults. The app lock, the key store and the trusted clock keep their own
// namespaces and are not touched; background monitoring stays off.
void resetAllSettings(SecureSettingsService& settings, Preferences& preferences);

// ---- Diagnostics ----

struct TimeDiagnostics {
    int reliabilityScore = 0;
    std::optional<QDateTime> lastSync;  // UTC
    bool hasCachedTime = false;
};
// What the trusted clock stored; never touches the network.
TimeDiagnostics readTimeDiagnostics(CredentialStore& store);

// ---- Trust documents ----

struct TrustDocument {
    QString id;
    QString file;
};
const QList<TrustDocument>& trustDocuments();
inline constexpr const char* kTrustDocumentRoot = ":/assets/data/trust/";

// The language the documents are wanted in: the interface locale's language
// (deprecated codes replaced, lower case, before any "-" or "_"), else the
// chosen language, else the current one, else "en".
QString trustDocumentLanguage(const QString& localeName, const QString& chosenLanguage,
                              const QString& currentLanguage);
// The path of `file` in `language`, else in "en", else "ru", else the first
// language that has it; empty when none has it. `exists` is asked per path.
QString trustDocumentPath(const QString& file, const QString& language,
                          const std::function<bool(const QString&)>& exists);

} // namespace quillora
