#pragma once

#include "core/codec/CompactJson.h"
#include "features/capsule/CapsuleTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quillora {

class Preferences;

struct CapsuleTemplateCategory {
    QString id;
    QString titleEn, titleRu;
    QString subtitleEn, subtitleRu;
};

struct CapsuleScenarioTemplate {
    QString id;
    QString categoryId;
    QString titleEn, titleRu;
    QString descriptionEn, descriptionRu;
    QString messageEn, messageRu;
    DecryptionMode mode = DecryptionMode::or_;
    bool requiresTime = false;
    bool requiresGeo = false;
    bool requiresPassword = false;
    qint64 defaultStartDelayMinutes = 0;
    qint64 defaultWindowMinutes = 0;  // 0: no end
    double recommendedRadiusMeters = 250.0;
    CapsuleAttachmentAccess attachmentsAccess = CapsuleAttachmentAccess::inAppOnly;
    QStringList tipsEn, tipsRu;
    QStringList senderFlowEn, senderFlowRu;
    QStringList recipientFlowEn, recipientFlowRu;

    // The 22 keys in their stored order.
    codec::Json toJson() const;
    // Lenient: missing keys take their defaults, values are read as text.
    static CapsuleScenarioTemplate fromJson(const codec::Json& object);

    friend bool operator==(const CapsuleScenarioTemplate&, const CapsuleScenarioTemplate&) = default;
};

namespace capsule_templates {
inline constexpr char kCustomCategory[] = "custom_user";
inline constexpr char kPreferencesKey[] = "capsule_custom_templates_v1";  // not a translation key

// The six built-in categories in display order, then "custom_user".
const QList<CapsuleTemplateCategory>& categories();
// The 32 built-in templates in catalogue order, read strictly from the
// bundled resource (every key required).
const QList<CapsuleScenarioTemplate>& builtinTemplates();
// Strict reading of a catalogue document; throws "capsule_templates_invalid" with {field}.
std::pair<QList<CapsuleTemplateCategory>, QList<CapsuleScenarioTemplate>> parseCatalogue(const QByteArray& json);

// Catalogue order, except "social_challenges", sorted by its fixed rank and then id.
QList<CapsuleScenarioTemplate> templatesForCategory(const QString& categoryId);
std::optional<CapsuleScenarioTemplate> templateById(const QString& id);

// A visible text: the translation of `key` when there is one, else the
// built-in text of the interface language (Russian repaired of mis-decoding).
QString localizedText(const QString& key, const QString& english, const QString& russian);
QString templateTitle(const CapsuleScenarioTemplate& t);
QString templateDescription(const CapsuleScenarioTemplate& t);
QString templateLongDescription(const CapsuleScenarioTemplate& t);
QString templateMessage(const CapsuleScenarioTemplate& t);
QString categoryTitle(const CapsuleTemplateCategory& c);
QString categorySubtitle(const CapsuleTemplateCategory& c);
} // namespace capsule_templates

// The user's own templates in the preferences store.
class CustomTemplatesStore {
public:
    explicit CustomTemplatesStore(Preferences& preferences) : _preferences(preferences) {}
    // Never fails: unreadable data gives an empty list. Texts stored
    // mis-decoded are repaired and the repaired list written back.
    QList<CapsuleScenarioTemplate> load();
    void save(const QList<CapsuleScenarioTemplate>& templates);

private:
    Preferences& _preferences;
};

} // namespace quillora
