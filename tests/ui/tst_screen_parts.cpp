/*
 * Tests three form parts: the new-password field with its confirmation, the status card, and the
 * attachment-access choice. Localization is set to English once, so expected texts come from
 * L::get. The password checks cover trimmed matching, the mismatch hint and its accessible
 * description, a shared show/hide state, pasting, clearing and read-only mode. The status card
 * checks cover one distinct icon per kind and how later calls keep or reset the kind. The access
 * choice checks cover accessibility actions, which changes emit accessChosen and which do not, and
 * narrow-width stacking.
 */
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "ui/AttachmentAccessChoice.h"
#include "ui/ScreenParts.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

using namespace quillora;

class TstScreenParts : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;

    // The field is never shown in these tests, so callers test isHidden rather than isVisible,
    // which would always be false.
    static QLabel* mismatch(NewPasswordField& field)
    {
        return field.findChild<QLabel*>(QStringLiteral("passwordMismatch"));
    }

private slots:
    void initTestCase()
    {
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    // These rows fix the rules: matching compares trimmed text, text that is blank after trimming
    // never matches, and the mismatch hint appears only when the confirmation holds non-blank text
    // that differs.
    void confirmation_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("hintShown");
        QTest::newRow("both empty") << QString() << QString() << false << false;
        QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral("   ") << false << false;
        QTest::newRow("second not typed yet") << QStringLiteral("Str0ng!Pass") << QString() << false << false;
        QTest::newRow("typo") << QStringLiteral("Str0ng!Pass") << QStringLiteral("Str0ng!Pas") << false << true;
        QTest::newRow("case differs") << QStringLiteral("Str0ng!Pass") << QStringLiteral("str0ng!Pass") << false
                                      << true;
        QTest::newRow("only the second") << QString() << QStringLiteral("Str0ng!Pass") << false << true;
        QTest::newRow("same") << QStringLiteral("Str0ng!Pass") << QStringLiteral("Str0ng!Pass") << true << false;
        QTest::newRow("blanks around do not count")
            << QStringLiteral(" Str0ng!Pass") << QStringLiteral("Str0ng!Pass  ") << true << false;
    }

    void confirmation()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, matches);
        QFETCH(bool, hintShown);
        NewPasswordField field(QStringLiteral("hint"));
        QSignalSpy changed(&field, &NewPasswordField::changed);
        field.first()->edit()->setText(first);
        field.confirmation()->edit()->setText(second);
        QCOMPARE(field.matches(), matches);
        QCOMPARE(!mismatch(field)->isHidden(), hintShown);
        // The hint text is set even while the hint is hidden, so it is checked on every row.
        QCOMPARE(mismatch(field)->text(), L::get(QStringLiteral("passwords_do_not_match")));
        // Screen readers get the mismatch through the confirmation edit's accessible description,
        // which is empty exactly when the hint is hidden.
        QCOMPARE(field.confirmation()->edit()->accessibleDescription().isEmpty(), !hintShown);
        // Expects at least one change signal per non-empty text that was set; setting empty text
        // on an empty edit may emit nothing. For the "typo" row this means two or more.
        QVERIFY(changed.count() >= (first.isEmpty() ? 0 : 1) + (second.isEmpty() ? 0 : 1));
        // password() returns the first entry trimmed, e.g. " Str0ng!Pass" gives "Str0ng!Pass",
        // even when the two entries do not match.
        QCOMPARE(field.password(), first.trimmed());
    }

    // Masking the first entry or showing it switches the confirmation to the same state.
    void maskedByDefaultAndOneEyeForBoth()
    {
        NewPasswordField field(QStringLiteral("hint"));
        QVERIFY(field.first()->obscured());
        QVERIFY(field.confirmation()->obscured());
        field.first()->setObscured(false);
        QVERIFY(!field.confirmation()->obscured());
        field.first()->setObscured(true);
        QVERIFY(field.confirmation()->obscured());
        QVERIFY(!field.first()->edit()->accessibleName().isEmpty());
        QCOMPARE(field.confirmation()->edit()->accessibleName(), L::get(QStringLiteral("password_confirmation")));
    }

    // A password manager pastes into both fields.
    void pasteIsAllowed()
    {
        NewPasswordField field(QStringLiteral("hint"));
        // Some test platforms keep no clipboard text, so the test skips unless the text reads back
        // unchanged.
        QApplication::clipboard()->setText(QStringLiteral("Str0ng!Pass"));
        if (QApplication::clipboard()->text() != QLatin1String("Str0ng!Pass"))
            QSKIP("this platform has no clipboard");
        field.first()->edit()->paste();
        field.confirmation()->edit()->paste();
        QVERIFY(field.matches());
    }

    // Each kind of news has its own mark; error text reads as an error; a
    // later plain status does not keep an old error's look.
    void statusKinds()
    {
        // Each kind is set in turn on one card, so leftovers from the previous kind would show up
        // as failures.
        StatusCard card;
        auto* icon = card.findChild<QLabel*>(QStringLiteral("statusIcon"));
        auto* text = card.findChild<QLabel*>(QStringLiteral("statusText"));
        QSet<QByteArray> marks;
        const StatusCard::Kind kinds[] = {StatusCard::Kind::info, StatusCard::Kind::loading, StatusCard::Kind::success,
                                          StatusCard::Kind::warning, StatusCard::Kind::error};
        for (const StatusCard::Kind kind : kinds) {
            card.setStatus(QStringLiteral("news"), kind);
            QCOMPARE(card.kind(), kind);
            const QImage image = icon->pixmap().toImage();
            // The icon's raw pixel bytes serve as a set key; two kinds with the same image would
            // collapse into one entry.
            marks.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
            // Only the error kind marks the text with the "error" style; every other kind must
            // leave it unset.
            QCOMPARE(text->property("textStyle").toString() == QLatin1String("error"), kind == StatusCard::Kind::error);
            QCOMPARE(text->accessibleName(), QStringLiteral("news"));
        }
        // Five kinds must give five different images.
        QCOMPARE(marks.size(), int(std::size(kinds)));

        card.setStatus(QStringLiteral("broken"), StatusCard::Kind::error);
        // setText changes only the words and keeps the error kind; setStatus without a kind resets
        // it to info. setBusy(true) forces loading, which survives setText, and setBusy(false)
        // returns to info.
        card.setText(QStringLiteral("still broken"));
        QCOMPARE(card.kind(), StatusCard::Kind::error);
        card.setStatus(QStringLiteral("file chosen"));
        QCOMPARE(card.kind(), StatusCard::Kind::info);
        card.setBusy(true);
        QCOMPARE(card.kind(), StatusCard::Kind::loading);
        card.setText(QStringLiteral("46 %"));
        QCOMPARE(card.kind(), StatusCard::Kind::loading);
        card.setBusy(false);
        QCOMPARE(card.kind(), StatusCard::Kind::info);
    }

    // A screen reader's press or toggle chooses as the mouse does.
    void accessFollowsTheButtonsState()
    {
        AttachmentAccessChoice choice;
        choice.show();
        QSignalSpy chosen(&choice, &AttachmentAccessChoice::accessChosen);
        // A new choice starts at in-app-only access.
        QCOMPARE(choice.access(), CapsuleAttachmentAccess::inAppOnly);
        auto* allow = choice.findChild<QPushButton*>(QStringLiteral("accessAllowSave"));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(allow);
        QVERIFY(a && a->actionInterface());
        const QStringList actions = a->actionInterface()->actionNames();
        // Uses the toggle action when the button offers it and press otherwise, because a
        // checkable button may expose only toggle.
        a->actionInterface()->doAction(actions.contains(QAccessibleActionInterface::toggleAction())
                                           ? QAccessibleActionInterface::toggleAction()
                                           : QAccessibleActionInterface::pressAction());
        QCOMPARE(choice.access(), CapsuleAttachmentAccess::allowSave);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).value<CapsuleAttachmentAccess>(), CapsuleAttachmentAccess::allowSave);
        // The chosen button carries the "filled" variant, and the other buttons have an empty
        // variant.
        QCOMPARE(allow->property("variant").toString(), QStringLiteral("filled"));
        // Set by the owner: shown, not announced.
        choice.setAccess(CapsuleAttachmentAccess::inAppOnly);
        // Changing the access from code restyles the buttons but emits no accessChosen, so the
        // count stays at one.
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(allow->property("variant").toString(), QString());
    }

    void accessStacksWhenNarrow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("stacked");
        // At 200 pixels the buttons stack; at 1400 they sit side by side.
        QTest::newRow("phone-narrow") << 200 << true;
        QTest::newRow("wide") << 1400 << false;
    }

    void accessStacksWhenNarrow()
    {
        QFETCH(int, width);
        QFETCH(bool, stacked);
        AttachmentAccessChoice choice;
        choice.resize(width, 80);
        choice.show();
        // Lets the show and resize events reach the layout before stacked() is read.
        QCoreApplication::processEvents();
        QCOMPARE(choice.stacked(), stacked);
        // Whatever the width, no label is cut.
        for (QPushButton* b : choice.findChildren<QPushButton*>())
            QVERIFY(b->width() >= std::min(b->sizeHint().width(), width));
    }

    void clearAndReadOnly()
    {
        NewPasswordField field(QStringLiteral("hint"));
        field.first()->edit()->setText(QStringLiteral("a"));
        field.confirmation()->edit()->setText(QStringLiteral("b"));
        // Clearing must still empty both entries while they are read-only.
        field.setReadOnly(true);
        QVERIFY(field.first()->edit()->isReadOnly() && field.confirmation()->edit()->isReadOnly());
        field.clear();
        QVERIFY(field.first()->text().isEmpty() && field.confirmation()->text().isEmpty());
        // With both entries empty, the mismatch hint is hidden again.
        QVERIFY(mismatch(field)->isHidden());
    }
};

QTEST_MAIN(TstScreenParts)
#include "tst_screen_parts.moc"
