#pragma once

#include <QString>

class QWidget;

namespace quillora {

// A short notice at the bottom of the screen's window for three seconds:
// the primary colour for success, the error colour for a failure.
void showBottomNotice(QWidget* screen, const QString& text, bool error = false);

} // namespace quillora
