#pragma once

#include "core/platform/Preferences.h"
#include "core/text/Localization.h"

namespace quillora::test {

// Loads the English table once, so error texts carry their placeholder values.
inline void useEnglishTexts()
{
    static InMemoryPreferences prefs;
    prefs.setValue(QStringLiteral("selected_language"), QStringLiteral("en"));
    AppLocalizationsService::instance().initialize(prefs);
}

} // namespace quillora::test
