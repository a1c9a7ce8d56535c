#pragma once

#include "core/text/LocalizedError.h"

#include <QString>

#include <exception>

namespace quillora {

// A sentence for people: a translation key and its values.
struct Sentence {
    QString key;
    L10nParams params;

    QString text() const;
    bool operator==(const Sentence&) const = default;
};

class ErrorHandler {
public:
    // One translated sentence for any failure; never throws.
    static QString getUserFriendlyError(const std::exception& error);
    // The sentence picked for an error, by its category and the key of its
    // reason (or of the reason's innermost cause): a fixed sentence of the
    // error list where one fits, else the innermost cause's own (a refusal
    // or a usage error is written for people).
    static Sentence sentenceFor(const LocalizedError& error);
};

} // namespace quillora
