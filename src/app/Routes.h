#pragma once

namespace quillora {

class Navigator;
class ThemeManager;

// The named routes of the main window. Screens that are not built yet have
// no route; pushing one of them does nothing.
void registerAppRoutes(Navigator& navigator, ThemeManager& themes);

} // namespace quillora
