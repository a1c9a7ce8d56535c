#pragma once

// Header only: it stands on the application library, which the support
// library does not link.
#include "app/AppContext.h"
#include "app/TrustSources.h"
#include "core/platform/Clock.h"
#include "core/platform/CredentialStore.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/Preferences.h"
#include "core/platform/Random.h"
#include "core/platform/WindowLauncher.h"
#include "core/storage/database/DBHelper.h"
#include "features/capsule/CapsuleRepository.h"
#include "features/reencryption/AutoReencryptionService.h"
#include "features/reencryption/TempFileWatcher.h"
#include "features/home/IncomingFiles.h"
#include "features/lock/AppLifecycle.h"
#include "features/lock/AppLockGateLogic.h"
#include "features/lock/BiometricAuth.h"
#include "support/FakeMonotonicClock.h"
#include "features/sharing/FileSharingService.h"
#include "core/trust/TimeService.h"
#include "core/unlock/UnlockServices.h"
#include "support/FakePlatform.h"
#include "support/FakePosition.h"
#include "support/FakeTrustedTime.h"
#include "ui/ThemeManager.h"

#include <QDir>

#include <stdexcept>

namespace quillora::test {

// Trust sources without a network or a receiver: the network time is the
// test's clock (plus what the test sets); the trusted clock and the position
// are the test app's own, answering what the test queues.
struct FakeTrustSources final : TrustSources {
    FakeTrustSources(const Clock& clock, TrustedTimeSource& trusted, PositionSource& positions)
        : ntp(clock), time(ntp, clock, NetworkEndpoint{QStringLiteral("ntp.test"), 123}), trusted(trusted),
          positions(positions)
    {
    }
    TimeService& networkTime() override { return time; }
    TrustedTimeSource& trustedTime() override { return trusted; }
    PositionSource& position() override { return positions; }

    FakeNetworkTime ntp;
    TimeService time;
    TrustedTimeSource& trusted;
    PositionSource& positions;
};

// The application context of a screen test: the user's folders inside
// `root`, the fake platform, in-memory preferences, the real clock and
// random source; no device position, a trusted clock that refuses until the
// test sets it, and the cheap Argon2id cost of tests.
struct TestApp {
    explicit TestApp(const QString& root, QString windowProgram = {})
        : folders{root + QStringLiteral("/Documents"), root + QStringLiteral("/Downloads"),
                  root + QStringLiteral("/appdata"), root + QStringLiteral("/tmp")}
        , windows(std::move(windowProgram))
    {
        for (const QString& d : {folders.documents, folders.downloads, folders.appData})
            QDir().mkpath(d);
        context.capsules = &capsuleRepository;
        context.reencryption = &reencryption;
        context.workingCopies = &workingCopies;
        context.appLock = &appLock;
        // A returning user: the first-start guide has its own tests.
        preferences.setValue(QStringLiteral("onboarding_hide"), QStringLiteral("true"));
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
    FakePositionSource position;
    FakeTrustedTime trustedTime;
    InMemoryCredentialStore secureStore;
    NoHardwareGuard hardware;
    FakeTrustSources trust{clock, trustedTime, position};
    AppContext context{preferences,       folders,           random,          clock,
                       themes,            events,            *platform.picker, *platform.clipboard,
                       *platform.launcher, *platform.reveal, sharing,         windows,
                       trust,             position,          trustedTime,     secureStore,
                       hardware,          crypto::Argon2Params{1, 64, 4, 32, 1}};
    DBHelper database{folders.appData + QStringLiteral("/quillora.db")};
    CapsuleRepository capsuleRepository{database, secureStore, random};

    // Re-encryption that never writes: a due working copy is destroyed and
    // its container kept, as after any failed re-encryption.
    struct RefusingEncryptor final : ReencryptionEncryptor {
        QString encrypt(const QString&, const QString&, const ReencryptionParameters&) override
        {
            throw std::runtime_error("no re-encryption in screen tests");
        }
    } encryptor;
    AutoReencryptionService reencryption{clock, random, encryptor, folders.tempRoot};
    TempFileWatcher workingCopies{clock, random, reencryption};
    FakeMonotonicClock monotonic;
    NoBiometricAuth biometrics;
    AppLifecycle lifecycle;
    AppLockServices appLock{secureStore, random, clock, monotonic, biometrics, lifecycle,
                            std::make_shared<AppLockSession>(), crypto::Argon2Params{1, 64, 4, 32, 1}};
};

} // namespace quillora::test
