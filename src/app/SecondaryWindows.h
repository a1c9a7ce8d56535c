#pragma once

#include "app/StartupArguments.h"

class QApplication;

namespace quillora {

// A text editor or text viewer on a private temporary copy of the record's data.
int runTextWindow(QApplication& app, const StartupDecision& decision);
// The viewer window; copes with an empty or unreadable record.
int runViewerWindow(QApplication& app, const StartupDecision& decision);

} // namespace quillora
