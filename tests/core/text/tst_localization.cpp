/*
 * Tests AppLocalizationsService and its helpers against translation tables written as JSON into a
 * temporary folder. Before each case, init rewrites the folder with a full English table and a
 * one-key Russian table, resets the singleton and points it at that folder, so every case starts
 * with nothing loaded. Cases load through initializeLocalization with in-memory preferences. They
 * check the lookup fallback from the chosen language to English and then to the key, placeholder
 * formatting, code normalisation, saving of the chosen language and bootstrap failures.
 */
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

class TstLocalization : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // The folder path with a trailing slash, because write() and the removals append file names
    // directly to it.
    QString _root;

    void write(const QString& code, const QByteArray& json)
    {
        QFile f(_root + code + QStringLiteral(".json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
    }

    // Puts the singleton back to an unloaded state and makes the temporary folder its only asset
    // root.
    void useFolder()
    {
        auto& s = AppLocalizationsService::instance();
        s.resetForTests();
        s.setAssetRoots({_root});
    }

private slots:
    void init()
    {
        QVERIFY(_dir.isValid());
        _root = _dir.path() + QStringLiteral("/");
        // Clearing the folder removes what an earlier case left behind, such as a deleted en.json
        // or a list written by bootstrapErrorTexts.
        QDir(_root).removeRecursively();
        QDir().mkpath(_root);
        // "num" holds a number rather than a string, and a lookup still returns it as "5".
        write(QStringLiteral("en"), R"({"hello":"Hello","only_en":"English only","count":"{n} of {n}","chain":"{a}","num":5})");
        write(QStringLiteral("ru"), R"({"hello":"Привет"})");
        useFolder();
    }

    void cleanupTestCase() { AppLocalizationsService::instance().resetForTests(); }

    void firstStartIsRussianAndFallsBackToEnglishThenKey()
    {
        InMemoryPreferences prefs;
        // With nothing loaded, a lookup returns the key itself.
        QCOMPARE(L::get(QStringLiteral("hello")), QStringLiteral("hello"));  // nothing loaded yet
        initializeLocalization(prefs);
        QCOMPARE(AppLocalizationsService::instance().currentLanguage(), QStringLiteral("ru"));
        QCOMPARE(L::get(QStringLiteral("hello")), QStringLiteral("Привет"));
        QCOMPARE(L::get(QStringLiteral("only_en")), QStringLiteral("English only"));
        QCOMPARE(L::get(QStringLiteral("missing_everywhere")), QStringLiteral("missing_everywhere"));
        QCOMPARE(L::get(QStringLiteral("num")), QStringLiteral("5"));
    }

    void formatReplacesEveryOccurrenceInMapOrder()
    {
        InMemoryPreferences prefs;
        prefs.setValue(QStringLiteral("selected_language"), QStringLiteral("en"));
        initializeLocalization(prefs);
        // {n} appears twice and both occurrences are replaced.
        QCOMPARE(L::fmt(QStringLiteral("count"), {{QStringLiteral("n"), QStringLiteral("5")}}), QStringLiteral("5 of 5"));
        // A value holding a placeholder is replaced again by a later entry.
        QCOMPARE(L::fmt(QStringLiteral("chain"), {{QStringLiteral("a"), QStringLiteral("{b}")}, {QStringLiteral("b"), QStringLiteral("x")}}),
                 QStringLiteral("x"));
        // Entries apply in the order given. With a before b, {a} becomes {b} and then x. With b
        // first, b finds nothing, then a inserts {b}, which stays.
        QCOMPARE(L::fmt(QStringLiteral("chain"), {{QStringLiteral("b"), QStringLiteral("x")}, {QStringLiteral("a"), QStringLiteral("{b}")}}),
                 QStringLiteral("{b}"));
        // An empty map leaves the placeholders as they are.
        QCOMPARE(L::fmt(QStringLiteral("count"), {}), QStringLiteral("{n} of {n}"));
    }

    void fmtBeforeLoadingNeverThrows()
    {
        // With no table entry, the key itself is formatted, so its placeholders are filled even
        // before loading.
        QCOMPARE(L::fmt(QStringLiteral("k_{x}"), {{QStringLiteral("x"), QStringLiteral("1")}}), QStringLiteral("k_1"));
    }

    void normalisation_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("code");
        QTest::newRow("region") << "de-AT" << "de";
        QTest::newRow("underscore upper") << " PT_br " << "pt";
        QTest::newRow("plain") << "tr" << "tr";
        // Unsupported and empty codes fall back to ru; the region part is dropped, and case and
        // surrounding spaces are ignored.
        QTest::newRow("unsupported") << "xx" << "ru";
        QTest::newRow("empty") << "" << "ru";
    }
    void normalisation()
    {
        QFETCH(QString, input);
        QFETCH(QString, code);
        QCOMPARE(normalizeLanguageCode(input), code);
    }

    void missingLanguageFallsBackToEnglishButIsSaved()
    {
        InMemoryPreferences prefs;
        initializeLocalization(prefs);
        LanguageNotifier::instance().initialize();
        QCOMPARE(LanguageNotifier::instance().language(), QStringLiteral("ru"));
        QSignalSpy spy(&LanguageNotifier::instance(), &LanguageNotifier::languageChanged);
        // de has no table, so the service runs in English, yet preferences keep the normalised
        // "de" and languageChanged fires once.
        LanguageNotifier::instance().setLanguage(QStringLiteral("de-AT"));
        QCOMPARE(LanguageNotifier::instance().language(), QStringLiteral("en"));
        QCOMPARE(AppLocalizationsService::instance().currentLanguage(), QStringLiteral("en"));
        QCOMPARE(prefs.value(QStringLiteral("selected_language")).value_or(QString()), QStringLiteral("de"));
        QCOMPARE(spy.count(), 1);
    }

    void withoutEnglishAMissingLanguageFails()
    {
        // With no English table to fall back to, initialisation throws and leaves the service
        // uninitialised, so lookups keep returning keys.
        QFile::remove(_root + QStringLiteral("en.json"));
        InMemoryPreferences prefs;
        prefs.setValue(QStringLiteral("selected_language"), QStringLiteral("fr"));
        QVERIFY_THROWS_EXCEPTION(LocalizationBootstrapError, initializeLocalization(prefs));
        QVERIFY(!AppLocalizationsService::instance().isInitialized());
        QCOMPARE(L::get(QStringLiteral("hello")), QStringLiteral("hello"));
    }

    void bootstrapErrorTexts_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en" << "Invalid translation format for en.json";
        QTest::newRow("unknown") << "xx" << "Invalid translation format for xx.json";
        QTest::newRow("ru") << "ru" << "Неверный формат файла перевода: ru.json";
        QTest::newRow("ru region") << "ru-RU" << "Неверный формат файла перевода: ru-RU.json";
    }
    void bootstrapErrorTexts()
    {
        QFETCH(QString, code);
        QFETCH(QString, text);
        // A JSON list instead of an object is refused. The message is in Russian for codes
        // starting with ru and in English otherwise, and it names the file with the code exactly
        // as given.
        write(code, "[1,2]");
        try {
            AppLocalizationsService::instance().readTranslations(code);
            QFAIL("a list must be refused");
        } catch (const LocalizationBootstrapError& e) {
            QCOMPARE(QString::fromStdString(e.what()), text);
        }
    }

    void tablesAreRepairedWhenLoaded()
    {
        // The Russian table holds a misread form of the greeting; loading repairs it, so the
        // lookup returns the proper word.
        write(QStringLiteral("ru"), QStringLiteral("{\"hello\":\"%1\"}").arg(QStringLiteral("РџСЂРёРІРµС‚")).toUtf8());
        InMemoryPreferences prefs;
        initializeLocalization(prefs);
        QCOMPARE(L::get(QStringLiteral("hello")), QStringLiteral("Привет"));
    }
};

QTEST_GUILESS_MAIN(TstLocalization)
#include "tst_localization.moc"
