/*
 * Loads the built-in scenario templates and categories from a bundled JSON resource, checking
 * every field strictly, and reads and writes the user's own templates leniently through the
 * preferences store. stringField and listField follow the same index order as kStringKeys and
 * kListKeys, so writing, strict parsing and lenient parsing each walk one loop per group of fields
 * instead of naming them one by one. The catalogue is parsed on first use and kept for the rest of
 * the run, and any damage in it throws capsule_templates_invalid naming the path of the failing
 * field. Visible texts come from the translation table first, then from the template's own English
 * or Russian text.
 */
#include "features/capsule/CapsuleTemplates.h"

#include "core/codec/DoubleText.h"
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "core/text/MojibakeRepair.h"

#include <QFile>

#include <algorithm>

namespace quillora {
namespace {

using codec::Json;

// Index i here must match index i in stringField; reordering one list without the other would
// store each value under the wrong key.
const char* const kStringKeys[] = {"id", "categoryId", "titleEn", "titleRu", "descriptionEn", "descriptionRu",
                                   "messageEn", "messageRu"};
// Index i here must match index i in listField, in the same way as the string keys.
const char* const kListKeys[] = {"tipsEn", "tipsRu", "senderFlowEn", "senderFlowRu", "recipientFlowEn",
                                 "recipientFlowRu"};

// Returns a pointer into t, valid only while t lives; i must lie in 0..7 because the array is
// indexed directly.
QString* stringField(CapsuleScenarioTemplate& t, int i)
{
    QString* fields[] = {&t.id, &t.categoryId, &t.titleEn, &t.titleRu, &t.descriptionEn, &t.descriptionRu,
                         &t.messageEn, &t.messageRu};
    return fields[i];
}

// Same scheme for the six list fields; i must lie in 0..5.
QStringList* listField(CapsuleScenarioTemplate& t, int i)
{
    QStringList* fields[] = {&t.tipsEn, &t.tipsRu, &t.senderFlowEn, &t.senderFlowRu, &t.recipientFlowEn,
                             &t.recipientFlowRu};
    return fields[i];
}

// Any JSON value as the text a person would read in it.
std::optional<QString> asText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    // A missing key and a null value both count as absent, so the caller's default applies.
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // A non-string value comes back as its JSON text, so the number 30 gives "30" and true gives
    // "true"; fromJson relies on this to read numbers stored either as numbers or as strings.
    return QString::fromStdString(it->dump());
}

// Throws the damaged-data error carrying the dotted path of the bad field, for example
// "templates[2].mode".
[[noreturn]] void invalid(const QString& field)
{
    throw LocalizedError::damaged(QStringLiteral("capsule_templates_invalid"), {{QStringLiteral("field"), field}});
}

// Only checks that the key is present; callers check its type.
const Json& required(const Json& object, const char* key, const QString& where)
{
    const auto it = object.find(key);
    if (it == object.end())
        invalid(where + u'.' + QString::fromLatin1(key));
    return *it;
}

QString requiredString(const Json& object, const char* key, const QString& where)
{
    const Json& v = required(object, key, where);
    if (!v.is_string())
        invalid(where + u'.' + QString::fromLatin1(key));
    return QString::fromStdString(v.get<std::string>());
}

CapsuleScenarioTemplate strictTemplate(const Json& o, const QString& where)
{
    // An object with exactly 22 keys that also holds every required key cannot carry an unknown
    // one, so an entry with one key too many or too few is refused.
    if (!o.is_object() || o.size() != 22)
        invalid(where);
    CapsuleScenarioTemplate t;
    for (int i = 0; i < 8; ++i)
        *stringField(t, i) = requiredString(o, kStringKeys[i], where);
    const QString mode = requiredString(o, "mode", where);
    // Only the two literal names pass, so storedDecryptionMode never sees any other text here.
    if (mode != QLatin1String("and") && mode != QLatin1String("or"))
        invalid(where + QStringLiteral(".mode"));
    t.mode = storedDecryptionMode(mode);
    // Unlike fromJson, a string "true" or a number is rejected here rather than read as a flag.
    const auto flag = [&](const char* key) {
        const Json& v = required(o, key, where);
        if (!v.is_boolean())
            invalid(where + u'.' + QString::fromLatin1(key));
        return v.get<bool>();
    };
    t.requiresTime = flag("requiresTime");
    t.requiresGeo = flag("requiresGeo");
    t.requiresPassword = flag("requiresPassword");
    const auto integer = [&](const char* key) {
        const Json& v = required(o, key, where);
        // is_number_integer refuses a value such as 30.0, so the minute counts must be written
        // without a fraction.
        if (!v.is_number_integer())
            invalid(where + u'.' + QString::fromLatin1(key));
        return v.get<qint64>();
    };
    t.defaultStartDelayMinutes = integer("defaultStartDelayMinutes");
    t.defaultWindowMinutes = integer("defaultWindowMinutes");
    const Json& radius = required(o, "recommendedRadiusMeters", where);
    // Any JSON number, whole or not, is accepted for the radius.
    if (!radius.is_number())
        invalid(where + QStringLiteral(".recommendedRadiusMeters"));
    t.recommendedRadiusMeters = radius.get<double>();
    const QString access = requiredString(o, "attachmentsAccess", where);
    if (access != QLatin1String("inAppOnly") && access != QLatin1String("allowSave"))
        invalid(where + QStringLiteral(".attachmentsAccess"));
    // The name was validated just above; readAttachmentsAccess reads the same key again to turn it
    // into the enum.
    t.attachmentsAccess = readAttachmentsAccess(o, CapsuleAttachmentAccess::inAppOnly);
    for (int i = 0; i < 6; ++i) {
        const Json& list = required(o, kListKeys[i], where);
        if (!list.is_array())
            invalid(where + u'.' + QString::fromLatin1(kListKeys[i]));
        // Every element must be a string; an empty array is allowed and leaves the list empty.
        for (const Json& item : list) {
            if (!item.is_string())
                invalid(where + u'.' + QString::fromLatin1(kListKeys[i]));
            listField(t, i)->append(QString::fromStdString(item.get<std::string>()));
        }
    }
    return t;
}

struct Catalogue {
    QList<CapsuleTemplateCategory> categories;
    QList<CapsuleScenarioTemplate> templates;
};

const Catalogue& catalogue()
{
    // A function-local static, so the resource is parsed on the first call only, and the language
    // makes that initialization run once even with concurrent callers. If opening or parsing
    // throws, the static stays uninitialized and the next call tries again.
    static const Catalogue loaded = [] {
        QFile file(QStringLiteral(":/assets/templates/capsule_templates.json"));
        if (!file.open(QIODevice::ReadOnly))
            invalid(QStringLiteral("capsule_templates.json"));
        auto [categories, templates] = capsule_templates::parseCatalogue(file.readAll());
        return Catalogue{std::move(categories), std::move(templates)};
    }();
    return loaded;
}

int socialRank(const QString& id)
{
    static const QStringList order{QStringLiteral("social_tiktok_quest_drop"), QStringLiteral("social_youtube_quest_drop"),
                                   QStringLiteral("social_divide_hunt"), QStringLiteral("social_chain_reaction"),
                                   QStringLiteral("social_countdown_drop")};
    // Listed ids rank 0 to 4 in this order and any other id ranks 100. For example, an unlisted id
    // against social_divide_hunt compares 100 with 2, so the divide hunt comes first.
    const qsizetype i = order.indexOf(id);
    return i < 0 ? 100 : int(i);
}

bool russianInterface()
{
    return AppLocalizationsService::instance().currentLanguage().startsWith(QLatin1String("ru"));
}

} // namespace

