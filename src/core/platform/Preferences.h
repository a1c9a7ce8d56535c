#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillora {

// Plain, non-secret preferences ("selected_language", "app_theme_mode", ...).
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual std::optional<QString> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
};

// QSettings in the user's configuration folder.
std::unique_ptr<Preferences> createSystemPreferences();

class InMemoryPreferences final : public Preferences {
public:
    std::optional<QString> value(const QString& key) const override;
    void setValue(const QString& key, const QString& value) override;
    void remove(const QString& key) override;

private:
    QHash<QString, QString> _values;
};

// Loads the translations in the language saved under "selected_language"
// ("ru" when none) and saves every later choice there.
void initializeLocalization(Preferences& prefs);

} // namespace quillora
