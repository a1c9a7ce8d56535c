// The protection-level catalogue and the condition-mode enumerations.

#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "core/modes/EncryptionModes.h"

#include <QTest>

using namespace quillora;

// Checks the mode catalogue, the parameter maps that each mode yields and the name conversions of
// the decryption condition modes.
class TestEncryptionModes : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;

private slots:
    // Runs once before every slot. English must be active before any catalogue text is read,
    // because the name and description assertions compare English strings. The in-memory
    // preferences keep the language choice out of any real settings.
    void initTestCase()
    {
        initializeLocalization(_prefs);
        AppLocalizationsService::instance().setLanguage(QStringLiteral("en"));
    }

    void catalogue()
    {
        // The assertions below index the list by position, so the order fast, reliable, maximum is
        // part of what is checked.
        const QList<EncryptionModeInfo> modes = EncryptionModeInfo::getAllModes();
        QCOMPARE(modes.size(), 3);
        QCOMPARE(modes[0].mode, EncryptionMode::fast);
        QCOMPARE(modes[1].mode, EncryptionMode::reliable);
        QCOMPARE(modes[2].mode, EncryptionMode::maximum);
        QCOMPARE(modes[0].speedMark, QString::fromUtf8("⚡⚡⚡"));
        QCOMPARE(modes[2].speedMark, QString::fromUtf8("⚡"));
        QCOMPARE(modes[1].securityMark, QString::fromUtf8("\xF0\x9F\x9B\xA1\xEF\xB8\x8F\xF0\x9F\x9B\xA1\xEF\xB8\x8F"));
        QCOMPARE(modes[0].icon, QString::fromUtf8("🔵"));
        // Only the length of timeFor100Mb is pinned, not its text.
        QCOMPARE(modes[1].timeFor100Mb.count(), 5);
        QCOMPARE(modes[2].algorithms.size(), 7);
        QCOMPARE(modes[0].name, QString::fromUtf8("🔵 Fast"));
        // The catalogue says plainly that military files expire.
        QVERIFY(modes[2].description.contains(QLatin1String("within 30 days")));
        // A missing translation would leave the lookup key in place, so a text that starts with a
        // key prefix such as "mode_", "use_" or "algo_" means a lookup failed. QVERIFY2 prints the
        // offending text.
        QCOMPARE(modes[0].useCases.size(), 4);
        // Every text is translated, none is its own key.
        for (const EncryptionModeInfo& m : modes) {
            QVERIFY(!m.name.startsWith(QLatin1String("mode_")));
            QVERIFY(!m.description.startsWith(QLatin1String("mode_")));
            for (const QString& text : m.useCases + m.algorithms)
                QVERIFY2(!text.startsWith(QLatin1String("use_")) && !text.startsWith(QLatin1String("algo_")),
                         qPrintable(text));
        }
    }

    void parameters()
    {
        // The lambda builds a fresh parameter map on each call. Each mode turns on its own flag,
        // and only maximum sets militaryGrade to true.
        const auto params = [](EncryptionMode m) { return EncryptionModeInfo::getInfo(m).toEncryptionParams(); };
        QCOMPARE(params(EncryptionMode::fast).value("militaryGrade").toBool(), false);
        QVERIFY(params(EncryptionMode::fast).value("useStandardAES").toBool());
        QCOMPARE(params(EncryptionMode::reliable).value("militaryGrade").toBool(), false);
        QVERIFY(params(EncryptionMode::reliable).value("useDoubleEncryption").toBool());
        QCOMPARE(params(EncryptionMode::maximum).value("militaryGrade").toBool(), true);
        QVERIFY(params(EncryptionMode::maximum).value("useEnhancedGPS").toBool());
    }

    void conditionModes()
    {
        // Names are lowercase without the trailing underscore of the enumerators. Matching is
        // case-sensitive, so "AND" gives an empty optional.
        QCOMPARE(decryptionModeName(DecryptionMode::and_), QStringLiteral("and"));
        QCOMPARE(decryptionModeFromName(QStringLiteral("or")), std::optional(DecryptionMode::or_));
        QVERIFY(!decryptionModeFromName(QStringLiteral("AND")).has_value());
    }
};

QTEST_GUILESS_MAIN(TestEncryptionModes)
#include "tst_encryption_modes.moc"
