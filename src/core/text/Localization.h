#pragma once

#include "core/text/LocalizedError.h"

#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <mutex>

namespace quillora {

struct SupportedLanguage {
    QString code;
    QString name;
    QString label;
};

// The eight languages, in the order every list shows them.
const QList<SupportedLanguage>& supportedLanguages();
// "pt-BR", " PT_br " -> "pt"; anything unsupported -> "ru".
QString normalizeLanguageCode(const QString& text);

// Loads the translation tables and resolves keys: current language, then
// English, then the key itself. Lookups are safe from any thread.
//
// One per process, reached through instance(): every text of every layer
// goes through L::get, and a process shows one language at a time.
class AppLocalizationsService {
public:
    static AppLocalizationsService& instance();

    // Loads `language` and the English fallback. Does nothing once it has
    // succeeded. Throws the bootstrap error when neither the language nor
    // English loads. `saveChoice` keeps each later setLanguage() (the
    // program hands it the preferences: initializeLocalization).
    void initialize(const QString& language, std::function<void(const QString&)> saveChoice = {});
    bool isInitialized() const;

    QString translate(const QString& key) const;
    QString translateWithFormat(const QString& key, const L10nParams& values) const;
    // Loads `code` (falling back to English) and saves it as the chosen language.
    void setLanguage(const QString& code);
    QString currentLanguage() const;

    static QString getLanguageName(const QString& code);
    static QString getLanguageFlag(const QString& code);

    // Where tables are read from; tests point it at a folder of their own.
    void setAssetRoots(const QStringList& roots);
    // Back to the state before initialize(), for tests.
    void resetForTests();

    // Reads one table: the bootstrap errors "translation_file_not_found" and
    // "invalid_translation_format" come back as LocalizedError with the text
    // already resolved from the built-in table.
    QHash<QString, QJsonValue> readTranslations(const QString& code) const;
    static QString bootstrapErrorText(const QString& errorKey, const QString& code);

private:
    AppLocalizationsService();
    void _loadTranslations(const QString& code);

    mutable std::mutex _mutex;
    std::optional<QHash<QString, QJsonValue>> _translations;
    QHash<QString, QJsonValue> _fallbackTranslations;
    QString _currentLanguage = QStringLiteral("ru");
    std::function<void(const QString&)> _saveChoice;
    bool _initialized = false;
    QStringList _assetRoots;
};

// The thrown bootstrap failure: its message is already translated.
class LocalizationBootstrapError : public std::runtime_error {
public:
    explicit LocalizationBootstrapError(const QString& text)
        : std::runtime_error(text.toStdString()) {}
};

// The one way the program resolves texts.
class L {
public:
    // Never fails: returns the key when nothing is loaded.
    static QString get(const QString& key);
    static QString fmt(const QString& key, const L10nParams& values);
};

// Holds the observable language state, one per process like the service it
// follows. Its value is "ru" until initialize().
class LanguageNotifier : public QObject {
    Q_OBJECT
public:
    static LanguageNotifier& instance();

    QString language() const { return _language; }
    // Publishes the language the service has loaded.
    void initialize();
    // Normalises the text, loads the language and publishes the result; on a
    // failure the previous state stays and the error is rethrown.
    void setLanguage(const QString& text);

signals:
    void languageChanged(const QString& code);

private:
    LanguageNotifier() = default;
    void _publish(const QString& code);
    QString _language = QStringLiteral("ru");
};

} // namespace quillora