Json CapsuleScenarioTemplate::toJson() const
{
    // stringField and listField need a non-const template, so this const method reads through a
    // copy.
    CapsuleScenarioTemplate copy = *this;
    Json o = Json::object();
    for (int i = 0; i < 8; ++i)
        o[kStringKeys[i]] = codec::toUtf8(*stringField(copy, i));
    o["mode"] = codec::toUtf8(decryptionModeName(mode));
    o["requiresTime"] = requiresTime;
    o["requiresGeo"] = requiresGeo;
    o["requiresPassword"] = requiresPassword;
    o["defaultStartDelayMinutes"] = defaultStartDelayMinutes;
    o["defaultWindowMinutes"] = defaultWindowMinutes;
    o["recommendedRadiusMeters"] = recommendedRadiusMeters;
    o["attachmentsAccess"] = codec::toUtf8(attachmentsAccessName(attachmentsAccess));
    for (int i = 0; i < 6; ++i) {
        Json list = Json::array();
        for (const QString& s : *listField(copy, i))
            list.push_back(codec::toUtf8(s));
        o[kListKeys[i]] = std::move(list);
    }
    return o;
}

CapsuleScenarioTemplate CapsuleScenarioTemplate::fromJson(const Json& o)
{
    CapsuleScenarioTemplate t;
    // Defaults for the eight string keys, in kStringKeys order; the two messages default to empty.
    const QString defaults[] = {QStringLiteral("custom_template"), QStringLiteral("custom_user"),
                                QStringLiteral("Custom template"), QStringLiteral("Пользовательский шаблон"),
                                QStringLiteral("Custom user scenario"), QStringLiteral("Пользовательский сценарий"),
                                QString(), QString()};
    for (int i = 0; i < 8; ++i)
        *stringField(t, i) = asText(o, kStringKeys[i]).value_or(defaults[i]);
    // A missing mode reaches storedDecryptionMode as empty text.
    t.mode = storedDecryptionMode(asText(o, "mode").value_or(QString()));
    const auto flag = [&](const char* key) {
        const auto it = o.find(key);
        // Only a real JSON true counts; the string "true", the number 1 or a missing key all give
        // false.
        return it != o.end() && it->is_boolean() && it->get<bool>();
    };
    t.requiresTime = flag("requiresTime");
    t.requiresGeo = flag("requiresGeo");
    t.requiresPassword = flag("requiresPassword");
    const auto integer = [&](const char* key) -> qint64 {
        bool ok = false;
        // Both 30 and "30" give 30 through asText, while a fractional or non-numeric value fails
        // toLongLong and gives 0.
        const qint64 v = asText(o, key).value_or(QString()).toLongLong(&ok);
        return ok ? v : 0;
    };
    t.defaultStartDelayMinutes = integer("defaultStartDelayMinutes");
    t.defaultWindowMinutes = integer("defaultWindowMinutes");
    const auto radius = codec::parseDouble(asText(o, "recommendedRadiusMeters").value_or(QString()).trimmed());
    // A radius that codec::parseDouble cannot read, or one that is infinite or NaN, falls back to
    // 250 metres, the struct's default.
    t.recommendedRadiusMeters = radius && std::isfinite(*radius) ? *radius : 250.0;
    // A stored template names its access; any other value gives inAppOnly.
    t.attachmentsAccess = readAttachmentsAccess(o, CapsuleAttachmentAccess::inAppOnly);
    for (int i = 0; i < 6; ++i) {
        const auto it = o.find(kListKeys[i]);
        // A missing or non-array list stays empty; non-string elements are kept as their JSON text
        // rather than dropped.
        if (it == o.end() || !it->is_array())
            continue;
        for (const Json& item : *it)
            listField(t, i)->append(item.is_string() ? QString::fromStdString(item.get<std::string>())
                                                     : QString::fromStdString(item.dump()));
    }
    return t;
}

