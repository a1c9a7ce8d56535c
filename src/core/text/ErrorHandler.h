#pragma once

#include <QString>

#include <exception>

namespace quillora {

class ErrorHandler {
public:
    // One translated sentence for any failure; never throws.
    static QString getUserFriendlyError(const std::exception& error);
    static QString getUserFriendlyError(const QString& errorText);
    // The key the phrase table picks for an error text ("error_unexpected" when none).
    static QString keyForErrorText(const QString& errorText);
};

} // namespace quillora
