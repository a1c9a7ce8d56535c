/*
 * Builds the program's real services once, inside one Parts object whose member order is also
 * their construction order. The context is a set of references into earlier members, so every
 * referenced member must be declared before it. Services that need the context's unlock bundle are
 * created in the constructor body, after the context exists. Two wrappers delay the system secret
 * store and the trusted clock until first use, each guarding creation with a mutex. The main
 * window then calls startBackgroundWork once, while a secondary window only calls
 * holdInstanceLock.
 */
#include "app/AppServices.h"

#include "app/AppContext.h"
#include "app/TrustSources.h"
#include "core/platform/Clipboard.h"
#include "core/platform/Clock.h"
#include "core/platform/FileReveal.h"
#include "core/crypto/HardwareSecurityService.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/MachineInfo.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "core/platform/UrlLauncher.h"
#include "core/platform/WindowLauncher.h"
#include "core/storage/CredentialStores.h"
#include "core/storage/StorageService.h"
#include "core/storage/database/DBHelper.h"
#include "core/trust/TrustedTimeService.h"
#include "core/unlock/UnlockServices.h"
#include "core/storage/LiveTempFiles.h"
#include "core/text/ErrorLogger.h"
#include "features/capsule/CapsuleRepository.h"
#include "features/reencryption/AutoReencryptionService.h"
#include "features/reencryption/CombinedReencryptor.h"
#include "features/reencryption/MemoryManager.h"
#include "features/reencryption/StartupSweep.h"
#include "features/reencryption/TempFileWatcher.h"
#include "features/home/IncomingFiles.h"
#include "features/lock/AppLifecycle.h"
#include "features/lock/AppLockGateLogic.h"
#include "features/lock/AppLockService.h"
#include "features/lock/BiometricAuth.h"
#include "core/platform/MonotonicClock.h"
#include "features/sharing/FileSharingService.h"
#include "ui/SystemFilePicker.h"
#include "ui/ThemeManager.h"

#include <mutex>

namespace quillora {
namespace {

// The trusted clock opens network sockets, so it is built when a time
// condition first asks; workers may ask at the same time.
class LazyTrustedTime final : public TrustedTimeSource {
public:
    // Keeps only a reference to the store, so the store must outlive this object. In Parts it is
    // declared just before this member.
    explicit LazyTrustedTime(CredentialStore& store) : _store(store) {}
    TrustedTimeResult getTrustedNow(TimeTrustProfile profile, bool forceSync) override
    {
        {
            // The mutex covers only creation, so two workers asking together build one service.
            // The query itself runs outside the lock, which works because _service is set once and
            // never reset afterwards.
            const std::lock_guard lock(_mutex);
            if (!_service) {
                // The service is created with a zero monitor interval and background sync turned
                // off, so all syncing happens through getTrustedNow on demand.
                OfflineManagerOptions options;
                options.monitorIntervalMs = 0;
                options.backgroundSync = false;
                _service = TrustedTimeService::createSystem(_store, options);
            }
        }
        return _service->getTrustedNow(profile, forceSync);
    }

private:
    CredentialStore& _store;
    std::mutex _mutex;
    std::unique_ptr<TrustedTimeService> _service;
};

// The desktop's secret store is looked for on first use, not at start-up:
// asking the session bus can take long where no Secret Service answers.
class LazyCredentialStore final : public CredentialStore {
public:
    explicit LazyCredentialStore(QString appData) : _appData(std::move(appData)) {}
    // Every call, reads and writes alike, goes through store(), so whichever method runs first
    // creates the system store.
    std::optional<QString> read(const QString& ns, const QString& key) override { return store().read(ns, key); }
    void write(const QString& ns, const QString& key, const QString& value) override
    {
        store().write(ns, key, value);
    }
    void remove(const QString& ns, const QString& key) override { store().remove(ns, key); }
    QStringList keys(const QString& ns) override { return store().keys(ns); }
    void removeAll(const QString& ns) override { store().removeAll(ns); }
    bool encryptedAtRest() const override { return store().encryptedAtRest(); }

private:
    // This is const and works on mutable members, so the const encryptedAtRest can also trigger
    // creation. The lock is held only while the store is created and is released before the
    // forwarded call.
    CredentialStore& store() const
    {
        const std::lock_guard lock(_mutex);
        if (!_store)
            _store = createSystemCredentialStore(_appData);
        return *_store;
    }

