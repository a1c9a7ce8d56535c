/*
 * Widget tests for the language selection dialog, the language switcher button, the language
 * settings tile and the bottom notice. They share the LanguageNotifier singleton, which
 * initTestCase binds to in-memory preferences. A language chosen in one test therefore stays
 * chosen for the tests after it.
 */
#include "core/platform/CredentialStore.h"
#include "core/platform/Preferences.h"
#include "core/settings/SecureSettingsService.h"
#include "core/text/Localization.h"
#include "ui/AppNotifier.h"
#include "ui/LanguageControls.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

using namespace quillora;

class TstLanguageControls : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;

private slots:
    void initTestCase()
    {
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
    }

    // Eight language cards are expected, and only the card for the code passed in ("fr") starts
    // checked. Clicking another card reports its code through the callback and accepts the dialog.
    void dialogMarksTheCurrentLanguageAndReportsAChoice()
    {
        QString chosen;
        LanguageSelectionDialog dialog(QStringLiteral("fr"), [&](const QString& code) { chosen = code; });
        const auto cards = dialog.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^language_")));
        QCOMPARE(cards.size(), 8);
        for (QPushButton* card : cards)
            QCOMPARE(card->isChecked(), card->objectName() == QStringLiteral("language_fr"));
        dialog.findChild<QPushButton*>(QStringLiteral("language_tr"))->click();
        QCOMPARE(chosen, QStringLiteral("tr"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void switcherFollowsTheLanguageState()
    {
        LanguageSwitcherButton button;
        // Menu action 1 carries "en" and action 5 is German, so the order of the menu entries is
        // part of what is checked.
        QCOMPARE(button.menu()->actions().size(), 8);
        QCOMPARE(button.menu()->actions().at(1)->data().toString(), QStringLiteral("en"));
        button.menu()->actions().at(5)->trigger();  // German
        QCOMPARE(LanguageNotifier::instance().language(), QStringLiteral("de"));
        QCOMPARE(button.text(), QStringLiteral("DE"));
        LanguageSettingsTile tile;
        const auto labels = tile.findChildren<QLabel*>();
        // A tile built after the switch shows the current language by its English name.
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == QStringLiteral("German"); }));
        // Switching through chooseLanguage rather than the menu still updates the button label.
        chooseLanguage(QStringLiteral("ru"));
        QCOMPARE(button.text(), QStringLiteral("RU"));
    }

    void noticeOnlyWhenNotificationsAreOn()
    {
        InMemoryCredentialStore store;
        SecureSettingsService settings(store);
        const AppNotifier notifier(settings);
        QWidget screen;
        screen.resize(400, 300);
        screen.show();
        // Settings are initialized after the notifier is built. Notifications are switched off
        // first, so the first call must show nothing.
        settings.initialize();
        settings.setNotifications(false);
        notifier.showIfEnabled(&screen, QStringLiteral("done"));
        QVERIFY(!screen.findChild<QLabel*>(QStringLiteral("bottomNotice")));
        settings.setNotifications(true);
        notifier.showIfEnabled(&screen, QStringLiteral("done"));
        QVERIFY(screen.findChild<QLabel*>(QStringLiteral("bottomNotice")));
        // A second notice replaces the first instead of being drawn over it.
        notifier.showIfEnabled(&screen, QStringLiteral("again"));
        // Deferred deletions are flushed so that a notice already scheduled for deletion is no
        // longer found as a child.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<QLabel*> shown = screen.findChildren<QLabel*>(QStringLiteral("bottomNotice"));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()->text(), QStringLiteral("again"));
    }
};

QTEST_MAIN(TstLanguageControls)
#include "tst_language_controls.moc"
