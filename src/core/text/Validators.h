#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

struct PasswordValidationResult {
    bool isValid = false;
    // The translated message of each failed rule, in rule order.
    QStringList errors;
    // The keys of the failed rules, for callers that show their own texts.
    QStringList errorKeys;
};

// The two password policies. Pure functions of the text as given; lengths
// count UTF-16 code units.
class Validators {
public:
    static bool isValidPasswordBasic(const QString& password);
    static PasswordValidationResult validatePassword(const QString& password);
    static bool isValidPassword(const QString& password) { return validatePassword(password).isValid; }

    static const QStringList& commonPasswords();
    static bool isSpecialCharacter(QChar c);
};

} // namespace quillora
