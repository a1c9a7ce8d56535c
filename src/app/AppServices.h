#pragma once

namespace quillora {

class Preferences;

// Fills the service registry, one instance per service, in start-up order.
// A failure here ends start-up.
void setupServices();

// The registered preferences (set up first, used before the registry is full).
Preferences& appPreferences();

} // namespace quillora
