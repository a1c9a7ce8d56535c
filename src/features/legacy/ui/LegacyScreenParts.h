#pragma once

#include <QString>

namespace quillora {

class PasswordField;

// A password field with its label named for screen readers.
PasswordField* labelledPasswordField(const QString& label, const QString& hint);

} // namespace quillora
