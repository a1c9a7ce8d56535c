#include "app/AppServices.h"

#include "core/crypto/AESService.h"
#include "core/crypto/HardwareSecurityService.h"
#include "core/crypto/MilitaryAESService.h"
#include "core/crypto/MilitarySignatureService.h"
#include "core/crypto/PBKDF2Service.h"
#include "core/crypto/SecureStorageService.h"
#include "core/platform/MachineInfo.h"
#include "core/platform/Clipboard.h"
#include "core/platform/Clock.h"
#include "core/platform/FilePicker.h"
#include "core/platform/FileReveal.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/Preferences.h"
#include "core/platform/Random.h"
#include "core/platform/ServiceLocator.h"
#include "core/platform/SystemCredentialStores.h"
#include "core/platform/UrlLauncher.h"
#include "core/storage/SecureSettingsService.h"
#include "core/storage/database/DBHelper.h"
#include "core/trust/GeoTrust.h"
#include "core/trust/TrustSettings.h"
#include "features/capsule/CapsuleRepository.h"
#include "features/capsule/CapsuleService.h"
#include "core/text/ErrorLogger.h"
#include "core/text/LocalizedError.h"
#include "core/text/ThemeManager.h"
#include "features/sharing/FileSharingService.h"
#include "ui/SystemFilePicker.h"
#include "core/platform/PositionSource.h"
#include "core/trust/TrustedTimeService.h"
#include "core/streaming/StreamingEncryptionService.h"
#include "core/trust/TimeService.h"

