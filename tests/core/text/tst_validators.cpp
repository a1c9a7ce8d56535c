/*
 * Data-driven checks of the password validators. Each row of a _data slot is one case, fetched by
 * the matching slot. The basic check returns a bool. The full check returns error keys in a fixed
 * order plus a validity flag, which must agree with both the list and isValidPassword. The rows
 * pin the length bounds of 8 to 128, the four required character classes, which characters count
 * as special, and the keyboard, sequence, repetition and common-password rules.
 */
#include "core/text/Validators.h"

#include <QtTest>

using namespace quillora;

class TstValidators : public QObject {
    Q_OBJECT
private slots:
    void basicPolicy_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        QTest::newRow("exactly 8, all classes") << "Aa1!bcdx" << true;
        QTest::newRow("7 characters") << "Aa1!bcd" << false;
        // 4 + 124 = 128 characters is accepted and 129 is not, so the upper bound is inclusive.
        QTest::newRow("128") << QStringLiteral("Aa1!") + QString(124, QLatin1Char('x')) << true;
        QTest::newRow("129") << QStringLiteral("Aa1!") + QString(125, QLatin1Char('x')) << false;
        QTest::newRow("no upper") << "aa1!bcdx" << false;
        QTest::newRow("no lower") << "AA1!BCDX" << false;
        QTest::newRow("no digit") << "Aab!bcdx" << false;
        QTest::newRow("no special") << "Aa1xbcdx" << false;
        // Non-ASCII letters satisfy neither the upper- nor the lower-case requirement.
        QTest::newRow("cyrillic letters don't count") << "Пароль1!пароль" << false;
        QTest::newRow("backslash is special") << "Aa1\\bcdx" << true;
        QTest::newRow("quote is special") << "Aa1\"bcdx" << true;
        QTest::newRow("tilde is not special") << "Aa1~bcdx" << false;
    }
    void basicPolicy()
    {
        QFETCH(QString, password);
        QFETCH(bool, valid);
        QCOMPARE(Validators::isValidPasswordBasic(password), valid);
    }

    void fullPolicy_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("good") << "Tr7#mePl9!kw" << QStringList{};
        QTest::newRow("keyboard forwards") << "Tr7#asdfPl9!" << QStringList{"password_keyboard_pattern"};
        QTest::newRow("keyboard backwards") << "Tr7#fdsaPl9!" << QStringList{"password_keyboard_pattern"};
        QTest::newRow("symbol row") << "Tr7x!@#$Pl9k" << QStringList{"password_keyboard_pattern"};
        // One password can raise several keys; QCOMPARE on the lists also fixes their order.
        QTest::newRow("digits backwards") << "Tr7#4321Plxk" << QStringList{"password_keyboard_pattern", "password_simple_pattern"};
        QTest::newRow("letters backwards") << "Tr7#dcbaPl9!" << QStringList{"password_simple_pattern"};
        // Upper case does not hide a common password.
        QTest::newRow("common, upper case") << "P@SSW0RD" << QStringList{"password_require_lower", "password_common"};
        // The repetition limit: 8 equal characters out of 10 fails, 7 passes.
        QTest::newRow("8 of 10 the same") << "aaaaaaaA1!" << QStringList{"password_repetition"};
        QTest::newRow("7 of 10 the same") << "aaaaaaxA1!" << QStringList{};
        // An empty password fails only the length and class checks, in this order.
        QTest::newRow("short, empty") << "" << QStringList{"password_min_length", "password_require_upper", "password_require_lower",
                                                          "password_require_digit", "password_require_special"};
    }
    void fullPolicy()
    {
        QFETCH(QString, password);
        QFETCH(QStringList, keys);
        const PasswordValidationResult r = Validators::validatePassword(password);
        QCOMPARE(r.errorKeys, keys);
        QCOMPARE(r.isValid, keys.isEmpty());
        QCOMPARE(Validators::isValidPassword(password), keys.isEmpty());
    }

    void commonListIsLowerCaseAndComplete()
    {
        // The list must hold exactly 28 entries, all already lower case.
        QCOMPARE(Validators::commonPasswords().size(), 28);
        for (const QString& p : Validators::commonPasswords())
            QCOMPARE(p, p.toLower());
    }
};

QTEST_GUILESS_MAIN(TstValidators)
#include "tst_validators.moc"
