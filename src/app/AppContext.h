#pragma once

#include "core/crypto/Primitives.h"

namespace quillora {

class AppEvents;
class Clipboard;
class Clock;
class FilePicker;
class FileReveal;
class FileSharingService;
class Preferences;
class Random;
class ThemeManager;
class TrustSources;
class UrlLauncher;
class WindowLauncher;
struct KnownFolders;
struct ShareServices;
struct ViewerServices;
class CredentialStore;
class HardwareKeyGuard;
class PositionSource;
class TrustedTimeSource;
struct UnlockServices;
class CapsuleRepository;
class AutoReencryptionService;
class TempFileWatcher;
class MemoryManager;
struct AppLockServices;

// The long-lived services of one process: built once at start-up by
// AppServices (tests build one from fakes), then handed out by the route
// factories and the window modes, each screen getting through its
// constructor exactly the part it needs. Nothing outside src/app sees this.
// A service joins here when the first screen needs it.
struct AppContext {
    Preferences& preferences;
    const KnownFolders& folders;
    Random& random;
    const Clock& clock;
    ThemeManager& themes;
    // Files handed over by a later start of the program.
    AppEvents& events;
    FilePicker& filePicker;
    Clipboard& clipboard;
    UrlLauncher& urls;
    FileReveal& reveal;
    FileSharingService& sharing;
    // Secondary windows: our own binary as a child process.
    WindowLauncher& windows;
    // Network time, the trusted clock and the position, built when first asked.
    TrustSources& trust;

    // What the share dialog needs.
    ShareServices share() const;
    // What a viewer needs: the export folders, randomness and the standard dialogs.
    ViewerServices viewer() const;

    // What conditions are checked against: the device position, the trusted
    // clock, the secure settings (trust profiles) and the machine-bound key.
    PositionSource& position;
    TrustedTimeSource& trustedTime;
    CredentialStore& secureStore;
    HardwareKeyGuard& hardware;
    // The formats' own Argon2id cost; screen tests lower it.
    crypto::Argon2Params argon2{};

    // What the combined container and the capsule are built with.
    UnlockServices unlock() const;

    // The capsule list in the database; set by whoever owns the database.
    CapsuleRepository* capsules = nullptr;

    // Re-encryption of working copies when their window closes, the watch
    // over those copies, and the temporary-file housekeeping (the main
    // window's; none in tests unless a test sets them).
    AutoReencryptionService* reencryption = nullptr;
    TempFileWatcher* workingCopies = nullptr;
    MemoryManager* housekeeping = nullptr;
    // The app lock (PIN, fingerprint reader, coming back to the program);
    // none: the program opens without a lock.
    AppLockServices* appLock = nullptr;
};

} // namespace quillora
