/*
 * Loads JSON translation tables and turns keys into text for the whole process.
 * AppLocalizationsService reads a table by trying each asset root in turn, decoding it as strict
 * UTF-8, parsing it and passing every string through MojibakeRepair. initialize() loads English as
 * a fallback before the chosen language, and translate() looks in the current table, then the
 * English one, then returns the key. The service's state sits behind one mutex, which is released
 * while files are read and while the save callback runs. L hands callers the key instead of an
 * exception, and LanguageNotifier mirrors the loaded language and emits languageChanged when it
 * changes.
 */
#include "core/text/Localization.h"

#include "core/text/MojibakeRepair.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

namespace quillora {
namespace {


// Rebuilds arrays and objects recursively so every nested string passes through repairIfNeeded.
// Object keys are copied as they are; only values are repaired. Numbers, bools and null come back
// unchanged.
QJsonValue sanitize(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return MojibakeRepair::repairIfNeeded(value.toString());
    case QJsonValue::Array: {
        QJsonArray out;
        for (const QJsonValue& item : value.toArray())
            out.append(sanitize(item));
        return out;
    }
    case QJsonValue::Object: {
        QJsonObject out;
        const QJsonObject obj = value.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            out.insert(it.key(), sanitize(it.value()));
        return out;
    }
    default:
        return value;
    }
}

// Turns a table value into display text. A whole-number double loses its fraction (3.0 gives "3"),
// any other double keeps 17 significant digits, and arrays and objects become compact JSON.
QString valueToText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QStringLiteral("null");
    }
}

// Lowercases the code and cuts it at the first '_' or '-': "pt-BR" gives "pt". A code with neither
// separator comes back whole, only lowercased.
QString languagePrefix(const QString& code)
{
    QString lower = code.toLower();
    const qsizetype cut = lower.indexOf(QRegularExpression(QStringLiteral("[_-]")));
    return cut >= 0 ? lower.left(cut) : lower;
}

} // namespace

// Built once on first call. normalizeLanguageCode, getLanguageName and getLanguageFlag search it
// linearly by code.
const QList<SupportedLanguage>& supportedLanguages()
{
    static const QList<SupportedLanguage> languages = {
        {QStringLiteral("ru"), QStringLiteral("Russian"), QStringLiteral("RU")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("EN")},
        {QStringLiteral("es"), QStringLiteral("Spanish"), QStringLiteral("ES")},
        {QStringLiteral("pt"), QStringLiteral("Portuguese"), QStringLiteral("PT")},
        {QStringLiteral("fr"), QStringLiteral("French"), QStringLiteral("FR")},
        {QStringLiteral("de"), QStringLiteral("German"), QStringLiteral("DE")},
        {QStringLiteral("it"), QStringLiteral("Italian"), QStringLiteral("IT")},
        {QStringLiteral("tr"), QStringLiteral("Turkish"), QStringLiteral("TR")},
    };
    return languages;
}

QString normalizeLanguageCode(const QString& text)
{
    // " PT-br " becomes "pt_br" and then "pt". Everything after the first underscore is dropped.
    QString code = text.trimmed().toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
    code = code.section(QLatin1Char('_'), 0, 0);
    for (const auto& lang : supportedLanguages())
        if (lang.code == code)
            return code;
    // Empty or unsupported input, such as "xx", ends here.
    return QStringLiteral("ru");
}

AppLocalizationsService::AppLocalizationsService()
    : _assetRoots{QStringLiteral(":/assets/translations/")}
{
}

// A function-local static, so C++ constructs it once, even when first reached from several
// threads.
AppLocalizationsService& AppLocalizationsService::instance()
{
    static AppLocalizationsService service;
    return service;
}