    QString _appData;
    mutable std::mutex _mutex;
    mutable std::unique_ptr<CredentialStore> _store;
};

} // namespace

// Members are built in declaration order, not in the order of the initializer list. Any new
// service the context refers to must therefore be declared above the context member.
struct AppServices::Parts {
    explicit Parts(Preferences& preferences)
        : themes(preferences)
        , filePicker(preferences, folders)
        , reveal(urls)
        , sharing(clipboard, urls)
        , context{preferences, folders,  random,  clock,   themes, events,   filePicker,  clipboard,   urls,
                  reveal,      sharing,  windows, trust,   position, trustedTime, secureStore, hardware}
    {
        // The steps below depend on the context being complete. The re-encryptor is given a copy
        // of the unlock bundle, and the watcher and housekeeping are built over the re-encryption
        // service created just before them.
        context.capsules = &capsuleRepository;
        reencryptor = std::make_unique<CombinedReencryptor>(context.unlock());
        reencryption = std::make_unique<AutoReencryptionService>(clock, random, *reencryptor, folders.tempRoot);
        watcher = std::make_unique<TempFileWatcher>(clock, random, *reencryption);
        housekeeping = std::make_unique<MemoryManager>(folders.tempRoot, folders.appData + QStringLiteral("/cache"),
                                                       clock, random, LiveTempFiles::shared());
        context.reencryption = reencryption.get();
        context.workingCopies = watcher.get();
        context.housekeeping = housekeeping.get();
        context.appLock = &appLock;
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
    // This initializer reads folders, so it depends on folders being declared above it.
    // trustedTime and trust likewise take the store declared before them.
    LazyCredentialStore secureStore{folders.appData};
    LazyTrustedTime trustedTime{secureStore};
    QtPositionSource position;
    SystemMachineInfo machine;
    MachineKeySealer sealer{machine, random, clock};
    HardwareSecurityService hardwareService{sealer};
    HardwareSecurityGuard hardware{hardwareService};
    SystemTrustSources trust{secureStore, trustedTime, position};
    // The file opens on first use.
    DBHelper database{DBHelper::defaultPath(StorageService(folders))};
    CapsuleRepository capsuleRepository{database, secureStore, random};
    SystemMonotonicClock monotonic;
    FprintdBiometricAuth biometrics{QDBusConnection::systemBus()};
    QtAppLifecycle lifecycle;
    // Each start gets a new, empty lock session, shared through a shared_ptr.
    AppLockServices appLock{secureStore, random,    clock, monotonic, biometrics, lifecycle,
                            std::make_shared<AppLockSession>(), AppLockService::pinParams()};
    AppContext context;
    // Built after the context, whose unlock services the writer uses.
    std::unique_ptr<CombinedReencryptor> reencryptor;
    std::unique_ptr<AutoReencryptionService> reencryption;
    std::unique_ptr<TempFileWatcher> watcher;
    std::unique_ptr<MemoryManager> housekeeping;
    // The instance lock is placed in the same temporary root that the start-up sweep inspects.
    InstanceLock instanceLock{folders.tempRoot};
    bool backgroundStarted = false;
};

AppServices::AppServices(Preferences& preferences) : _parts(std::make_unique<Parts>(preferences)) {}

AppServices::~AppServices() = default;

AppContext& AppServices::context()
{
    return _parts->context;
}

void AppServices::startBackgroundWork()
{
    Parts& p = *_parts;
    // The flag is set before the sweep runs, so a sweep that throws is not tried again on a later
    // call.
    if (p.backgroundStarted)
        return;
    p.backgroundStarted = true;
    // A failing sweep is logged under "startup_sweep" and does not stop start-up. The watch and
    // the housekeeping still start after it.
    try {
        StartupSweepContext sweep;
        sweep.tempRoot = p.folders.tempRoot;
        // The output folder as it stands; the sweep creates nothing.
        sweep.outputFolders = StorageService(p.folders).outputFolderPaths();
        // The first output folder is also the only container folder handed to the sweep.
        sweep.containerFolders = {sweep.outputFolders.first()};
        sweep.clock = &p.clock;
        sweep.random = &p.random;
        sweep.live = &LiveTempFiles::shared();
        sweep.reencryption = p.reencryption.get();
        sweep.watch = p.watcher.get();
        // The sweep gets this process's instance lock, so it can take running instances into
        // account.
        sweepLeftoversAtStart(sweep, p.instanceLock);
    } catch (const std::exception& e) {
        ErrorLogger::instance().logError(QStringLiteral("startup_sweep"), QString::fromUtf8(e.what()));
    }
    p.watcher->startWatching();
    p.housekeeping->initialize();
}

void AppServices::holdInstanceLock()
{
    // The lock is held in shared mode, which marks this process as running without taking the
    // exclusive hold.
    _parts->instanceLock.holdShared();
}

} // namespace quillora
