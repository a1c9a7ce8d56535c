/*
 * Builds wrapper errors from the exception being handled and walks their causes back to the
 * innermost error.
 */
#include "core/streaming/WrappedError.h"

#include "core/crypto/CurrentError.h"

namespace quillora {

WrappedError WrappedError::wrapCurrent(const QString& key, L10nParams params)
{
    params.append({QStringLiteral("error"), currentErrorText()});
    std::shared_ptr<const LocalizedError> cause;
    try {
        // Rethrows the handled exception to test its type; WrappedError is caught first so the
        // copy keeps its own cause, and any other exception leaves only its text in {error}.
        throw;
    } catch (const WrappedError& e) {
        cause = std::make_shared<WrappedError>(e);
    } catch (const LocalizedError& e) {
        cause = std::make_shared<LocalizedError>(e);
    } catch (...) {
    }
    return WrappedError(key, std::move(params), std::move(cause));
}

QList<const LocalizedError*> errorChain(const LocalizedError& error)
{
    QList<const LocalizedError*> chain;
    for (const LocalizedError* e = &error; e;) {
        chain.append(e);
        const auto* wrapped = dynamic_cast<const WrappedError*>(e);
        e = wrapped ? wrapped->cause() : nullptr;
    }
    return chain;
}

} // namespace quillora
