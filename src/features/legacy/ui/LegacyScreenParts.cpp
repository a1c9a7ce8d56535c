/*
 * Builds a PasswordField from the hint and sets the label as its edit's accessible name.
 */
#include "features/legacy/ui/LegacyScreenParts.h"

#include "ui/ScreenParts.h"

namespace quillora {

PasswordField* labelledPasswordField(const QString& label, const QString& hint)
{
    auto* field = new PasswordField(hint);
    field->edit()->setAccessibleName(label);
    return field;
}

} // namespace quillora
