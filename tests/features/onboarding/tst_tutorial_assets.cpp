// Where the guides look for their documents, which language they pick, and
// that every text and document they need exists in all eight languages.

#include "features/onboarding/TutorialAssets.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace quillora;

class TstTutorialAssets : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a raw code with the expected result: the code is lowercased and cut at the
    // first dash or underscore, while anything holding dots, slashes or digits, or as long as
    // "english", gives an empty string rather than a cleaned-up guess.
    void languageNormalised_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("plain") << "de" << "de";
        QTest::newRow("upper case") << "RU" << "ru";
        QTest::newRow("region with dash") << "pt-BR" << "pt";
        // The region and the encoding suffix both go, because everything from the first underscore
        // is dropped: "en_GB.UTF-8" gives "en".
        QTest::newRow("region with underscore") << "en_GB.UTF-8" << "en";
        QTest::newRow("empty") << "" << "";
        // The dots and slash are not stripped to leave "en"; the whole code is refused, so it can
        // never reach a file path.
        QTest::newRow("path tricks") << "../en" << "";
        QTest::newRow("slash") << "en/x" << "";
        QTest::newRow("too long") << "english" << "";
        QTest::newRow("digits") << "e1" << "";
    }

    void languageNormalised()
    {
        QFETCH(QString, code);
        QFETCH(QString, normalised);
        QCOMPARE(tutorial_assets::normalizeLanguage(code), normalised);
    }

    // chooseLanguage walks its list in order and takes the first entry whose normalised form is
    // not empty.
    void firstUsableLanguageWins()
    {
        // "" normalises to empty and is skipped, then "fr_FR" gives "fr", which wins before "de"
        // is looked at.
        QCOMPARE(tutorial_assets::chooseLanguage({"", "fr_FR", "de"}), QStringLiteral("fr"));
        QCOMPARE(tutorial_assets::chooseLanguage({"../../etc", "it"}), QStringLiteral("it"));
        // When no entry normalises to anything, the result is "en".
        QCOMPARE(tutorial_assets::chooseLanguage({"", ""}), QStringLiteral("en"));
    }

    // The expected order is: the requested language, then English, then the file without a
    // language. A path that would repeat is left out.
    void candidatePaths_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("candidates");
        QTest::newRow("general tutorial in German")
            << "" << "de"
            << QStringList{"assets/tutorials/CIVILIAN_TUTORIAL_de.md", "assets/tutorials/CIVILIAN_TUTORIAL_en.md",
                           "assets/tutorials/CIVILIAN_TUTORIAL.md"};
        QTest::newRow("general tutorial in English has no repeat")
            << "" << "en" << QStringList{"assets/tutorials/CIVILIAN_TUTORIAL_en.md", "assets/tutorials/CIVILIAN_TUTORIAL.md"};
        // An unusable language is dropped, not replaced, so only the English and plain candidates
        // remain.
        QTest::newRow("an unusable language is not put in a path")
            << "" << "../x" << QStringList{"assets/tutorials/CIVILIAN_TUTORIAL_en.md", "assets/tutorials/CIVILIAN_TUTORIAL.md"};
        // For a trust document, the language directory in the given path is swapped for the
        // requested one. The given "en" path equals the English fallback, so it appears once.
        QTest::newRow("trust document, Russian first")
            << "assets/tutorials/trust/en/terms.md" << "ru"
            << QStringList{"assets/tutorials/trust/ru/terms.md", "assets/tutorials/trust/en/terms.md",
                           "assets/tutorials/trust/terms.md"};
        // Backslashes become slashes. The path's own directory "DE" is kept as written, in second
        // place, before the English and plain fallbacks: four candidates in all.
        QTest::newRow("trust document with backslashes")
            << "assets\\tutorials\\trust\\DE\\PUBLIC_POLICY_RULES.md" << "fr"
            << QStringList{"assets/tutorials/trust/fr/PUBLIC_POLICY_RULES.md", "assets/tutorials/trust/DE/PUBLIC_POLICY_RULES.md",
                           "assets/tutorials/trust/en/PUBLIC_POLICY_RULES.md", "assets/tutorials/trust/PUBLIC_POLICY_RULES.md"};
        // A path outside the tutorial tree ignores the language. It is tried as given, then as its
        // file name under assets/tutorials.
        QTest::newRow("another document")
            << "docs/guide.md" << "de" << QStringList{"docs/guide.md", "assets/tutorials/guide.md"};
    }

    void candidatePaths()
    {
        QFETCH(QString, document);
        QFETCH(QString, language);
        QFETCH(QStringList, candidates);
        // QCOMPARE on QStringList checks order as well as content, so the fallback order itself is
        // under test.
        QCOMPARE(tutorial_assets::candidates(document, language), candidates);
    }

    // Only the program's own resources are read, whatever the path says.
    void onlyBuiltInAssetsAreRead_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        QTest::newRow("tutorial") << "assets/tutorials/CIVILIAN_TUTORIAL_ru.md" << true;
        QTest::newRow("trust document") << "assets/tutorials/trust/en/PUBLIC_SECURITY_MODEL.md" << true;
        QTest::newRow("picture") << "assets/tutorials/illustrations/tutorial_use_cases.svg" << true;
        QTest::newRow("outside assets") << "/etc/passwd" << false;
        // The path starts inside the tutorial tree, but ".." climbs out of it, and it must still
        // be refused.
        QTest::newRow("climbing out") << "assets/tutorials/../../etc/passwd" << false;
        // A well-formed name with no matching resource must give an empty optional, not an empty
        // document.
        QTest::newRow("missing") << "assets/tutorials/CIVILIAN_TUTORIAL_xx.md" << false;
    }

    void onlyBuiltInAssetsAreRead()
    {
        QFETCH(QString, path);
        QFETCH(bool, found);
        QCOMPARE(tutorial_assets::loadBuiltIn(path).has_value(), found);
    }

    // Every language has its tutorial, and every text of the guides.
    void everythingInEightLanguages()
    {
        // The translation keys the guides need: these 21 plus the generated ones below make 67 per
        // language.
        QStringList keys{"onboarding_dont_show_again", "button_next", "button_back", "button_start",
                         "tutorial_graphic_title", "tutorial_graphic_subtitle", "tutorial_graphic_back",
                         "tutorial_graphic_skip", "tutorial_graphic_next", "tutorial_graphic_finish",
                         "tutorial_graphic_pill", "tutorial_graphic_tag_conditions", "tutorial_graphic_tag_protection",
                         "tutorial_graphic_tag_delivery", "tutorial_illustration_title_scenario_templates",
                         "tutorial_illustration_title_additional_conditions",
                         "tutorial_illustration_title_trust_documents", "civilian_tutorial", "loading_tutorial",
                         "tutorial_load_error", "retry"};
        // Four onboarding pages, each with a title and a description: eight keys.
        for (int p = 1; p <= 4; ++p)
            keys << QStringLiteral("onboarding_page%1_title").arg(p) << QStringLiteral("onboarding_page%1_description").arg(p);
        for (const char* r : {"markets", "media", "business", "social"})
            keys << QStringLiteral("onboarding_page3_rubric_") + QString::fromLatin1(r);
        for (int p = 1; p <= 7; ++p) {
            keys << QStringLiteral("tutorial_graphic_page%1_title").arg(p) << QStringLiteral("tutorial_graphic_page%1_body").arg(p);
            // Page 1 has two bullet keys and pages 2 to 7 have three each, giving 2 + 6 × 3 = 20
            // bullet keys beside the 14 title and body keys.
            for (int b = 1; b <= (p == 1 ? 2 : 3); ++b)
                keys << QStringLiteral("tutorial_graphic_page%1_b%2").arg(p).arg(b);
        }
        // Failures are collected rather than asserted one by one, so a single run reports every
        // gap in every language.
        QStringList missing;
        for (const char* lang : {"ru", "en", "es", "pt", "fr", "de", "it", "tr"}) {
            const QString code = QString::fromLatin1(lang);
            // The tables are read straight from the Qt resource system through the ":/" prefix,
            // not through tutorial_assets.
            QFile file(QStringLiteral(":/assets/translations/%1.json").arg(code));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Malformed JSON yields a document whose object() is empty, so every key of that
            // language is then reported.
            const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
            // An absent key gives an undefined value, which toString turns into an empty string.
            // Text that is only whitespace counts as missing too.
            for (const QString& key : std::as_const(keys))
                if (table.value(key).toString().trimmed().isEmpty())
                    missing << code + QLatin1Char(':') + key;
            // The tutorial is fetched through loadBuiltIn, with the same path form that the
            // candidate lists produce.
            const auto tutorial = tutorial_assets::loadBuiltIn(QStringLiteral("assets/tutorials/CIVILIAN_TUTORIAL_") + code
                                                               + QStringLiteral(".md"));
            if (!tutorial || tutorial->trimmed().isEmpty())
                missing << code + QStringLiteral(": tutorial");
        }
        // The failure message lists entries as "code:key", plus "code: tutorial" for a missing or
        // blank document, joined by commas.
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }
};

// A GUI-less main is enough here, because these tests build no widgets.
QTEST_GUILESS_MAIN(TstTutorialAssets)
#include "tst_tutorial_assets.moc"
