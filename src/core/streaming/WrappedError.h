#pragma once

#include "core/text/LocalizedError.h"

#include <memory>

namespace quillora {

// A failure reported under an outer key whose {error} holds the text of the
// inner one. The inner error is kept too, so a caller can still tell a
// refusal (wrong password) from damage without parsing sentences.
class WrappedError : public LocalizedError {
public:
    WrappedError(QString key, L10nParams params, std::shared_ptr<const LocalizedError> cause = {})
        : LocalizedError(std::move(key), std::move(params)), _cause(std::move(cause))
    {
    }

    // Builds the wrapper inside a catch block: {error} is the text of the
    // error being handled (after `params`), and a LocalizedError is kept as the cause.
    static WrappedError wrapCurrent(const QString& key, L10nParams params = {});

    const LocalizedError* cause() const { return _cause.get(); }

private:
    std::shared_ptr<const LocalizedError> _cause;
};

// This error and everything it wraps, outermost first.
QList<const LocalizedError*> errorChain(const LocalizedError& error);

} // namespace quillora
