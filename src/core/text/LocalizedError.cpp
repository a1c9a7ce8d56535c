/*
 * Builds and reads LocalizedError chains. The private constructor stores the category, the
 * inherited flag, the key, the params and a shared cause. _wrap captures the exception currently
 * being handled as that cause. message() resolves text through L at the moment it is called, so
 * the text follows the current language.
 */
#include "core/text/LocalizedError.h"

#include "core/text/Localization.h"

#include <new>

namespace quillora {
// _what keeps the key's UTF-8 bytes inside the object, so the pointer what() returns stays valid
// as long as the error lives.
LocalizedError::LocalizedError(ErrorCategory category, bool inherited, QString key, L10nParams params,
                               std::shared_ptr<const LocalizedError> cause)
    : _category(category)
    , _inherited(inherited)
    , _key(std::move(key))
    , _params(std::move(params))
    , _cause(std::move(cause))
    , _what(_key.toUtf8())
{
}

LocalizedError::LocalizedError(ErrorCategory category, QString key, L10nParams params)
    : LocalizedError(category, false, std::move(key), std::move(params), nullptr)
{
}


LocalizedError LocalizedError::refused(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Refused, std::move(key), std::move(params));
}

LocalizedError LocalizedError::damaged(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Damaged, std::move(key), std::move(params));
}

LocalizedError LocalizedError::io(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Io, std::move(key), std::move(params));
}

LocalizedError LocalizedError::usage(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Usage, std::move(key), std::move(params));
}

LocalizedError LocalizedError::internal(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Internal, std::move(key), std::move(params));
}

LocalizedError LocalizedError::wrapping(QString key, L10nParams params)
{
    return _wrap(std::nullopt, std::move(key), std::move(params));
}

LocalizedError LocalizedError::wrapping(ErrorCategory category, QString key, L10nParams params)
{
    return _wrap(category, std::move(key), std::move(params));
}

// The bare throw rethrows the exception being handled, so calling this outside a catch block ends
// in std::terminate. _inherited is set only when no category was given. Example:
// wrapping("save_failed") over io("disk_full") has category Io and is inherited.
LocalizedError LocalizedError::_wrap(std::optional<ErrorCategory> category, QString key, L10nParams params)
{
    std::shared_ptr<const LocalizedError> cause;
    try {
        throw;
    } catch (const LocalizedError& e) {
        cause = std::make_shared<LocalizedError>(e);
    } catch (const std::bad_alloc&) {
        cause = std::make_shared<LocalizedError>(internal(QStringLiteral("error_memory")));
    } catch (...) {
        cause = std::make_shared<LocalizedError>(internal(QStringLiteral("error_unexpected")));
    }
    const ErrorCategory effective = category.value_or(cause->category());
    return LocalizedError(effective, !category, std::move(key), std::move(params), std::move(cause));
}

QList<const LocalizedError*> LocalizedError::chain() const
{
    QList<const LocalizedError*> all;
    for (const LocalizedError* e = this; e; e = e->cause())
        all.append(e);
    return all;
}

// Walks down past inherited wrappers. In the example above it returns the io error, while a
// wrapper given its own category returns itself.
const LocalizedError& LocalizedError::reason() const noexcept
{
    const LocalizedError* e = this;
    while (e->_inherited && e->_cause)
        e = e->_cause.get();
    return *e;
}

// Recursive: the cause's full message fills {error} after this error's own params. A wrapper
// therefore always goes through L::fmt.
QString LocalizedError::message() const
{
    L10nParams values = _params;
    if (_cause)
        values.append({QStringLiteral("error"), _cause->message()});
    return values.isEmpty() ? L::get(_key) : L::fmt(_key, values);
}

} // namespace quillora
