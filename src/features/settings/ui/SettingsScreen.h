#pragma once

#include "core/platform/KnownFolders.h"
#include "features/capsule/CapsuleTypes.h"
#include "features/settings/SettingsRules.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quillora {

class CredentialStore;
class Navigation;
class Preferences;
class SecureSettingsService;
class ThemeManager;
class TrustedTimeSource;

struct SettingsServices {
    // Initialised by whoever builds the screen.
    std::shared_ptr<SecureSettingsService> settings;
    // The store the settings live in: the diagnostics say what it is and
    // read the trusted clock's figures from it.
    CredentialStore& store;
    Preferences& preferences;
    ThemeManager& themes;
    KnownFolders folders;
    TrustedTimeSource& trustedTime;
    // Runs on a worker: with days, removes capsule history older than that;
    // without, all of it. Empty: there is no capsule list to clean.
    std::function<CapsuleCleanupStats(bool deleteFiles, bool deleteTemp, std::optional<int> days)> capsuleCleanup;
};

// The user's preferences on one scrolling page. Every control writes through
// the service that owns the value at once; the screen keeps only what it
// shows. Slow work (sizes, clearing, clean-up, a time check) runs off the GUI
// thread.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    SettingsScreen(Navigation& navigation, SettingsServices services, QWidget* parent = nullptr);

    // The empty section the app lock's controls go into.
    QVBoxLayout* appLockSection() const { return _appLockLayout; }
    CleanupState cleanupState() const { return _cleanup; }
    QString versionText() const;

    // The controls, as a user would work them.
    void setAutoCleanup(bool on);
    void chooseHistoryDays(int days);
    void setDeleteFiles(bool deleteFiles);
    void setDeleteTemp(bool deleteTemp);
    // Saves the edited list; false (and the reason shown under it) when a
    // line is not valid.
    bool saveServerList(ServerList list);
    void restoreServerDefaults(ServerList list);
    QPlainTextEdit* serverEditor(ServerList list) const;
    // Without asking: what the dialogs run once confirmed.
    void clearCache(bool secure);
    void resetSettings();
    void reloadStorage();
    void refreshDiagnostics(bool sync);
    // Clears the "do not show again" choice and opens the introduction.
    void showOnboardingAgain();

    // "Credential store: ..." and what protects it; never a value from it.
    static QString credentialStoreDescription(const CredentialStore& store);

signals:
    void cleanupRan(int records, int files);
    void storageReloaded();
    void cacheCleared(bool ok);
    void diagnosticsRefreshed();
    void settingsReset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _applyCleanup(const CleanupChange& change);
    void _loadValues();
    void _showNotice(const QString& text, bool error = false);
    void _askClearCache();
    void _askReset();
    void _askClearHistory();
    void _showTrustDocuments();
    void _openTrustDocument(const TrustDocument& doc);

    Navigation& _navigation;
    SettingsServices _services;
    ServerSettings _servers;
    CleanupState _cleanup;
    bool _loading = false;

    QVBoxLayout* _appLockLayout;
    QComboBox* _theme;
    QPushButton* _languageButton;
    QCheckBox* _secureDeletion;
    QComboBox* _geoProfile;
    QComboBox* _timeProfile;
    QCheckBox* _notifications;
    QCheckBox* _autoCleanup;
    QComboBox* _days;
    QCheckBox* _deleteFiles;
    QCheckBox* _deleteTemp;
    QLabel* _storageUsed;
    QProgressBar* _storageBar;
    QLabel* _cacheSize;
    QLabel* _timeStatus;
    QLabel* _lastSync;
    QPushButton* _syncButton;
    QLabel* _storeKind;
    struct Editor {
        ServerList list;
        QPlainTextEdit* edit;
        QLabel* error;
    };
    QList<Editor> _editors;
};

} // namespace quillora
