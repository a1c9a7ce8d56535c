#pragma once

#include "core/text/LocalizedError.h"

#include <QString>

namespace quillora {

// The messages are the program's own fixed English texts, shown unchanged;
// the category says what kind of failure each one is.
struct FileValidationResult {
    bool isValid = false;
    QString message;
    ErrorCategory category = ErrorCategory::Damaged;

    static FileValidationResult success() { return {true, {}}; }
    static FileValidationResult error(ErrorCategory category, const QString& message)
    {
        return {false, message, category};
    }
};

class FileValidationService {
public:
    // Preliminary checks of a header-line encrypted file; never throws.
    static FileValidationResult validateForDecryption(const QString& path);
    // Length in UTF-16 code units, the four character classes, and a short
    // list of well-known leaked passwords; never throws.
    static FileValidationResult validatePassword(const QString& password);
};

} // namespace quillora