// Picks the table by the code's prefix, then English, then a fixed sentence. Example:
// ("translation_file_not_found", "pt-BR") finds no "pt" entry, takes the English text and puts
// "pt-BR" in place of {language}.
QString AppLocalizationsService::bootstrapErrorText(const QString& errorKey, const QString& code)
{
    static const QHash<QString, QHash<QString, QString>> table = {
        {QStringLiteral("ru"),
         {{QStringLiteral("translation_file_not_found"), QStringLiteral("Файл перевода не найден: {language}.json")},
          {QStringLiteral("invalid_translation_format"), QStringLiteral("Неверный формат файла перевода: {language}.json")}}},
        {QStringLiteral("en"),
         {{QStringLiteral("translation_file_not_found"), QStringLiteral("Translation file not found: {language}.json")},
          {QStringLiteral("invalid_translation_format"), QStringLiteral("Invalid translation format for {language}.json")}}},
    };
    QString text = table.value(languagePrefix(code)).value(errorKey);
    if (text.isEmpty())
        text = table.value(QStringLiteral("en")).value(errorKey);
    if (text.isEmpty())
        text = QStringLiteral("Localization bootstrap error");
    return text.replace(QStringLiteral("{language}"), code);
}

QHash<QString, QJsonValue> AppLocalizationsService::readTranslations(const QString& code) const
{
    QStringList roots;
    {
        std::lock_guard lock(_mutex);
        // Copies the roots under the lock so the files below are read without holding it.
        roots = _assetRoots;
    }
    std::optional<QString> text;
    for (const QString& root : roots) {
        QFile file(root + code + QStringLiteral(".json"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        QString decoded;
        // A file that opens but is not strict UTF-8 is skipped like a missing one, and the next
        // root is tried.
        if (!MojibakeRepair::decodeUtf8Strict(bytes, decoded))
            continue;
        text = decoded;
        break;
    }
    if (!text)
        throw LocalizationBootstrapError(bootstrapErrorText(QStringLiteral("translation_file_not_found"), code));

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &parseError);
    // A JSON syntax error is thrown as std::runtime_error, not as LocalizationBootstrapError. Only
    // a missing file or a non-object top level uses the translated bootstrap text.
    if (parseError.error != QJsonParseError::NoError)
        throw std::runtime_error(("FormatException: " + parseError.errorString()).toStdString());
    if (!doc.isObject())
        throw LocalizationBootstrapError(bootstrapErrorText(QStringLiteral("invalid_translation_format"), code));

    QHash<QString, QJsonValue> table;
    const QJsonObject obj = doc.object();
    table.reserve(obj.size());
    // Only top-level entries become keys; nested values stay as JSON and are sanitized as a whole.
    for (auto it = obj.begin(); it != obj.end(); ++it)
        table.insert(it.key(), sanitize(it.value()));
    return table;
}

// On success, the table and the current language are replaced together under one lock. On failure,
// the English table is copied in and the current language becomes "en". If English never loaded,
// or English itself was requested, the exception is rethrown and the previous table stays.
void AppLocalizationsService::_loadTranslations(const QString& code)
{
    try {
        auto table = readTranslations(code);
        std::lock_guard lock(_mutex);
        _translations = std::move(table);
        _currentLanguage = code;
    } catch (...) {
        std::lock_guard lock(_mutex);
        if (_fallbackTranslations.isEmpty() || code == QLatin1String("en"))
            throw;
        _translations = _fallbackTranslations;
        _currentLanguage = QStringLiteral("en");
    }
}

void AppLocalizationsService::initialize(const QString& language, std::function<void(const QString&)> saveChoice)
{
    {
        std::lock_guard lock(_mutex);
        if (_initialized)
            return;
        _saveChoice = std::move(saveChoice);
    }
    try {
        // English is read first so _loadTranslations can fall back to it. A failure here only
        // leaves the fallback empty.
        auto english = readTranslations(QStringLiteral("en"));
        std::lock_guard lock(_mutex);
        _fallbackTranslations = std::move(english);
    } catch (...) {
        // Without English the lookup falls back to the keys themselves.
    }
    // If this throws, _initialized stays false, so a later initialize() runs again and replaces
    // _saveChoice.
    _loadTranslations(language);
    std::lock_guard lock(_mutex);
    _initialized = true;
}

bool AppLocalizationsService::isInitialized() const
{
    std::lock_guard lock(_mutex);
    return _initialized;
}

// Throws std::logic_error until some table is loaded. L::get turns that into the key. Repair runs
// after the mutex is released.
QString AppLocalizationsService::translate(const QString& key) const
{
    QString result;
    {
        std::lock_guard lock(_mutex);
        if (!_translations)
            throw std::logic_error("translations not loaded");
        auto it = _translations->constFind(key);
        if (it != _translations->cend()) {
            result = valueToText(*it);
        } else {
            auto fb = _fallbackTranslations.constFind(key);
            result = fb != _fallbackTranslations.cend() ? valueToText(*fb) : key;
        }
    }
    return MojibakeRepair::repairIfNeeded(result);
}

// Replaces every occurrence of each {name}, in the order of the pairs: ("n", "3") turns "{n}
// files" into "3 files". A value that contains another pair's placeholder is replaced by that
// later pair.
QString AppLocalizationsService::translateWithFormat(const QString& key, const L10nParams& values) const
{
    QString text = translate(key);
    for (const auto& [name, value] : values)
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    return text;
}

// The requested code is saved even when English was loaded in its place. The callback is copied
// under the lock and called outside it, because std::mutex is not recursive and the callback may
// reach back into the service.
void AppLocalizationsService::setLanguage(const QString& code)
{
    _loadTranslations(code);
    std::function<void(const QString&)> save;
    {
        std::lock_guard lock(_mutex);
        save = _saveChoice;
    }
    if (save)
        save(code);
}

QString AppLocalizationsService::currentLanguage() const
{
    std::lock_guard lock(_mutex);
    return _currentLanguage;
}

QString AppLocalizationsService::getLanguageName(const QString& code)
{
    for (const auto& lang : supportedLanguages())
        if (lang.code == code)
            return lang.name;
    // An unknown code serves as its own name.
    return code;
}

QString AppLocalizationsService::getLanguageFlag(const QString& code)
{
    for (const auto& lang : supportedLanguages())
        if (lang.code == code)
            return lang.label;
    // An unknown code gives its uppercase form: "xx" gives "XX".
    return code.toUpper();
}

// Affects only later reads; tables already loaded stay in use.
void AppLocalizationsService::setAssetRoots(const QStringList& roots)
{
    std::lock_guard lock(_mutex);
    _assetRoots = roots;
}

// Restores every field to its constructed value, including the default asset root.
void AppLocalizationsService::resetForTests()
{
    std::lock_guard lock(_mutex);
    _translations.reset();
    _fallbackTranslations.clear();
    _currentLanguage = QStringLiteral("ru");
    _saveChoice = {};
    _initialized = false;
    _assetRoots = {QStringLiteral(":/assets/translations/")};
}

QString L::get(const QString& key)
{
    // Catches everything, so code that runs before initialize() gets the key rather than an
    // exception.
    try {
        return AppLocalizationsService::instance().translate(key);
    } catch (...) {
        return key;
    }
}

QString L::fmt(const QString& key, const L10nParams& values)
{
    try {
        return AppLocalizationsService::instance().translateWithFormat(key, values);
    } catch (...) {
        // Before any table is loaded the key still gets its values, so the
        // text at least names what it is about.
        QString text = key;
        for (const auto& [name, value] : values)
            text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
        return text;
    }
}

LanguageNotifier& LanguageNotifier::instance()
{
    static LanguageNotifier notifier;
    return notifier;
}

// Emits only when the service's language differs from the held one. With "ru" loaded from the
// start, nothing is emitted.
void LanguageNotifier::initialize()
{
    _publish(AppLocalizationsService::instance().currentLanguage());
}

// Publishes service.currentLanguage() rather than the normalised code, because the service may
// have loaded English instead.
void LanguageNotifier::setLanguage(const QString& text)
{
    const QString code = normalizeLanguageCode(text);
    const QString previous = _language;
    auto& service = AppLocalizationsService::instance();
    try {
        service.setLanguage(code);
        _publish(service.currentLanguage());
    } catch (...) {
        _language = previous;
        throw;
    }
}

void LanguageNotifier::_publish(const QString& code)
{
    // Keeps repeated selections of the same language from emitting the signal again.
    if (_language == code)
        return;
    _language = code;
    emit languageChanged(code);
}

} // namespace quillora