namespace quillora {
namespace {

template <typename T>
std::shared_ptr<T> unowned(T& instance)
{
    return std::shared_ptr<T>(&instance, [](T*) {});
}

// The key store and what it stands on, destroyed in reverse order: the HSM
// worker finishes its deposits before the store goes.
struct KeyStack {
    KeyStack(CredentialStore& store, Random& random, const Clock& clock)
        : tpm(machine, random, clock), hardware(tpm), storage(store, hardware, machine, random, clock), hsm(storage)
    {
    }
    SystemMachineInfo machine;
    WindowsTPMService tpm;
    HardwareSecurityService hardware;
    SecureStorageService storage;
    HSMService hsm;
};

// The capsule list and service, holding on to what they borrow so the
// registry may drop its entries in any order.
struct CapsuleStack {
    CapsuleStack(std::shared_ptr<CredentialStore> store_, std::shared_ptr<Random> random_,
                 std::shared_ptr<Clock> clock_, std::shared_ptr<TrustedTimeSource> time_,
                 std::shared_ptr<PositionSource> position_)
        : store(std::move(store_)), random(std::move(random_)), clock(std::move(clock_)), time(std::move(time_)),
          position(std::move(position_)), db(DBHelper::defaultPath()), repository(db, *store, *random),
          service(codecServices(), repository)
    {
    }
    UnlockServices codecServices()
    {
        UnlockServices s(*random, *clock, *time, *position);
        CredentialStore* settings = store.get();
        s.timeTrustProfile = [settings] { return readTimeTrustProfile(*settings); };
        s.geoThresholds = [settings] { return resolveGeoTrustThresholds(*settings); };
        return s;
    }
    std::shared_ptr<CredentialStore> store;
    std::shared_ptr<Random> random;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<TrustedTimeSource> time;
    std::shared_ptr<PositionSource> position;
    DBHelper db;
    CapsuleRepository repository;
    CapsuleService service;
};

template <typename T, typename Stack>
std::shared_ptr<T> member(const std::shared_ptr<Stack>& stack, T& part)
{
    return std::shared_ptr<T>(stack, &part);
}

} // namespace

Preferences& appPreferences()
{
    static std::unique_ptr<Preferences> prefs = createSystemPreferences();
    return *prefs;
}

void setupServices()
{
    try {
        const KnownFolders folders = KnownFolders::system();
        ServiceLocator::registerInstance<KnownFolders>(std::make_shared<KnownFolders>(folders));
        ServiceLocator::registerInstance<Preferences>(unowned(appPreferences()));
        auto random = std::make_shared<SystemRandom>();
        ServiceLocator::registerInstance<Random>(random);
        auto clock = std::make_shared<SystemClock>();
        ServiceLocator::registerInstance<Clock>(clock);

        std::shared_ptr<CredentialStore> store = createSystemCredentialStore(folders.appData);
        ServiceLocator::registerInstance<CredentialStore>(store);
        SecureSettingsService::setInstanceStore(store.get());
        ServiceLocator::registerInstance<SecureSettingsService>(unowned(SecureSettingsService::instance()));

        auto keys = std::make_shared<KeyStack>(*store, *random, *clock);
        ServiceLocator::registerInstance<AESService>(std::make_shared<AESService>(*random, keys->hsm.depositHook()));
        ServiceLocator::registerInstance<MilitaryAESService>(std::make_shared<MilitaryAESService>(*random));
        ServiceLocator::registerInstance<PBKDF2Service>(std::make_shared<PBKDF2Service>());
        ServiceLocator::registerInstance<MilitarySignatureService>(
            std::make_shared<MilitarySignatureService>(*random, *clock));
        ServiceLocator::registerInstance<MachineInfo>(member<MachineInfo>(keys, keys->machine));
        ServiceLocator::registerInstance<SecureStorageService>(member(keys, keys->storage));
        ServiceLocator::registerInstance<HSMService>(member(keys, keys->hsm));
        ServiceLocator::registerInstance<HardwareSecurityService>(member(keys, keys->hardware));
        ServiceLocator::registerInstance<StreamingEncryptionService>(std::make_shared<StreamingEncryptionService>(*random));
        ServiceLocator::registerInstance<TimeService>(std::shared_ptr<TimeService>(TimeService::createSystem(*store)));
        auto trustedTime = std::shared_ptr<TrustedTimeSource>(TrustedTimeService::createSystem(*store));
        ServiceLocator::registerInstance<TrustedTimeSource>(trustedTime);
        auto position = std::make_shared<QtPositionSource>();
        ServiceLocator::registerInstance<PositionSource>(position);
        // The database file is opened on first use; an unusable data folder
        // costs only the capsule screens, which then report it.
        try {
            auto capsules = std::make_shared<CapsuleStack>(store, random, clock, trustedTime, position);
            ServiceLocator::registerInstance<DBHelper>(member(capsules, capsules->db));
            ServiceLocator::registerInstance<CapsuleRepository>(member(capsules, capsules->repository));
            ServiceLocator::registerInstance<CapsuleService>(member(capsules, capsules->service));
        } catch (const LocalizedError& e) {
            ErrorLogger::instance().logError(QStringLiteral("ServiceLocator.capsules"), e.message());
        }
        ServiceLocator::registerInstance<ThemeManager>(std::make_shared<ThemeManager>(appPreferences()));
        ServiceLocator::registerInstance<ErrorLogger>(unowned(ErrorLogger::instance()));

        auto clipboard = std::make_shared<SystemClipboard>();
        auto launcher = std::make_shared<SystemUrlLauncher>();
        ServiceLocator::registerInstance<Clipboard>(clipboard);
        ServiceLocator::registerInstance<UrlLauncher>(launcher);
        ServiceLocator::registerInstance<FileReveal>(std::make_shared<SystemFileReveal>(*launcher));
        ServiceLocator::registerInstance<FilePicker>(std::make_shared<SystemFilePicker>());
        ServiceLocator::registerInstance<FileSharingService>(
            std::make_shared<FileSharingService>(*clipboard, *launcher));
    } catch (const std::exception& e) {
        ErrorLogger::instance().logError(QStringLiteral("ServiceLocator.setup"), QString::fromUtf8(e.what()));
        throw;
    }
}

} // namespace quillora
