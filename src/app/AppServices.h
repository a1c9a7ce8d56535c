#pragma once

#include <memory>

namespace quillora {

class Preferences;
struct AppContext;

// The program's long-lived services on the real system, one instance each,
// built in start-up order for whichever window mode the process runs (the
// main window and the secondary windows alike). A failure here ends
// start-up.
class AppServices {
public:
    // `preferences` comes first: the translations are loaded from it
    // before anything else is built.
    explicit AppServices(Preferences& preferences);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    AppContext& context();

    // The main window's background work, once: the start-up sweep of what an
    // earlier run left behind, then the working-copy watch and the
    // housekeeping timers.
    void startBackgroundWork();
    // A secondary window only marks itself as a running instance, so a sweep
    // started meanwhile leaves its files alone.
    void holdInstanceLock();

private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
};

} // namespace quillora
