#include "app/AppServices.h"

#include "app/AppContext.h"
#include "app/TrustSources.h"
#include "core/platform/Clipboard.h"
#include "core/platform/Clock.h"
#include "core/platform/FileReveal.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/Random.h"
#include "core/platform/UrlLauncher.h"
#include "core/platform/WindowLauncher.h"
#include "features/home/IncomingFiles.h"
#include "features/sharing/FileSharingService.h"
#include "ui/SystemFilePicker.h"
#include "ui/ThemeManager.h"

namespace quillora {

struct AppServices::Parts {
    explicit Parts(Preferences& preferences)
        : themes(preferences)
        , reveal(urls)
        , sharing(clipboard, urls)
        , context{preferences, folders, random, clock, themes, events, filePicker,
                  clipboard,   urls,    reveal, sharing, windows, trust}
    {
    }

    KnownFolders folders = KnownFolders::system();
    SystemRandom random;
    SystemClock clock;
    ThemeManager themes;
    AppEvents events;
    SystemFilePicker filePicker;
    SystemClipboard clipboard;
    SystemUrlLauncher urls;
    SystemFileReveal reveal;
    FileSharingService sharing;
    // Our own binary: every secondary window is a process of the program.
    WindowLauncher windows;
    SystemTrustSources trust{folders};
    AppContext context;
};

AppServices::AppServices(Preferences& preferences) : _parts(std::make_unique<Parts>(preferences)) {}

AppServices::~AppServices() = default;

AppContext& AppServices::context()
{
    return _parts->context;
}

} // namespace quillora
