#pragma once

#include <QString>

#include <optional>

namespace quillora {

// Both trust profiles are stored as "strict" or "balanced"; only "balanced"
// (any case, blanks around it) selects balanced, anything else strict.
inline bool isBalancedProfileText(const std::optional<QString>& text)
{
    return text && text->trimmed().toLower() == QLatin1String("balanced");
}

inline QString profileText(bool balanced)
{
    return balanced ? QStringLiteral("balanced") : QStringLiteral("strict");
}

} // namespace quillora
