/*
 * Checks the built-in capsule scenario catalogue, the strict parsing of the catalogue file, the
 * lenient reading of a single template's JSON, and how CustomTemplatesStore persists custom
 * templates in Preferences. The catalogue checks pin the count, order and categories of the
 * templates, and show localized text falling back to the Russian built-ins. CountingPreferences
 * wraps an in-memory store and counts writes, so the test can see when loading writes repaired
 * data back.
 */
#include "core/platform/Preferences.h"
#include "core/text/LocalizedError.h"
#include "features/capsule/CapsuleTemplates.h"

#include <QFile>
#include <QtTest>

using namespace quillora;

namespace {

// Delegates to an in-memory store and counts only setValue calls; remove is not counted.
class CountingPreferences final : public Preferences {
public:
    std::optional<QString> value(const QString& key) const override { return _inner.value(key); }
    void setValue(const QString& key, const QString& value) override
    {
        ++writes;
        _inner.setValue(key, value);
    }
    void remove(const QString& key) override { _inner.remove(key); }
    int writes = 0;

private:
    InMemoryPreferences _inner;
};

// Template ids in list order, for compact comparisons.
QStringList ids(const QList<CapsuleScenarioTemplate>& list)
{
    QStringList out;
    for (const auto& t : list)
        out << t.id;
    return out;
}

} // namespace

class TestCapsuleTemplates : public QObject {
    Q_OBJECT

private slots:
    void builtInCatalogue()
    {
        const auto& all = capsule_templates::builtinTemplates();
        // 32 templates, checked by their first and last ids in catalogue order.
        QCOMPARE(all.size(), 32);
        QCOMPARE(all.first().id, QStringLiteral("social_divide_hunt"));
        QCOMPARE(all.last().id, QStringLiteral("personal_scheduled_gift"));
        QStringList categoryIds;
        for (const auto& c : capsule_templates::categories())
            categoryIds << c.id;
        QCOMPARE(categoryIds, QStringList({"social_challenges", "markets_signals", "media_embargo", "business_marketing",
                                           "proof_legal", "personal_time", "custom_user"}));
        int total = 0, withTips = 0;
        for (const QString& c : categoryIds)
            total += int(capsule_templates::templatesForCategory(c).size());
        for (const auto& t : all) {
            QVERIFY(categoryIds.contains(t.categoryId));
            QVERIFY(!t.titleEn.isEmpty() && !t.titleRu.isEmpty() && !t.messageRu.isEmpty());
            // Counts templates carrying any English tips or flow text; exactly 8 do.
            withTips += !(t.tipsEn.isEmpty() && t.senderFlowEn.isEmpty() && t.recipientFlowEn.isEmpty());
            // English and Russian tips line up one to one.
            QCOMPARE(t.tipsEn.size(), t.tipsRu.size());
        }
        // Each template names one listed category, so the per-category counts add back up to 32.
        QCOMPARE(total, 32);
        QCOMPARE(withTips, 8);

        const auto gift = capsule_templates::templateById(QStringLiteral("personal_scheduled_gift"));
        QVERIFY(gift);
        QCOMPARE(gift->mode, DecryptionMode::and_);
        QVERIFY(gift->requiresTime && gift->requiresGeo && !gift->requiresPassword);
        QCOMPARE(gift->defaultStartDelayMinutes, 1440);
        QCOMPARE(gift->defaultWindowMinutes, 720);
        QCOMPARE(gift->recommendedRadiusMeters, 100.0);
        QCOMPARE(gift->senderFlowEn.size(), 3);
        // An id in the custom format is not found among the built-ins.
        QVERIFY(!capsule_templates::templateById(QStringLiteral("custom_1700000000000")));
        // Without a translation the built-in text of the interface language
        // shows; the language is Russian until one is chosen.
        QCOMPARE(capsule_templates::templateTitle(*gift), QStringLiteral("Отложенное раскрытие подарка"));
        QCOMPARE(capsule_templates::templateLongDescription(*gift), gift->descriptionRu);
    }

    void socialChallengesByRank()
    {
        // Category lists follow rank, not catalogue order: social_divide_hunt comes first in the
        // catalogue but third here.
        QCOMPARE(ids(capsule_templates::templatesForCategory(QStringLiteral("social_challenges"))),
                 QStringList({"social_tiktok_quest_drop", "social_youtube_quest_drop", "social_divide_hunt",
                              "social_chain_reaction", "social_countdown_drop", "social_blind_drop",
                              "social_streaming_checkpoint"}));
        QCOMPARE(ids(capsule_templates::templatesForCategory(QStringLiteral("proof_legal"))),
                 QStringList({"proof_evidence_timestamp", "proof_incident_record", "proof_dispute_snapshot", "proof_nda_gate"}));
        // custom_user has no built-in templates.
        QVERIFY(capsule_templates::templatesForCategory(QStringLiteral("custom_user")).isEmpty());
    }

