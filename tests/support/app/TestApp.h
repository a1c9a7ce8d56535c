#pragma once

// Header only: it stands on the application library, which the support
// library does not link.
#include "app/AppContext.h"
#include "app/TrustSources.h"
#include "core/platform/Clock.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/Preferences.h"
#include "core/platform/Random.h"
#include "core/platform/WindowLauncher.h"
#include "features/home/IncomingFiles.h"
#include "features/sharing/FileSharingService.h"
#include "core/trust/TimeService.h"
#include "support/FakePlatform.h"
#include "support/FakePosition.h"
#include "support/FakeTrustedTime.h"
#include "ui/ThemeManager.h"

#include <QDir>

namespace quillora::test {

// Trust sources without a network or a receiver: the network time is the
// test's clock (plus what the test sets), the trusted clock and the position
// answer what the test queues.
struct FakeTrustSources final : TrustSources {
    explicit FakeTrustSources(const Clock& clock) : ntp(clock), time(ntp, clock, NetworkEndpoint{QStringLiteral("ntp.test"), 123}) {}
    TimeService& networkTime() override { return time; }
    TrustedTimeSource& trustedTime() override { return trusted; }
    PositionSource& position() override { return positions; }

    FakeNetworkTime ntp;
    TimeService time;
    FakeTrustedTime trusted;
    FakePositionSource positions;
};

// The application context of a screen test: the user's folders inside
// `root`, the fake platform, in-memory preferences, the real clock and
// random source.
struct TestApp {
    explicit TestApp(const QString& root, QString windowProgram = {})
        : folders{root + QStringLiteral("/Documents"), root + QStringLiteral("/Downloads"),
                  root + QStringLiteral("/appdata"), root + QStringLiteral("/tmp")}
        , windows(std::move(windowProgram))
    {
        for (const QString& d : {folders.documents, folders.downloads, folders.appData})
            QDir().mkpath(d);
    }

    InMemoryPreferences preferences;
    KnownFolders folders;
    SystemRandom random;
    SystemClock clock;
    ThemeManager themes{preferences};
    AppEvents events;
    FakePlatform platform;
    FileSharingService sharing{*platform.clipboard, *platform.launcher};
    WindowLauncher windows;
    FakeTrustSources trust{clock};
    AppContext context{preferences,       folders,           random,          clock,
                       themes,            events,            *platform.picker, *platform.clipboard,
                       *platform.launcher, *platform.reveal, sharing,         windows,
                       trust};
};

} // namespace quillora::test
