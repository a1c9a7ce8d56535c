#pragma once

#include <QString>

namespace quillora {

// The translated text of the exception being handled (call it inside a catch
// block), for the {error} placeholder of a wrapping error.
QString currentErrorText();

} // namespace quillora
