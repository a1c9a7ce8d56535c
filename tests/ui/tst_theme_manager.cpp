/*
 * Tests how the theme manager chooses its start mode from a stored preference and how it saves
 * changes. The stored values are strings such as "ThemeMode.light" under "app_theme_mode". A
 * missing, unknown or blank value falls back to Dark. Setting the current mode emits nothing and
 * writes nothing; a real change emits changed, writes the new value, and is picked up by a new
 * manager built on the same preferences.
 */
#include "core/platform/Preferences.h"
#include "ui/ThemeManager.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillora;

class TstThemeManager : public QObject {
    Q_OBJECT
private slots:
    void savedValueDecidesTheStart_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("mode");
        QTest::newRow("nothing") << QString() << int(ThemeMode::Dark);
        QTest::newRow("light") << "ThemeMode.light" << int(ThemeMode::Light);
        QTest::newRow("system") << "ThemeMode.system" << int(ThemeMode::System);
        QTest::newRow("unknown") << "ThemeMode.sepia" << int(ThemeMode::Dark);
        QTest::newRow("blank") << "  " << int(ThemeMode::Dark);
    }
    void savedValueDecidesTheStart()
    {
        QFETCH(QString, saved);
        QFETCH(int, mode);
        InMemoryPreferences prefs;
        // A null string means the key is never written, which differs from storing an empty or
        // blank value.
        if (!saved.isNull())
            prefs.setValue(QStringLiteral("app_theme_mode"), saved);
        ThemeManager manager(prefs);
        // The mode is decided in the constructor, with no further call needed.
        QCOMPARE(int(manager.themeMode()), mode);
    }

    void settingTheSameModeDoesNothing()
    {
        InMemoryPreferences prefs;
        ThemeManager manager(prefs);
        QSignalSpy spy(&manager, &ThemeManager::changed);
        // Dark is already the start mode, so this call must neither signal nor create the
        // preference.
        manager.setThemeMode(ThemeMode::Dark);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!prefs.value(QStringLiteral("app_theme_mode")).has_value());
        manager.setThemeMode(ThemeMode::Light);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!manager.isDarkMode());
        QCOMPARE(prefs.value(QStringLiteral("app_theme_mode")).value_or(QString()), QStringLiteral("ThemeMode.light"));
        // A second manager reading the same store must start in the saved mode.
        ThemeManager reloaded(prefs);
        QCOMPARE(reloaded.themeMode(), ThemeMode::Light);
    }
};

// The GUI-less main suffices because the manager needs no widgets.
QTEST_GUILESS_MAIN(TstThemeManager)
#include "tst_theme_manager.moc"