    void catalogueIsReadStrictly()
    {
        QFile file(QStringLiteral(":/assets/templates/capsule_templates.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray good = file.readAll();
        // Three damages: a removed field, a mode in capitals, and a number given as a string; each
        // must be refused with capsule_templates_invalid, unlike the lenient fromJson below.
        const auto cases = {std::pair{QByteArray("\"requiresGeo\": true,"), QByteArray("")},
                            {QByteArray("\"mode\": \"and\""), QByteArray("\"mode\": \"AND\"")},
                            {QByteArray("\"defaultWindowMinutes\": 180"), QByteArray("\"defaultWindowMinutes\": \"180\"")}};
        for (const auto& [from, to] : cases) {
            QByteArray broken = good;
            // Replaces only the first occurrence of each pattern.
            broken.replace(broken.indexOf(from), from.size(), to);
            try {
                capsule_templates::parseCatalogue(broken);
                QFAIL("a damaged catalogue was accepted");
            } catch (const LocalizedError& e) {
                QCOMPARE(e.key(), QStringLiteral("capsule_templates_invalid"));
            }
        }
    }

    void jsonFormRoundTripsAndReadsLeniently()
    {
        const CapsuleScenarioTemplate t = *capsule_templates::templateById(QStringLiteral("markets_weekly_outlook_lock"));
        const codec::Json j = t.toJson();
        // toJson writes 22 keys, with id first.
        QCOMPARE(j.size(), 22u);
        QCOMPARE(j.begin().key(), std::string("id"));
        QCOMPARE(CapsuleScenarioTemplate::fromJson(j), t);

        // Lenient reading: the mode AND falls back to or_, a non-numeric radius gives 250, "15" is
        // read as 15 but "x" gives 0, a string true is not taken as a boolean, a non-list tips
        // field gives an empty list, a numeric id becomes text, and missing fields take the custom
        // defaults.
        const auto read = CapsuleScenarioTemplate::fromJson(codec::parseJson(
            R"({"mode":"AND","recommendedRadiusMeters":"abc","defaultStartDelayMinutes":"15","defaultWindowMinutes":"x",)"
            R"("requiresTime":"true","attachmentsAccess":"allowSave","tipsEn":"not a list","id":7})"));
        QCOMPARE(read.mode, DecryptionMode::or_);
        QCOMPARE(read.recommendedRadiusMeters, 250.0);
        QCOMPARE(read.defaultStartDelayMinutes, 15);
        QCOMPARE(read.defaultWindowMinutes, 0);
        QVERIFY(!read.requiresTime);
        QCOMPARE(read.attachmentsAccess, CapsuleAttachmentAccess::allowSave);
        QVERIFY(read.tipsEn.isEmpty());
        QCOMPARE(read.id, QStringLiteral("7"));
        QCOMPARE(read.categoryId, QStringLiteral("custom_user"));
        QCOMPARE(read.titleRu, QStringLiteral("Пользовательский шаблон"));
    }

    void customStore()
    {
        CountingPreferences prefs;
        CustomTemplatesStore store(prefs);
        QVERIFY(store.load().isEmpty());
        // Entries that are not objects are skipped.
        prefs.setValue(QStringLiteral("capsule_custom_templates_v1"), QStringLiteral("[5, {\"id\":\"custom_1\"}, \"x\"]"));
        QCOMPARE(ids(store.load()), QStringList({"custom_1"}));
        prefs.setValue(QStringLiteral("capsule_custom_templates_v1"), QStringLiteral("{not json"));
        QVERIFY(store.load().isEmpty());
        // Unparsable stored JSON loads as empty but is left in place untouched.
        QCOMPARE(prefs.value(QStringLiteral("capsule_custom_templates_v1")), QStringLiteral("{not json"));

        // Titles stored mis-decoded are repaired and written back once.
        CapsuleScenarioTemplate mine;
        mine.id = QStringLiteral("custom_2");
        mine.titleRu = QStringLiteral("РњРѕР№ С€Р°Р±Р»РѕРЅ");
        mine.tipsRu = {QStringLiteral("РњРѕР№ С€Р°Р±Р»РѕРЅ")};
        store.save({mine});
        // Resets the counter so only writes made by load are counted.
        prefs.writes = 0;
        const auto first = store.load();
        QCOMPARE(first.first().titleRu, QStringLiteral("Мой шаблон"));
        QCOMPARE(first.first().tipsRu, QStringList({"Мой шаблон"}));
        QCOMPARE(first.first().id, QStringLiteral("custom_2"));
        // The first load repairs the titles and writes back once; the second finds nothing left to
        // repair and writes nothing.
        QCOMPARE(prefs.writes, 1);
        QCOMPARE(store.load(), first);
        QCOMPARE(prefs.writes, 1);
    }
};

QTEST_GUILESS_MAIN(TestCapsuleTemplates)
#include "tst_capsule_templates.moc"
