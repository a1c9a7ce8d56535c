#pragma once

#include "app/StartupArguments.h"
#include "core/platform/SecondaryWindowRecord.h"

#include <functional>
#include <optional>

namespace quillora {

class SecretViewerWindow;

// Where a test build looks into the window modes. The program users run
// has none: its main() passes no hooks, and the hooks that answer the tests'
// QUILLORA_TEST_* variables are built only into the test program
// (tests/app/hooked_main.cpp).
struct StartupHooks {
    // A secondary window's record was read; true ends the process there.
    std::function<bool(const StartupDecision&, const std::optional<SecondaryWindowRecord>&)> recordRead;
    // The viewer window exists and is about to be shown.
    std::function<void(SecretViewerWindow* window)> viewerWindowCreated;
};

// The whole program: reads the command line, builds the services and runs
// the window mode it asks for.
int runProgram(int argc, char** argv, const StartupHooks& hooks = {});

} // namespace quillora
