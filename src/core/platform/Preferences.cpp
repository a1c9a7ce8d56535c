/*
 * Provides two Preferences stores: a QSettings store in the platform's native format under user
 * scope, and an in-memory hash. It also connects the localization service to the
 * "selected_language" key. Neither store checks keys or values, and a value set again replaces the
 * old one.
 */
#include "core/platform/Preferences.h"

#include "core/text/Localization.h"

#include <QSettings>

namespace quillora {
namespace {

class SettingsPreferences final : public Preferences {
public:
    std::optional<QString> value(const QString& key) const override
    {
        const QVariant v = _settings.value(key);
        // A key that was never set gives std::nullopt; any stored value is returned as its string
        // form.
        if (!v.isValid())
            return std::nullopt;
        return v.toString();
    }
    void setValue(const QString& key, const QString& value) override
    {
        _settings.setValue(key, value);
        // Writes to permanent storage at once, so the change is not held only in memory until
        // QSettings writes it later.
        _settings.sync();
    }
    void remove(const QString& key) override
    {
        _settings.remove(key);
        _settings.sync();
    }

private:
    mutable QSettings _settings{QSettings::NativeFormat, QSettings::UserScope,
                                QStringLiteral("Quillora"), QStringLiteral("preferences")};
};

} // namespace

std::unique_ptr<Preferences> createSystemPreferences()
{
    return std::make_unique<SettingsPreferences>();
}

std::optional<QString> InMemoryPreferences::value(const QString& key) const
{
    const auto it = _values.constFind(key);
    if (it == _values.cend())
        return std::nullopt;
    return *it;
}

void InMemoryPreferences::setValue(const QString& key, const QString& value)
{
    _values.insert(key, value);
}

void InMemoryPreferences::remove(const QString& key)
{
    _values.remove(key);
}

void initializeLocalization(Preferences& prefs)
{
    static const QString kSelectedLanguage = QStringLiteral("selected_language");
    // The callback keeps a reference to prefs, so prefs must outlive every language change that
    // the service reports.
    AppLocalizationsService::instance().initialize(
        prefs.value(kSelectedLanguage).value_or(QStringLiteral("ru")),
        [&prefs](const QString& code) { prefs.setValue(kSelectedLanguage, code); });
}

} // namespace quillora
