/*
 * Tests the encryption mode picker and its short mode names using an in-memory preference store
 * set to English. Each test builds a selector in full or compact form and finds its parts by
 * object name: cards "modeCard_<mode>", radios "modeRadio_<mode>" and info buttons
 * "modeInfo_<mode>". It checks that a click or key only reports a choice through modeChosen, and
 * that the shown selection moves only when setMode is called. It also checks that a disabled
 * selector stays silent, and that the detail and comparison dialogs open as visible children of
 * the selector.
 */
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "ui/EncryptionModeSelector.h"

#include <QDialog>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>

using namespace quillora;

class TstModeSelector : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;

    // Expected texts go through the same localization lookup as the widget, so the checks follow
    // the active language and do not hard-code translations.
    static QString txt(const char* key) { return L::get(QString::fromLatin1(key)); }
    // Builds the card's object name from the mode, e.g. "fast" gives "modeCard_fast"; the callers
    // dereference the result without a null check.
    static QFrame* card(QWidget* selector, const char* mode)
    {
        return selector->findChild<QFrame*>(QStringLiteral("modeCard_") + QString::fromLatin1(mode));
    }
    // Returns the first visible dialog with this object name anywhere below the owner, so a dialog
    // that was opened earlier and already closed is skipped; returns nullptr when none is showing.
    static QDialog* openDialog(QWidget* owner, const char* name)
    {
        for (QDialog* d : owner->findChildren<QDialog*>(QString::fromLatin1(name)))
            if (d->isVisible())
                return d;
        return nullptr;
    }

private slots:
    // Runs once before every other test; localization and the language must be set before any
    // L::get call or any widget builds its labels.
    void initTestCase()
    {
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void shortNamesDropTheIcon()
    {
        QCOMPARE(shortModeName(EncryptionModeInfo::getInfo(EncryptionMode::fast)), QStringLiteral("Fast"));
        QCOMPARE(shortModeName(EncryptionModeInfo::getInfo(EncryptionMode::reliable)), QStringLiteral("Reliable"));
    }

    // Each row runs the same checks against one layout: the full form (false) or the compact form
    // (true).
    void fullAndCompactForms_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::newRow("full") << false;
        QTest::newRow("compact") << true;
    }
    void fullAndCompactForms()
    {
        QFETCH(bool, compact);
        EncryptionModeSelector selector(EncryptionMode::fast, compact);
        selector.show();
        // The compact form has no explanation label and no badge widgets; the full form has
        // exactly three widgets named "modeBadges".
        QCOMPARE(selector.findChild<QLabel*>(QStringLiteral("modeExplanation")) != nullptr, !compact);
        QCOMPARE(selector.findChildren<QWidget*>(QStringLiteral("modeBadges")).size(), compact ? 0 : 3);
        QVERIFY(card(&selector, "fast")->property("selected").toBool());

        // A click anywhere on a card chooses it; the owner decides.
        QSignalSpy chosen(&selector, &EncryptionModeSelector::modeChosen);
        // The point (60, 10) lies inside the card away from its radio, so the test covers a click
        // on the card body rather than on the button.
        QTest::mouseClick(card(&selector, "maximum"), Qt::LeftButton, {}, QPoint(60, 10));
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).value<EncryptionMode>(), EncryptionMode::maximum);
        QVERIFY(card(&selector, "fast")->property("selected").toBool());  // not accepted yet
        // Only setMode moves the "selected" property and the radio check; until then the card that
        // was clicked stays unselected.
        selector.setMode(EncryptionMode::maximum);
        QVERIFY(card(&selector, "maximum")->property("selected").toBool());
        QVERIFY(!card(&selector, "fast")->property("selected").toBool());
        QVERIFY(selector.findChild<QRadioButton*>(QStringLiteral("modeRadio_maximum"))->isChecked());
    }

    void keyboardMovesBetweenModes()
    {
        EncryptionModeSelector selector(EncryptionMode::fast, true);
        // Feeds each choice straight back into setMode, so a key press changes mode() the way an
        // owner accepting the choice would.
        connect(&selector, &EncryptionModeSelector::modeChosen, &selector, &EncryptionModeSelector::setMode);
        selector.show();
        auto* fast = selector.findChild<QRadioButton*>(QStringLiteral("modeRadio_fast"));
        fast->setFocus();
        // Down from the first mode lands on reliable, so the keyboard order puts fast before
        // reliable.
        QTest::keyClick(fast, Qt::Key_Down);
        QCOMPARE(selector.mode(), EncryptionMode::reliable);
        // The radio's accessible name is the bare short name, with no icon text.
        QCOMPARE(fast->accessibleName(), QStringLiteral("Fast"));
    }

    void disabledSelectorChoosesNothing()
    {
        EncryptionModeSelector selector(EncryptionMode::fast);
        selector.show();
        // Disabled after showing; a click on a card must then emit nothing.
        selector.setEnabled(false);
        QSignalSpy chosen(&selector, &EncryptionModeSelector::modeChosen);
        QTest::mouseClick(card(&selector, "reliable"), Qt::LeftButton, {}, QPoint(60, 10));
        QCOMPARE(chosen.size(), 0);
    }

    void dialogs()
    {
        QWidget owner;
        // Showing the owner shows the selector as its child, so its buttons can open dialogs.
        EncryptionModeSelector selector(EncryptionMode::fast, false, &owner);
        owner.show();
        selector.findChild<QToolButton*>(QStringLiteral("modeInfo_maximum"))->click();
        QDialog* details = openDialog(&selector, "modeDetailDialog");
        QVERIFY(details);
        QCOMPARE(details->windowTitle(), QStringLiteral("Maximum"));
        // The time reads as the number followed directly by the localized short seconds unit, with
        // no space between them.
        QCOMPARE(details->findChild<QLabel*>(QStringLiteral("modeTime"))->text(),
                 QStringLiteral("15") + txt("seconds_short"));
        QStringList texts;
        // Every label's text is collected because the checks only need the algorithm and usage
        // texts to be present, wherever they appear.
        for (QLabel* l : details->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(txt("algo_ed25519")));
        QVERIFY(texts.contains(txt("use_corporate_secrets")));
        // Accepting closes the dialog so it is hidden before the comparison dialog is looked up.
        details->accept();

        selector.findChild<QToolButton*>(QStringLiteral("modeHelp"))->click();
        QDialog* comparison = openDialog(&selector, "modeComparisonDialog");
        QVERIFY(comparison);
        QCOMPARE(comparison->windowTitle(), txt("mode_comparison"));
        QCOMPARE(comparison->findChild<QLabel*>(QStringLiteral("modeTip"))->text(), txt("mode_tip"));
        comparison->accept();
    }
};

// QTEST_MAIN creates a full application object, which widgets and dialogs need.
QTEST_MAIN(TstModeSelector)
#include "tst_mode_selector.moc"