namespace capsule_templates {

std::pair<QList<CapsuleTemplateCategory>, QList<CapsuleScenarioTemplate>> parseCatalogue(const QByteArray& json)
{
    const Json doc = codec::parseJsonObject(std::string_view(json.constData(), size_t(json.size())));
    const Json& cats = required(doc, "categories", QStringLiteral("catalogue"));
    const Json& temps = required(doc, "templates", QStringLiteral("catalogue"));
    // Both top-level keys must hold arrays; any other top-level keys are not checked.
    if (!cats.is_array() || !temps.is_array())
        invalid(QStringLiteral("catalogue"));
    QList<CapsuleTemplateCategory> categories;
    for (const Json& c : cats) {
        const QString where = QStringLiteral("categories");
        if (!c.is_object())
            invalid(where);
        // Each category needs all five string keys, and extra keys are ignored; errors here name
        // only "categories", without an index.
        categories.append({requiredString(c, "id", where), requiredString(c, "titleEn", where),
                           requiredString(c, "titleRu", where), requiredString(c, "subtitleEn", where),
                           requiredString(c, "subtitleRu", where)});
    }
    QList<CapsuleScenarioTemplate> templates;
    for (const Json& t : temps)
        templates.append(strictTemplate(t, QStringLiteral("templates[%1]").arg(templates.size())));
    return {categories, templates};
}

const QList<CapsuleTemplateCategory>& categories()
{
    return catalogue().categories;
}

const QList<CapsuleScenarioTemplate>& builtinTemplates()
{
    return catalogue().templates;
}

QList<CapsuleScenarioTemplate> templatesForCategory(const QString& categoryId)
{
    QList<CapsuleScenarioTemplate> out;
    for (const CapsuleScenarioTemplate& t : builtinTemplates())
        if (t.categoryId == categoryId)
            out.append(t);
    // Only this one category is reordered; stable_sort with the id as a tie-break leaves no two
    // templates in an undetermined order.
    if (categoryId == QLatin1String("social_challenges"))
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            const int ra = socialRank(a.id), rb = socialRank(b.id);
            return ra != rb ? ra < rb : a.id < b.id;
        });
    return out;
}

