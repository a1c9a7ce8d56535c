#pragma once

#include "app/StartupArguments.h"

class QApplication;
class QMainWindow;

namespace quillora {

class SecretViewerWindow;
struct AppContext;
struct StartupHooks;

// The record's text in `decision` is wiped once read: what it spells out
// lives on only in the window.

// A text editor or text viewer on a private temporary copy of the record's data.
int runTextWindow(QApplication& app, StartupDecision& decision, AppContext& context, const StartupHooks& hooks);
// The text window of a decision on its copy, not yet shown; closing it
// destroys the copy.
QMainWindow* createTextWindow(StartupDecision& decision, AppContext& context);
// The viewer window; copes with an empty or unreadable record.
int runViewerWindow(QApplication& app, StartupDecision& decision, AppContext& context, const StartupHooks& hooks);

// The viewer window of a decision, its viewer served from `context`, not yet shown.
SecretViewerWindow* createViewerWindow(StartupDecision& decision, AppContext& context);

} // namespace quillora
