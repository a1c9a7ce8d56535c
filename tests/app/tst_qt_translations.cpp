/*
 * Checks that QtTranslations loads Qt's own translation for the program's current language,
 * follows later changes reported by LanguageNotifier, and removes it when destroyed. Qt's button
 * text is read through QCoreApplication::translate in its QPlatformTheme context, so the word that
 * comes back shows which translation is installed.
 */
#include "app/QtTranslations.h"
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"

#include <QtTest>

using namespace quillora;

// Qt's own buttons and menus speak the program's language.
class TstQtTranslations : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;

private slots:
    void initTestCase()
    {
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
    }

    void followsTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("ru") << "ru" << "ru" << QStringLiteral("Отмена");
        QTest::newRow("de") << "de" << "de" << QStringLiteral("Abbrechen");
        QTest::newRow("pt uses Brazil's file") << "pt" << "pt" << QStringLiteral("Cancelar");
        QTest::newRow("tr") << "tr" << "tr" << QStringLiteral("İptal");
        // English loads no Qt translation, so installedLanguage is empty and Qt's built-in text
        // shows.
        QTest::newRow("en is Qt's own") << "en" << "" << QStringLiteral("Cancel");
    }

    void followsTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, installed);
        QFETCH(QString, cancel);
        QtTranslations qt;
        // Passing through English first makes each row a real change, even when the previous row
        // left the same language.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        LanguageNotifier::instance().setLanguage(language);
        QCOMPARE(qt.installedLanguage(), installed);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
    }

    // Dropping the object takes Qt's texts back to English.
    void removedWithItsOwner()
    {
        // The language is French before the object exists, so the object must pick it up at
        // construction, with no change signal to react to.
        LanguageNotifier::instance().setLanguage(QStringLiteral("fr"));
        {
            QtTranslations qt;
            QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annuler"));
        }
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }
};

QTEST_MAIN(TstQtTranslations)
#include "tst_qt_translations.moc"
