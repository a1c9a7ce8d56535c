#include "core/text/LocalizedError.h"

#include "core/text/Localization.h"

namespace quillora {

LocalizedError::LocalizedError(QString key, L10nParams params)
    : _key(std::move(key)), _params(std::move(params)), _what(_key.toUtf8())
{
}

QString LocalizedError::message() const
{
    return _params.isEmpty() ? L::get(_key) : L::fmt(_key, _params);
}

} // namespace quillora
