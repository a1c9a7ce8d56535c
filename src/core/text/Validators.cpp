/*
 * Checks passwords against length, character-class, common-password and pattern rules.
 * validatePassword evaluates every rule and reports each failure in a fixed order, both as a key
 * and as text resolved through L::get. The class checks count only ASCII letters and digits, plus
 * a fixed set of specials. The pattern helpers work on the lowercased password.
 */
#include "core/text/Validators.h"

#include "core/text/Localization.h"

#include <QHash>

#include <algorithm>

namespace quillora {
namespace {

bool hasUpper(const QString& s) { return std::any_of(s.begin(), s.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; }); }
bool hasLower(const QString& s) { return std::any_of(s.begin(), s.end(), [](QChar c) { return c >= u'a' && c <= u'z'; }); }
bool hasDigit(const QString& s) { return std::any_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }); }
bool hasSpecial(const QString& s) { return std::any_of(s.begin(), s.end(), Validators::isSpecialCharacter); }

// hasKeyboardWalk tests every four-character window of each row, forwards and backwards: "asdf",
// "rewq" and "0987" all match.
const QStringList kKeyboardRows = {
    QStringLiteral("qwertyuiop"), QStringLiteral("asdfghjkl"), QStringLiteral("zxcvbnm"),
    QStringLiteral("1234567890"), QStringLiteral("!@#$%^&*()"),
};

const QStringList kSimpleSequences = {
    QStringLiteral("0123"), QStringLiteral("1234"), QStringLiteral("2345"), QStringLiteral("3456"),
    QStringLiteral("4567"), QStringLiteral("5678"), QStringLiteral("6789"),
    QStringLiteral("abcd"), QStringLiteral("bcde"), QStringLiteral("cdef"), QStringLiteral("defg"),
};

QString reversed(const QString& s)
{
    QString r = s;
    std::reverse(r.begin(), r.end());
    return r;
}

bool hasKeyboardWalk(const QString& lower)
{
    for (const QString& row : kKeyboardRows) {
        for (const QString& line : {row, reversed(row)}) {
            for (qsizetype i = 0; i + 4 <= line.size(); ++i)
                if (lower.contains(line.mid(i, 4)))
                    return true;
        }
    }
    return false;
}

// The count ignores case, and the limit is 70% of the length, rounded down. For "aaab" the limit
// is 2, so three 'a's fail. For 10 characters the limit is 7, so eight repeats fail.
bool hasRepetition(const QString& password)
{
    if (password.size() < 4)
        return false;
    QHash<QString, int> counts;
    for (const QChar c : password)
        ++counts[QString(c).toLower()];
    const int limit = static_cast<int>(password.size() * 7 / 10);
    return std::any_of(counts.cbegin(), counts.cend(), [limit](int n) { return n > limit; });
}

bool hasSimpleSequence(const QString& lower)
{
    return std::any_of(kSimpleSequences.cbegin(), kSimpleSequences.cend(), [&](const QString& seq) {
        // Reversed sequences count too, so "dcba" and "4321" fail.
        return lower.contains(seq) || lower.contains(reversed(seq));
    });
}

} // namespace

bool Validators::isSpecialCharacter(QChar c)
{
    // Space, ';', '~', '`' and '\'' are not in the set.
    static const QString kSpecial = QStringLiteral("\"!@#$%^&*(),.?:{}|<>-_=+[]\\/");
    return kSpecial.contains(c);
}

const QStringList& Validators::commonPasswords()
{
    static const QStringList list = {
        QStringLiteral("password"), QStringLiteral("password1"), QStringLiteral("password123"),
        QStringLiteral("p@ssw0rd"), QStringLiteral("passw0rd"), QStringLiteral("password!"),
        QStringLiteral("123456"), QStringLiteral("12345678"), QStringLiteral("123456789"),
        QStringLiteral("1234567890"), QStringLiteral("qwerty"), QStringLiteral("qwerty123"),
        QStringLiteral("qwerty1!"), QStringLiteral("abc123"), QStringLiteral("letmein"),
        QStringLiteral("letmein1!"), QStringLiteral("welcome"), QStringLiteral("welcome1"),
        QStringLiteral("welcome@1"), QStringLiteral("admin"), QStringLiteral("admin123"),
        QStringLiteral("admin@123"), QStringLiteral("iloveyou"), QStringLiteral("monkey"),
        QStringLiteral("dragon"), QStringLiteral("football"), QStringLiteral("sunshine"),
        QStringLiteral("111111"),
    };
    return list;
}

bool Validators::isValidPasswordBasic(const QString& p)
{
    // Only length and character classes; the common-password and pattern rules are not checked
    // here. Length counts UTF-16 code units.
    return p.size() >= 8 && p.size() <= 128 && hasUpper(p) && hasLower(p) && hasDigit(p) && hasSpecial(p);
}

PasswordValidationResult Validators::validatePassword(const QString& p)
{
    const QString lower = p.toLower();
    const std::pair<bool, const char*> rules[] = {
        {p.size() < 8, "password_min_length"},
        {p.size() > 128, "password_max_length"},
        {!hasUpper(p), "password_require_upper"},
        {!hasLower(p), "password_require_lower"},
        {!hasDigit(p), "password_require_digit"},
        {!hasSpecial(p), "password_require_special"},
        {commonPasswords().contains(lower), "password_common"},
        {hasKeyboardWalk(lower), "password_keyboard_pattern"},
        {hasRepetition(p), "password_repetition"},
        {hasSimpleSequence(lower), "password_simple_pattern"},
    };
    PasswordValidationResult result;
    for (const auto& [failed, key] : rules) {
        if (!failed)
            continue;
        result.errorKeys.append(QString::fromLatin1(key));
        // errorKeys and errors stay index-aligned. Before any table is loaded, L::get gives the
        // key as the text. Example: "Abcdef1!" passes the class rules but contains "abcd", so the
        // only key is password_simple_pattern.
        result.errors.append(L::get(QString::fromLatin1(key)));
    }
    result.isValid = result.errorKeys.isEmpty();
    return result;
}

} // namespace quillora
