#pragma once

#include "app/StartupArguments.h"

class QApplication;

namespace quillora {

class SecretViewerWindow;
struct AppContext;
struct StartupHooks;

// A text editor or text viewer on a private temporary copy of the record's data.
int runTextWindow(QApplication& app, const StartupDecision& decision, AppContext& context, const StartupHooks& hooks);
// The viewer window; copes with an empty or unreadable record.
int runViewerWindow(QApplication& app, const StartupDecision& decision, AppContext& context,
                    const StartupHooks& hooks);

// The viewer window of a decision, its viewer served from `context`, not yet shown.
SecretViewerWindow* createViewerWindow(const StartupDecision& decision, AppContext& context);

} // namespace quillora
