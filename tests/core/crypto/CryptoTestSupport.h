#pragma once

#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"

#include <functional>

namespace quillora::test {

// Loads the English table once, so error texts carry their placeholder values.
inline void useEnglishTexts()
{
    static InMemoryPreferences prefs;
    prefs.setValue(QStringLiteral("selected_language"), QStringLiteral("en"));
    initializeLocalization(prefs);
}

// The LocalizedError the call throws; one keyed "nothing thrown" when it returns.
inline LocalizedError caughtError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const LocalizedError& e) {
        return e;
    }
    return LocalizedError::internal(QStringLiteral("nothing thrown"));
}

inline QString errorKeyOf(const std::function<void()>& call)
{
    return caughtError(call).key();
}

// The text that fills the error's {error} placeholder: its cause's, else
// its first parameter.
inline QString innerErrorText(const LocalizedError& e)
{
    if (e.cause())
        return e.cause()->message();
    return e.params().isEmpty() ? QString() : e.params().first().second;
}

} // namespace quillora::test
