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

private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
};

} // namespace quillora
