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
#include "core/text/ErrorLogger.h"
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

template <typename T>
std::shared_ptr<T> member(const std::shared_ptr<KeyStack>& stack, T& part)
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
        ServiceLocator::registerInstance<TrustedTimeSource>(
            std::shared_ptr<TrustedTimeSource>(TrustedTimeService::createSystem(*store)));
        ServiceLocator::registerInstance<PositionSource>(std::make_shared<QtPositionSource>());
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