std::optional<CapsuleScenarioTemplate> templateById(const QString& id)
{
    for (const CapsuleScenarioTemplate& t : builtinTemplates())
        if (t.id == id)
            return t;
    return std::nullopt;
}

QString localizedText(const QString& key, const QString& english, const QString& russian)
{
    const QString translated = L::get(key);
    // A result equal to the key is taken to mean that no translation exists.
    if (translated != key)
        return translated;
    // Only the Russian text goes through MojibakeRepair; the English text is returned as stored.
    return russianInterface() ? MojibakeRepair::repairIfNeeded(russian) : english;
}

QString templateTitle(const CapsuleScenarioTemplate& t)
{
    return localizedText(QStringLiteral("capsule_tpl_%1_title").arg(t.id), t.titleEn, t.titleRu);
}

QString templateDescription(const CapsuleScenarioTemplate& t)
{
    return localizedText(QStringLiteral("capsule_tpl_%1_description").arg(t.id), t.descriptionEn, t.descriptionRu);
}

QString templateLongDescription(const CapsuleScenarioTemplate& t)
{
    const QString key = QStringLiteral("capsule_tpl_%1_description_long").arg(t.id);
    const QString translated = L::get(key);
    // The long description exists only as a translation; without one the short description is
    // used, with its own fallback chain.
    return translated != key ? translated : templateDescription(t);
}

QString templateMessage(const CapsuleScenarioTemplate& t)
{
    return localizedText(QStringLiteral("capsule_tpl_%1_message").arg(t.id), t.messageEn, t.messageRu);
}

QString categoryTitle(const CapsuleTemplateCategory& c)
{
    return localizedText(QStringLiteral("capsule_category_%1_title").arg(c.id), c.titleEn, c.titleRu);
}

QString categorySubtitle(const CapsuleTemplateCategory& c)
{
    return localizedText(QStringLiteral("capsule_category_%1_subtitle").arg(c.id), c.subtitleEn, c.subtitleRu);
}

} // namespace capsule_templates

QList<CapsuleScenarioTemplate> CustomTemplatesStore::load()
{
    try {
        const auto stored = _preferences.value(QString::fromLatin1(capsule_templates::kPreferencesKey));
        // No stored value, or only white space, means there are no custom templates yet.
        if (!stored || stored->trimmed().isEmpty())
            return {};
        const Json doc = codec::parseJson(codec::toUtf8(*stored));
        // Anything but a JSON array gives an empty list, and items that are not objects are
        // skipped.
        if (!doc.is_array())
            return {};
        QList<CapsuleScenarioTemplate> read;
        for (const Json& item : doc)
            if (item.is_object())
                read.append(CapsuleScenarioTemplate::fromJson(item));
        QList<CapsuleScenarioTemplate> repaired = read;
        for (CapsuleScenarioTemplate& t : repaired) {
            // Indices 2..7 are the titles, descriptions and messages; id and categoryId are left
            // as stored, so lookups by id still match.
            for (int i = 2; i < 8; ++i)
                *stringField(t, i) = MojibakeRepair::repairIfNeeded(*stringField(t, i));
            for (int i = 0; i < 6; ++i)
                for (QString& s : *listField(t, i))
                    s = MojibakeRepair::repairIfNeeded(s);
        }
        // Compared with the defaulted ==, so the store is written only when a repair changed
        // something, and an ordinary load causes no write.
        if (repaired != read)
            save(repaired);
        return repaired;
    } catch (...) {
        // Any exception, whether from parsing or from the write-back, yields an empty list.
        return {};
    }
}

void CustomTemplatesStore::save(const QList<CapsuleScenarioTemplate>& templates)
{
    Json list = Json::array();
    for (const CapsuleScenarioTemplate& t : templates)
        list.push_back(t.toJson());
    // The whole list replaces the previous value as one compact JSON string under a single
    // preferences key.
    _preferences.setValue(QString::fromLatin1(capsule_templates::kPreferencesKey),
                          QString::fromStdString(codec::dumpCompact(list)));
}

} // namespace quillora
