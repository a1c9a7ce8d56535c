/*
 * Builds the settings screen as a column of cards and ties each control to where its value lives:
 * the secure settings, the theme manager, the preferences or the server-list rules. _loadValues
 * pushes stored values into the controls with _loading set, and the toggled handlers check that
 * flag so loading writes nothing back, while combo boxes are set through selectData with signals
 * blocked. Slow work such as storage figures, cache clearing, capsule clean-up and time sync runs
 * through runInBackground and reports through bottom notices and signals. Destructive actions
 * first open a self-deleting confirmation box and act only on its accept button.
 */
#include "features/settings/ui/SettingsScreen.h"

#include "core/platform/CredentialStore.h"
#include "core/platform/Preferences.h"
#include "core/settings/SecureSettingsService.h"
#include "core/storage/StorageService.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/trust/TimeTrust.h"
#include "core/unlock/UnlockServices.h"
#include "core/trust/TrustSettings.h"
#include "features/onboarding/ui/OnboardingScreen.h"
#include "features/onboarding/ui/TutorialViewerScreen.h"
#include "ui/ScreenParts.h"
#include "ui/StackingRow.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BottomNotice.h"
#include "ui/LanguageControls.h"
#include "ui/Navigation.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {
namespace {

// Looks up the translation for a Latin-1 key.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// The description, when given, serves both as the accessible description and as muted text below
// the check box; a null descKey adds neither.
QCheckBox* switchRow(QVBoxLayout* layout, const char* titleKey, const char* descKey, const char* name)
{
    auto* box = new QCheckBox(text(titleKey));
    box->setObjectName(QString::fromLatin1(name));
    layout->addWidget(box);
    if (descKey) {
        box->setAccessibleDescription(text(descKey));
        layout->addWidget(mutedText(text(descKey)));
    }
    return box;
}

// The label is the combo's buddy, so its mnemonic moves focus to the combo; the combo's accessible
// name repeats the title.
QComboBox* choiceRow(QVBoxLayout* layout, const char* titleKey, const char* name)
{
    auto* label = new QLabel(text(titleKey));
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    combo->setAccessibleName(text(titleKey));
    label->setBuddy(combo);
    layout->addWidget(label);
    layout->addWidget(combo);
    return combo;
}

// A button that opens a guide, with its one-line description under it.
QPushButton* actionRow(QVBoxLayout* layout, const char* titleKey, const char* descKey, const char* name)
{
    auto* button = new QPushButton(text(titleKey));
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleDescription(text(descKey));
    layout->addWidget(button, 0, Qt::AlignLeft);
    layout->addWidget(mutedText(text(descKey)));
    return button;
}

// 0 shows the off label; any other count fills {days}, so 7 gives the capsule_ttl_days text with
// 7.
QString dayLabel(int days)
{
    return days == 0 ? text("capsule_ttl_off")
                     : L::fmt(QStringLiteral("capsule_ttl_days"), {{QStringLiteral("days"), QString::number(days)}});
}

// Signals are blocked so a programmatic selection never reaches the currentIndexChanged handlers
// that write settings; a value the combo lacks leaves the selection as it is.
void selectData(QComboBox* combo, const QVariant& value)
{
    const QSignalBlocker block(combo);
    const int index = combo->findData(value);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace

// Builds every section in display order, then loads stored values and starts the storage and
// diagnostics refreshes, the latter without a sync.
SettingsScreen::SettingsScreen(Navigation& navigation, SettingsServices services, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _services(std::move(services)),
      _servers(*_services.settings, _services.preferences)
{
    setObjectName(QStringLiteral("settingsScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);
    // Each section is a card with a translated heading, appended to the scrolling column; the
    // returned layout is where the section's rows go.
    const auto section = [column](const char* headingKey, const char* name) {
        QVBoxLayout* layout = nullptr;
        QFrame* card = makeCard(&layout);
        card->setObjectName(QString::fromLatin1(name));
        layout->addWidget(cardHeading(text(headingKey)));
        column->addWidget(card);
        return layout;
    };

    // Guides.
    QVBoxLayout* guides = section("tutorial_section", "tutorialSection");
    connect(actionRow(guides, "tutorial_full_title", "tutorial_full_subtitle", "fullTutorial"), &QPushButton::clicked,
            this, [this] { _navigation.open(Place::TutorialViewer); });
    connect(actionRow(guides, "tutorial_quick_title", "tutorial_graphic_subtitle", "quickTutorial"),
            &QPushButton::clicked, this, [this] { _navigation.open(Place::TutorialCivilian); });

    // Appearance and language.
    QVBoxLayout* look = section("settings_appearance", "appearanceSection");
    _theme = choiceRow(look, "theme", "themeChoice");
    // Each theme item stores its mode as an int, which selectData and the handler convert back.
    for (const auto& [key, mode] : {std::pair{"theme_system", ThemeMode::System}, std::pair{"theme_light", ThemeMode::Light},
                                    std::pair{"theme_dark", ThemeMode::Dark}})
        _theme->addItem(text(key), int(mode));
    // Not gated by _loading, because loading sets this combo through selectData, which blocks the
    // signal; a failure to copy the dark flag into the secure settings is ignored.
    connect(_theme, &QComboBox::currentIndexChanged, this, [this] {
        _services.themes.setThemeMode(ThemeMode(_theme->currentData().toInt()));
        try {
            _services.settings->setDarkMode(_services.themes.isDarkMode());
        } catch (const std::exception&) {
            // The theme itself is stored by the theme manager.
        }
    });
    // A theme change made elsewhere moves the combo, with signals blocked so the mode is not
    // written back.
    connect(&_services.themes, &ThemeManager::changed, this,
            [this] { selectData(_theme, int(_services.themes.themeMode())); });
    auto* languageLabel = new QLabel(text("settings_language"));
    look->addWidget(languageLabel);
    _languageButton = new QPushButton;
    _languageButton->setObjectName(QStringLiteral("languageButton"));
    const QString current = AppLocalizationsService::instance().currentLanguage();
    // Each language under its own name, as the language list shows it.
    QString native = QLocale(current).nativeLanguageName();
    // Native names can start lower case, as "français" does, so the first letter is raised for the
    // button.
    if (!native.isEmpty())
        native[0] = native[0].toUpper();
    _languageButton->setText(native);
    _languageButton->setAccessibleName(text("settings_language") + QStringLiteral(": ") + _languageButton->text());
    languageLabel->setBuddy(_languageButton);
    connect(_languageButton, &QPushButton::clicked, this, [this] {
        // The dialog is opened with open() and deletes itself on close; a picked code goes
        // straight to chooseLanguage.
        auto* dialog = new LanguageSelectionDialog(AppLocalizationsService::instance().currentLanguage(),
                                                   [](const QString& code) { chooseLanguage(code); }, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    look->addWidget(_languageButton, 0, Qt::AlignLeft);

    // Help.
    QVBoxLayout* help = section("help", "helpSection");
    connect(actionRow(help, "onboarding_show_again", "onboarding_show_again_desc", "showOnboardingAgain"),
            &QPushButton::clicked, this, &SettingsScreen::showOnboardingAgain);

    // Security: the app lock's place, secure deletion and the trust profiles.
    QVBoxLayout* security = section("settings_security", "securitySection");
    auto* lockPlace = new QWidget;
    lockPlace->setObjectName(QStringLiteral("appLockSection"));
    _appLockLayout = new QVBoxLayout(lockPlace);
    _appLockLayout->setContentsMargins(0, 0, 0, 0);
    security->addWidget(lockPlace);
    _secureDeletion = switchRow(security, "settings_secure_deletion", "settings_secure_deletion_desc", "secureDeletion");
    // Check boxes emit toggled while _loadValues sets them, so every switch handler skips the
    // write while _loading is true.
    connect(_secureDeletion, &QCheckBox::toggled, this, [this](bool on) {
        if (!_loading)
            _services.settings->setSecureDeletion(on);
    });
    _geoProfile = choiceRow(security, "settings_geo_trust_profile", "geoTrustProfile");
    _timeProfile = choiceRow(security, "settings_time_trust_profile", "timeTrustProfile");
    for (QComboBox* combo : {_geoProfile, _timeProfile}) {
        // Both profile combos hold the same two items with data strict and balanced; _loadValues
        // normalizes the stored profile before selecting it.
        combo->addItem(text("settings_profile_strict"), QStringLiteral("strict"));
        combo->addItem(text("settings_profile_balanced"), QStringLiteral("balanced"));
    }
    // A profile change saves at once and confirms with a notice; loading never reaches here
    // because selectData blocks the signal.
    connect(_geoProfile, &QComboBox::currentIndexChanged, this, [this] {
        _services.settings->setGeoTrustProfile(_geoProfile->currentData().toString());
        _showNotice(text("settings_saved"));
    });
    connect(_timeProfile, &QComboBox::currentIndexChanged, this, [this] {
        _services.settings->setTimeTrustProfile(_timeProfile->currentData().toString());
        _showNotice(text("settings_saved"));
    });
    security->addWidget(mutedText(text("settings_profile_hint")));

    // Outside servers.
    QVBoxLayout* servers = section("settings_servers", "serversSection");
    servers->addWidget(mutedText(text("settings_servers_hint")));
    // One editor block per entry of serverLists(), in its order; object names carry the enum's
    // integer, so the map tiles list gets serverList3, saveServers3 and defaultServers3.
    for (const ServerListInfo& info : serverLists()) {
        auto* title = new QLabel(text(info.titleKey));
        title->setProperty("textStyle", "titleMedium");
        servers->addWidget(title);
        servers->addWidget(mutedText(text(info.hintKey)));
        auto* edit = new QPlainTextEdit;
        edit->setObjectName(QStringLiteral("serverList%1").arg(int(info.list)));
        edit->setAccessibleName(text(info.titleKey));
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        // A list of addresses has no use for a Tab character: Tab and
        // Ctrl+Tab both move on.
        edit->setTabChangesFocus(true);
        // The event filter handles Ctrl+Tab and Ctrl+Shift+Tab on this editor.
        edit->installEventFilter(this);
        // Single-entry lists get a 40-pixel box, the multi-entry lists 96.
        edit->setFixedHeight(info.maxEntries == 1 ? 40 : 96);
        title->setBuddy(edit);
        servers->addWidget(edit);
        auto* error = new QLabel;
        error->setObjectName(QStringLiteral("serverError"));
        error->setProperty("textStyle", "error");
        error->setWordWrap(true);
        error->hide();
        servers->addWidget(error);
        auto* buttons = new StackingRow;
        auto* save = new QPushButton(text("settings_save"));
        save->setObjectName(QStringLiteral("saveServers%1").arg(int(info.list)));
        save->setAccessibleName(text("settings_save") + QStringLiteral(": ") + text(info.titleKey));
        auto* defaults = new QPushButton(text("settings_restore_defaults"));
        defaults->setObjectName(QStringLiteral("defaultServers%1").arg(int(info.list)));
        defaults->setAccessibleName(text("settings_restore_defaults") + QStringLiteral(": ") + text(info.titleKey));
        // The list is captured by value, so each button keeps its own list after the loop moves
        // on.
        connect(save, &QPushButton::clicked, this, [this, list = info.list] { saveServerList(list); });
        connect(defaults, &QPushButton::clicked, this, [this, list = info.list] { restoreServerDefaults(list); });
        buttons->addWidget(save);
        buttons->addWidget(defaults);
        buttons->addStretch(1);
        servers->addWidget(buttons);
        // _editors pairs each list with its editor and error label; loading, saving and restoring
        // look the editor up here by list.
        _editors.append({info.list, edit, error});
    }

    // Storage.
    QVBoxLayout* storage = section("settings_storage", "storageSection");
    auto* usedRow = new QHBoxLayout;
    // Shows the checking text until the first storage measurement arrives.
    _storageUsed = new QLabel(text("settings_checking"));
    _storageUsed->setObjectName(QStringLiteral("storageUsed"));
    _storageUsed->setWordWrap(true);
    usedRow->addWidget(_storageUsed, 1);
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("refreshStorage"));
    refresh->setIcon(themedIcon(QStringLiteral("sync"), QPalette::WindowText));
    refresh->setToolTip(text("settings_refresh"));
    refresh->setAccessibleName(text("settings_refresh"));
    connect(refresh, &QToolButton::clicked, this, &SettingsScreen::reloadStorage);
    usedRow->addWidget(refresh);
    storage->addLayout(usedRow);
    _storageBar = new QProgressBar;
    _storageBar->setObjectName(QStringLiteral("storageBar"));
    // The range 0..1000 holds tenths of a percent: reloadStorage scales the percentage by 10, so
    // 42.7 % shows as 427.
    _storageBar->setRange(0, 1000);
    _storageBar->setTextVisible(false);
    _storageBar->setAccessibleName(text("settings_memory_used"));
    storage->addWidget(_storageBar);
    _cacheSize = new QLabel;
    _cacheSize->setObjectName(QStringLiteral("cacheSize"));
    storage->addWidget(_cacheSize);
    auto* browse = new QPushButton(themedIcon(QStringLiteral("folder"), QPalette::ButtonText), text("settings_browse_files"));
    browse->setObjectName(QStringLiteral("browseFiles"));
    // Buttons for places that navigation cannot open are disabled rather than hidden.
    browse->setEnabled(_navigation.canOpen(Place::StorageFilePicker));
    connect(browse, &QPushButton::clicked, this, [this] { _navigation.open(Place::StorageFilePicker); });
    storage->addWidget(browse, 0, Qt::AlignLeft);
    auto* monitor = new QPushButton(themedIcon(QStringLiteral("clock"), QPalette::ButtonText),
                                    text("auto_reencryption_dashboard"));
    monitor->setObjectName(QStringLiteral("openReencryptionDashboard"));
    monitor->setEnabled(_navigation.canOpen(Place::ReencryptionDashboard));
    connect(monitor, &QPushButton::clicked, this, [this] { _navigation.open(Place::ReencryptionDashboard); });
    storage->addWidget(monitor, 0, Qt::AlignLeft);

    // Capsule history clean-up.
    QVBoxLayout* history = section("settings_capsule_history", "capsuleHistorySection");
    _autoCleanup = switchRow(history, "settings_capsule_auto_cleanup", "settings_capsule_auto_cleanup_desc", "autoCleanup");
    // Each clean-up control goes through its setter into _applyCleanup, which applies
    // cleanup_rules and may start a run; nothing happens while loading.
    connect(_autoCleanup, &QCheckBox::toggled, this, [this](bool on) {
        if (!_loading)
            setAutoCleanup(on);
    });
    _days = choiceRow(history, "settings_capsule_keep_history", "historyDays");
    for (int days : cleanup_rules::kDayChoices)
        _days->addItem(dayLabel(days), days);
    connect(_days, &QComboBox::currentIndexChanged, this, [this] {
        if (!_loading)
            chooseHistoryDays(_days->currentData().toInt());
    });
    _deleteFiles = switchRow(history, "settings_capsule_delete_files", "settings_capsule_delete_files_desc", "deleteFiles");
    connect(_deleteFiles, &QCheckBox::toggled, this, [this](bool on) {
        if (!_loading)
            setDeleteFiles(on);
    });
    _deleteTemp = switchRow(history, "settings_capsule_delete_temp", "settings_capsule_delete_temp_desc", "deleteTemp");
    connect(_deleteTemp, &QCheckBox::toggled, this, [this](bool on) {
        if (!_loading)
            setDeleteTemp(on);
    });
    auto* clearHistory = new QPushButton(text("settings_capsule_clear_history"));
    clearHistory->setObjectName(QStringLiteral("clearHistory"));
    // Without a clean-up function the clear button stays disabled, and _askClearHistory checks the
    // same again.
    clearHistory->setEnabled(bool(_services.capsuleCleanup));
    connect(clearHistory, &QPushButton::clicked, this, &SettingsScreen::_askClearHistory);
    history->addWidget(clearHistory, 0, Qt::AlignLeft);

    // Notifications.
    QVBoxLayout* notices = section("settings_notifications", "notificationsSection");
    _notifications = switchRow(notices, "settings_notify_on_complete", nullptr, "notifications");
    connect(_notifications, &QCheckBox::toggled, this, [this](bool on) {
        if (!_loading)
            _services.settings->setNotifications(on);
    });

    // Diagnostics.
    QVBoxLayout* diagnostics = section("settings_diagnostics", "diagnosticsSection");
    auto* timeRow = new StackingRow;
    _timeStatus = new QLabel;
    _timeStatus->setObjectName(QStringLiteral("timeStatus"));
    _timeStatus->setWordWrap(true);
    timeRow->addWidget(_timeStatus, 1);
    _syncButton = new QPushButton(themedIcon(QStringLiteral("sync"), QPalette::ButtonText), text("settings_sync_now"));
    _syncButton->setObjectName(QStringLiteral("syncNow"));
    // Sync now repeats the diagnostics refresh with a sync first.
    connect(_syncButton, &QPushButton::clicked, this, [this] { refreshDiagnostics(true); });
    timeRow->addWidget(_syncButton);
    diagnostics->addWidget(timeRow);
    _lastSync = new QLabel;
    _lastSync->setObjectName(QStringLiteral("lastSync"));
    _lastSync->setWordWrap(true);
    diagnostics->addWidget(_lastSync);
    // The store kind is read once here and not refreshed later.
    _storeKind = new QLabel(credentialStoreDescription(_services.store));
    _storeKind->setObjectName(QStringLiteral("credentialStore"));
    _storeKind->setWordWrap(true);
    diagnostics->addWidget(_storeKind);

    // About.
    QVBoxLayout* about = section("settings_about", "aboutSection");
    auto* version = new QLabel(text("settings_version") + QStringLiteral(": ") + versionText());
    version->setObjectName(QStringLiteral("versionText"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    about->addWidget(version);
    auto* documents = new QPushButton(text("settings_trust_documents"));
    documents->setObjectName(QStringLiteral("trustDocuments"));
    connect(documents, &QPushButton::clicked, this, &SettingsScreen::_showTrustDocuments);
    about->addWidget(documents, 0, Qt::AlignLeft);

    // Danger zone.
    QVBoxLayout* danger = section("settings_danger_zone", "dangerSection");
    auto* clearCacheButton = new QPushButton(text("settings_clear_cache"));
    clearCacheButton->setObjectName(QStringLiteral("clearCache"));
    connect(clearCacheButton, &QPushButton::clicked, this, &SettingsScreen::_askClearCache);
    danger->addWidget(clearCacheButton, 0, Qt::AlignLeft);
    danger->addWidget(mutedText(text("settings_clear_cache_desc")));
    auto* reset = new QPushButton(text("settings_reset"));
    reset->setObjectName(QStringLiteral("resetSettings"));
    connect(reset, &QPushButton::clicked, this, &SettingsScreen::_askReset);
    danger->addWidget(reset, 0, Qt::AlignLeft);
    danger->addWidget(mutedText(text("settings_reset_desc")));
    column->addStretch(1);

    // The shell adds the title and a language switcher and wraps the content in a scrolling
    // column.
    auto* shell = new AppShell(text("settings"), {new LanguageSwitcherButton}, AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // Values load first so the controls show stored state; the two refreshes fill in their labels
    // when their background work finishes.
    _loadValues();
    reloadStorage();
    refreshDiagnostics(false);
}

// Only key presses in a plain-text editor are handled. Ctrl+Tab walks the focus chain forward and
// Ctrl+Shift+Tab backward, skipping widgets that are hidden, disabled or not tab-focusable, and
// stops on reaching null or the editor itself. The key is consumed even when no target is found,
// so the editor never gets it; every other event goes to the base filter.
bool SettingsScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && qobject_cast<QPlainTextEdit*>(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && (key->modifiers() & Qt::ControlModifier)) {
            // Shift+Tab arrives as Key_Backtab, and a Shift modifier with Tab also counts as
            // backward.
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            if (QWidget* next = back ? static_cast<QWidget*>(watched)->previousInFocusChain()
                                     : static_cast<QWidget*>(watched)->nextInFocusChain()) {
                // Skip what cannot take the focus by Tab.
                QWidget* target = next;
                while (target && target != watched && !(target->isVisible() && target->isEnabled()
                                                        && (target->focusPolicy() & Qt::TabFocus)))
                    target = back ? target->previousInFocusChain() : target->nextInFocusChain();
                if (target && target != watched)
                    target->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The result is "v" followed by the build-time version string.
QString SettingsScreen::versionText() const
{
    return QStringLiteral("v") + QStringLiteral(QUILLORA_VERSION);
}

QString SettingsScreen::credentialStoreDescription(const CredentialStore& store)
{
    // A store that reports encryption at rest gets one translated text; any other gets two texts
    // on separate lines.
    if (store.encryptedAtRest())
        return text("settings_store_secret_service");
    return text("settings_store_encrypted_file") + QLatin1Char('\n') + text("settings_store_file_permissions_only");
}

void SettingsScreen::_loadValues()
{
    _loading = true;
    selectData(_theme, int(_services.themes.themeMode()));
    // If reading throws, the values set before the failure stay shown and _cleanup keeps what it
    // held before.
    try {
        SecureSettingsService& s = *_services.settings;
        _secureDeletion->setChecked(s.isSecureDeletionEnabled());
        _notifications->setChecked(s.areNotificationsEnabled());
        selectData(_geoProfile, SecureSettingsService::normalizeProfile(s.geoTrustProfile()));
        selectData(_timeProfile, SecureSettingsService::normalizeProfile(s.timeTrustProfile()));
        _cleanup = {s.isCapsuleAutoCleanupEnabled(), s.capsuleHistoryTtlDays(), s.capsuleDeleteFiles(),
                    s.capsuleDeleteTemp()};
    } catch (const std::exception&) {
        // An unreadable store shows the defaults.
    }
    _autoCleanup->setChecked(_cleanup.autoCleanup);
    // A stored day count not in kDayChoices, such as 14, is added as an extra item so the combo
    // can show it.
    if (_days->findData(_cleanup.days) < 0)
        _days->addItem(dayLabel(_cleanup.days), _cleanup.days);
    selectData(_days, _cleanup.days);
    _deleteFiles->setChecked(_cleanup.deleteFiles);
    _deleteTemp->setChecked(_cleanup.deleteTemp);
    // An editor whose stored list cannot be read shows the defaults instead, and any earlier error
    // label is hidden.
    for (const Editor& e : std::as_const(_editors)) {
        try {
            e.edit->setPlainText(_servers.lines(e.list).join(QLatin1Char('\n')));
        } catch (const std::exception&) {
            e.edit->setPlainText(defaultServerLines(e.list).join(QLatin1Char('\n')));
        }
        e.error->hide();
    }
    _loading = false;
}

// ---- Capsule history ----

void SettingsScreen::setAutoCleanup(bool on)
{
    _applyCleanup(cleanup_rules::autoCleanupToggled(_cleanup, on));
}

void SettingsScreen::chooseHistoryDays(int days)
{
    _applyCleanup(cleanup_rules::daysChosen(_cleanup, days));
}

void SettingsScreen::setDeleteFiles(bool deleteFiles)
{
    _applyCleanup(cleanup_rules::deleteFilesChosen(_cleanup, deleteFiles));
}

void SettingsScreen::setDeleteTemp(bool deleteTemp)
{
    _applyCleanup(cleanup_rules::deleteTempToggled(_cleanup, deleteTemp));
}

void SettingsScreen::_applyCleanup(const CleanupChange& change)
{
    // _cleanup takes the new state before storing, so a failed write appears as an error notice
    // while the screen still shows the new state.
    _cleanup = change.state;
    try {
        SecureSettingsService& s = *_services.settings;
        s.setCapsuleAutoCleanup(_cleanup.autoCleanup);
        s.setCapsuleHistoryTtlDays(_cleanup.days);
        s.setCapsuleDeleteFiles(_cleanup.deleteFiles);
        s.setCapsuleDeleteTemp(_cleanup.deleteTemp);
    } catch (const std::exception& e) {
        _showNotice(ErrorHandler::getUserFriendlyError(e), true);
    }
    // The controls are set under _loading so values the rules changed appear without calling the
    // handlers again: switching on with 0 days moves the combo to 30.
    _loading = true;
    _autoCleanup->setChecked(_cleanup.autoCleanup);
    selectData(_days, _cleanup.days);
    _deleteFiles->setChecked(_cleanup.deleteFiles);
    _deleteTemp->setChecked(_cleanup.deleteTemp);
    _loading = false;
    // A run needs both the rules' runNow and a clean-up function. The job captures copies of the
    // function and the state, so later changes on the screen do not alter a running clean-up.
    if (!change.runNow || !_services.capsuleCleanup)
        return;
    runInBackground<CapsuleCleanupStats>(
        this,
        [run = _services.capsuleCleanup, s = _cleanup](const ProgressReport&) {
            return run(s.deleteFiles, s.deleteTemp, s.days);
        },
        {},
        [this](BackgroundOutcome<CapsuleCleanupStats> outcome) {
            // Background clean-up keeps quiet about its failures.
            if (outcome.value)
                emit cleanupRan(outcome.value->records, outcome.value->files);
        });
}

// The confirmation text depends on whether files are deleted too. Unlike the automatic run, the
// manual one passes no day count and reports both success and failure.
void SettingsScreen::_askClearHistory()
{
    if (!_services.capsuleCleanup)
        return;
    auto* box = new QMessageBox(QMessageBox::Question, text("settings_capsule_clear_history"),
                                _cleanup.deleteFiles ? text("settings_capsule_clear_confirm_files")
                                                     : text("settings_capsule_clear_confirm"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("confirmClearHistory"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(text("cancel"), QMessageBox::RejectRole);
    QPushButton* ok = box->addButton(text("ok"), QMessageBox::AcceptRole);
    // Only the OK button starts the clean-up; Cancel or closing the box does nothing.
    connect(box, &QMessageBox::buttonClicked, this, [this, ok](QAbstractButton* clicked) {
        if (clicked != ok)
            return;
        runInBackground<CapsuleCleanupStats>(
            this,
            [run = _services.capsuleCleanup, s = _cleanup](const ProgressReport&) {
                // The state is captured when OK is clicked, so a later change of the delete
                // options does not affect this run.
                return run(s.deleteFiles, s.deleteTemp, std::nullopt);
            },
            {},
            [this](BackgroundOutcome<CapsuleCleanupStats> outcome) {
                if (outcome.error) {
                    _showNotice(userFriendlyError(outcome.error), true);
                    return;
                }
                // The notice reports the removed records and files, and cleanupRan carries the
                // same two counts.
                _showNotice(L::fmt(QStringLiteral("settings_capsule_cleared"),
                                   {{QStringLiteral("entries"), QString::number(outcome.value->records)},
                                    {QStringLiteral("files"), QString::number(outcome.value->files)}}));
                emit cleanupRan(outcome.value->records, outcome.value->files);
            });
    });
    // open() shows the box without blocking; the clean-up starts from the buttonClicked handler.
    box->open();
}

// ---- Outside servers ----

QPlainTextEdit* SettingsScreen::serverEditor(ServerList list) const
{
    // nullptr when no editor was built for the list.
    for (const Editor& e : _editors)
        if (e.list == list)
            return e.edit;
    return nullptr;
}

bool SettingsScreen::saveServerList(ServerList list)
{
    for (const Editor& e : std::as_const(_editors)) {
        if (e.list != list)
            continue;
        try {
            // The raw editor text is split on newlines; trimming, blank lines, validation and the
            // write all happen in ServerSettings::store.
            _servers.store(list, e.edit->toPlainText().split(QLatin1Char('\n')));
        } catch (const std::exception& error) {
            // On a bad line the message goes under this editor and the text stays as typed; false
            // tells the caller nothing was stored.
            e.error->setText(ErrorHandler::getUserFriendlyError(error));
            e.error->show();
            return false;
        }
        e.error->hide();
        _showNotice(text("settings_saved"));
        return true;
    }
    // Also false when the list has no editor.
    return false;
}

void SettingsScreen::restoreServerDefaults(ServerList list)
{
    // The editor is refilled only after the stored value was reset, from the same defaults the
    // rules use.
    try {
        _servers.restoreDefaults(list);
    } catch (const std::exception& error) {
        _showNotice(ErrorHandler::getUserFriendlyError(error), true);
        return;
    }
    for (const Editor& e : std::as_const(_editors))
        if (e.list == list) {
            e.edit->setPlainText(defaultServerLines(list).join(QLatin1Char('\n')));
            e.error->hide();
        }
    _showNotice(text("settings_defaults_restored"));
}

// ---- Storage ----

void SettingsScreen::reloadStorage()
{
    // Bundles both measurements so one background task returns them together.
    struct Figures {
        qint64 used = 0;
        qint64 cache = 0;
    };
    // Used space and cache size are measured off the UI thread; a failed measurement shows as 0
    // bytes through value_or, while total space is read on the UI thread.
    runInBackground<Figures>(
        this,
        [folders = _services.folders](const ProgressReport&) {
            const StorageStatisticsService stats(folders);
            return Figures{stats.getUsedSpace(), stats.getCacheSize()};
        },
        {},
        [this](BackgroundOutcome<Figures> outcome) {
            const Figures f = outcome.value.value_or(Figures{});
            const qint64 total = StorageStatisticsService::getTotalSpace();
            _storageUsed->setText(text("settings_memory_used") + QStringLiteral(": ")
                                  + StorageStatisticsService::formatBytes(f.used) + QLatin1Char(' ') + text("of")
                                  + QLatin1Char(' ') + StorageStatisticsService::formatBytes(total));
            // The usage percentage is clamped to 0..100 before scaling to the bar's 0..1000.
            _storageBar->setValue(int(std::clamp(StorageStatisticsService::getUsagePercentage(f.used, total), 0.0, 100.0) * 10));
            _cacheSize->setText(text("settings_cache_size") + QStringLiteral(": ")
                                + StorageStatisticsService::formatBytes(f.cache));
            // storageReloaded fires after the labels are updated, also when measuring failed.
            emit storageReloaded();
        });
}

void SettingsScreen::_askClearCache()
{
    // The current cache-size text goes into the message. The two accept buttons differ only in the
    // secure flag passed to clearCache; Cancel leaves the cache alone.
    auto* box = new QMessageBox(QMessageBox::Warning, text("settings_clear_cache"),
                                text("settings_clear_cache_message") + QStringLiteral("\n\n") + _cacheSize->text(),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("confirmClearCache"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(text("cancel"), QMessageBox::RejectRole);
    QPushButton* fast = box->addButton(text("settings_clear_cache_fast"), QMessageBox::AcceptRole);
    QPushButton* secure = box->addButton(text("settings_clear_cache_secure"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, fast, secure](QAbstractButton* clicked) {
        if (clicked == fast || clicked == secure)
            clearCache(clicked == secure);
    });
    box->open();
}

void SettingsScreen::clearCache(bool secure)
{
    runInBackground<bool>(
        this,
        [folders = _services.folders, secure](const ProgressReport&) {
            // Only the program's private temporary root, never the system's.
            return StorageStatisticsService(folders).clearCache(secure);
        },
        {},
        [this](BackgroundOutcome<bool> outcome) {
            // No value counts as a failure; storage figures are reloaded afterwards so the new
            // size shows.
            const bool ok = outcome.value.value_or(false);
            _showNotice(ok ? text("settings_cache_cleared") : text("settings_cache_clear_failed"), !ok);
            reloadStorage();
            // cacheCleared carries the same success flag as the notice.
            emit cacheCleared(ok);
        });
}

// ---- Reset ----

void SettingsScreen::_askReset()
{
    auto* box = new QMessageBox(QMessageBox::Warning, text("settings_reset"), text("settings_reset_message"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("confirmReset"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(text("cancel"), QMessageBox::RejectRole);
    // Only the button with DestructiveRole triggers the reset.
    QPushButton* reset = box->addButton(text("settings_reset_button"), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, reset](QAbstractButton* clicked) {
        if (clicked == reset)
            resetSettings();
    });
    box->open();
}

void SettingsScreen::resetSettings()
{
    try {
        // If the reset throws, the controls keep their values and an error notice shows; otherwise
        // every control, server editors included, is reloaded from the store.
        resetAllSettings(*_services.settings, _services.preferences);
    } catch (const std::exception& error) {
        _showNotice(ErrorHandler::getUserFriendlyError(error), true);
        return;
    }
    _loadValues();
    _showNotice(text("settings_reset_done"));
    // settingsReset fires only after a reset that did not throw.
    emit settingsReset();
}

// ---- Diagnostics ----

void SettingsScreen::refreshDiagnostics(bool sync)
{
    // The button stays disabled until the result arrives, so syncs do not overlap.
    _syncButton->setEnabled(false);
    _timeStatus->setText(text("settings_time_status") + QStringLiteral(": ") + text("settings_checking"));
    struct Outcome {
        TimeDiagnostics figures;
        // trusted stays empty when no sync was asked for.
        std::optional<bool> trusted;
    };
    runInBackground<Outcome>(
        this,
        [store = &_services.store, time = &_services.trustedTime, settings = _services.settings,
         sync](const ProgressReport&) {
            Outcome o;
            // A sync asks the trusted clock with the stored profile; it counts as success only
            // when the time is trusted and a sync actually ran.
            if (sync) {
                const TrustedTimeResult r = time->getTrustedNow(readTimeTrustProfile(*store), true);
                o.trusted = r.isTrusted && r.syncPerformed;
            }
            // The figures are read after any sync has finished.
            o.figures = readTimeDiagnostics(*store);
            return o;
        },
        {},
        [this, sync](BackgroundOutcome<Outcome> outcome) {
            _syncButton->setEnabled(true);
            // Without a value the empty Outcome is shown: a score of 0 and the never text for the
            // last sync.
            const Outcome o = outcome.value.value_or(Outcome{});
            _timeStatus->setText(text("settings_time_status") + QStringLiteral(": ")
                                 + L::fmt(QStringLiteral("settings_time_score"),
                                          {{QStringLiteral("score"), QString::number(o.figures.reliabilityScore)}}));
            _lastSync->setText(text("settings_last_sync") + QStringLiteral(": ")
                               + (o.figures.lastSync
                                      ? o.figures.lastSync->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                      : text("settings_never")));
            // Only a requested sync produces a notice; a missing value and an untrusted result
            // both report failure.
            if (sync)
                _showNotice(o.trusted.value_or(false) ? text("settings_synchronized") : text("settings_sync_failed"),
                            !o.trusted.value_or(false));
            // diagnosticsRefreshed fires after every refresh, with or without sync, whether it
            // succeeded or not.
            emit diagnosticsRefreshed();
        });
}

// ---- Trust documents ----

void SettingsScreen::_showTrustDocuments()
{
    // The document list is a dialog that deletes itself when closed.
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("trustDocumentsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(text("settings_trust_documents"));
    auto* column = new QVBoxLayout(dialog);
    auto* intro = new QLabel(text("settings_trust_intro"));
    intro->setWordWrap(true);
    column->addWidget(intro);
    for (const TrustDocument& doc : trustDocuments()) {
        const QString titleKey = QStringLiteral("trust_doc_title_") + doc.id;
        // L::get returning the key itself is taken as a missing translation, so the file name is
        // shown instead.
        const QString title = L::get(titleKey) == titleKey ? doc.file : L::get(titleKey);
        auto* open = new QPushButton(title);
        open->setObjectName(QStringLiteral("trustDoc_") + doc.id);
        connect(open, &QPushButton::clicked, dialog, [this, dialog, doc] {
            // The list dialog closes before the document opens.
            dialog->close();
            _openTrustDocument(doc);
        });
        column->addWidget(open);
    }
    auto* buttons = new QDialogButtonBox;
    auto* copy = buttons->addButton(text("settings_trust_copy"), QDialogButtonBox::ActionRole);
    buttons->addButton(text("close"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(copy, &QPushButton::clicked, dialog, [this, dialog] {
        // Copy puts a heading and one "- file" line per document on the clipboard, then closes the
        // dialog.
        QStringList lines{text("settings_trust_copy_title")};
        for (const TrustDocument& doc : trustDocuments())
            lines << QStringLiteral("- ") + doc.file;
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
        dialog->close();
        _showNotice(text("settings_trust_copied"));
    });
    column->addWidget(buttons);
    dialog->open();
}

void SettingsScreen::_openTrustDocument(const TrustDocument& doc)
{
    // The interface's locale is the language chosen in the program, not the
    // system's: a German interface on an English desktop reads German.
    const QString current = AppLocalizationsService::instance().currentLanguage();
    // All three inputs come from the program's language, so "de" gives the locale name "de_DE" and
    // the language "de".
    const QString language = trustDocumentLanguage(QLocale(current).name(), current, current);
    const QString path = trustDocumentPath(doc.file, language, [](const QString& p) { return QFile::exists(p); });
    // An empty path means no language has a copy of the file under the resource root, shown as an
    // error notice.
    if (path.isEmpty()) {
        _showNotice(text("settings_trust_missing"), true);
        return;
    }
    const QString titleKey = QStringLiteral("trust_doc_title_") + doc.id;
    TutorialViewerArguments arguments;
    arguments.documentPath = QString::fromLatin1(tutorial_assets::kTrustDir) + language + QLatin1Char('/') + doc.file;
    arguments.title = L::get(titleKey) == titleKey ? doc.file : L::get(titleKey);
    arguments.showGallery = false;
    arguments.language = language;
    // After the dialog has gone, so the viewer is not opened under it.
    QTimer::singleShot(0, this, [this, arguments] { _navigation.open(Place::TutorialViewer, arguments.toVariant()); });
}

void SettingsScreen::showOnboardingAgain()
{
    // The hide flag is stored as the text "false" so onboarding shows again, then the onboarding
    // place opens.
    _services.preferences.setValue(QString::fromLatin1(OnboardingScreen::kHideKey), QStringLiteral("false"));
    _navigation.open(Place::Onboarding);
}

void SettingsScreen::_showNotice(const QString& message, bool error)
{
    showBottomNotice(this, message, error);
}

} // namespace quillora
