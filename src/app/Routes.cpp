/*
 * Maps each Place to a route name and registers on a Navigator one factory per route, which builds
 * that route's screen from the AppContext. A factory is called each time its route is built, so
 * each screen gets fresh logic objects while sharing the context's long-lived parts such as the
 * random source, clock, file picker and preferences. The factories capture the context by
 * reference, so it must outlive the navigator. Helpers at the top build the heavier stacks: a
 * capsule service, a batch engine kept alive as one unit, and a capsule clean-up that runs on a
 * worker.
 */
#include "app/Routes.h"

#include "app/AppContext.h"
#include "app/Navigator.h"
#include "app/TrustSources.h"
#include "core/platform/KnownFolders.h"
#include "core/settings/SecureSettingsService.h"
#include "core/storage/StorageService.h"
#include "core/storage/TempRoot.h"
#include "core/storage/database/DBHelper.h"
#include "core/text/Localization.h"
#include "core/trust/GeoTrust.h"
#include "core/trust/MapServices.h"
#include "core/unlock/UnlockServices.h"
#include "features/batch/BatchLogic.h"
#include "features/batch/BatchOperations.h"
#include "features/batch/QueuedReencryptionScheduler.h"
#include "features/batch/ui/BatchDecryptionScreen.h"
#include "features/batch/ui/BatchOperationsScreen.h"
#include "features/capsule/CapsuleRepository.h"
#include "features/capsule/CapsuleService.h"
#include "features/capsule/ui/CapsuleHubScreen.h"
#include "features/capsule/ui/CreateCapsuleWizard.h"
#include "features/capsule/ui/OpenCapsuleScreen.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedEncryptionLogic.h"
#include "features/combined/ui/CombinedDecryptionScreen.h"
#include "features/combined/ui/CombinedEncryptionScreen.h"
#include "features/editor/DocumentSealer.h"
#include "features/editor/ui/TextEditorScreen.h"
#include "features/geo_relay/ui/GeoRelayScreen.h"
#include "features/home/ui/AppHome.h"
#include "features/home/ui/MainHomeScreen.h"
#include "features/legacy/FileEncryptionLogic.h"
#include "features/legacy/GeolocationDecryptionLogic.h"
#include "features/legacy/TimeDecryptionLogic.h"
#include "features/legacy/ui/FileDecryptionScreen.h"
#include "features/legacy/ui/GeolocationDecryptionScreen.h"
#include "features/legacy/ui/TimeDecryptionScreen.h"
#include "features/reencryption/ui/ReencryptionDashboardScreen.h"
#include "features/lock/ui/AppLockSettingsSection.h"
#include "features/onboarding/ui/GraphicTutorialScreen.h"
#include "features/onboarding/ui/OnboardingScreen.h"
#include "features/onboarding/ui/TutorialViewerScreen.h"
#include "features/settings/ui/SettingsScreen.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/SimpleEncryptionLogic.h"
#include "features/simple/ui/SimpleDecryptionScreen.h"
#include "features/simple/ui/SimpleEncryptionScreen.h"
#include "features/storage_picker/ui/StorageFilePickerScreen.h"
#include "features/viewer/ui/DecryptedFileViewer.h"
#include "ui/LocationPicker.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace quillora {
namespace {

std::shared_ptr<CapsuleService> capsuleService(AppContext& context)
{
    // Each call makes a new CapsuleService over the context's shared capsule repository, so each
    // screen gets its own service object.
    return std::make_shared<CapsuleService>(context.unlock(), *context.capsules, StorageService(context.folders));
}

// The batch engine of one screen with what it stands on. Re-encryption
// requests come from worker threads, so they are queued to the GUI thread,
// where the scheduler's timers live.
struct BatchEngine {
    // services is this engine's own UnlockServices. Its scheduler pointer is swapped for the
    // queued wrapper before the factory is built, so every batch logic the factory makes schedules
    // through the GUI-thread queue.
    explicit BatchEngine(AppContext& context) : services(context.unlock())
    {
        if (services.scheduler) {
            queued = std::make_unique<QueuedReencryptionScheduler>(*services.scheduler, QCoreApplication::instance());
            services.scheduler = queued.get();
        }
        factory = std::make_unique<CombinedBatchLogicFactory>(services);
        operations = std::make_unique<BatchOperations>(*factory, context.random, TempRoot(context.folders.tempRoot));
    }
    // Members are destroyed in reverse declaration order, so operations goes first and services
    // last, after everything built on it.
    UnlockServices services;
    std::unique_ptr<QueuedReencryptionScheduler> queued;
    std::unique_ptr<CombinedBatchLogicFactory> factory;
    std::unique_ptr<BatchOperations> operations;
};

std::shared_ptr<BatchOperations> batchEngine(AppContext& context)
{
    auto engine = std::make_shared<BatchEngine>(context);
    // The aliasing constructor returns a pointer to the operations that owns the whole engine. The
    // factory, the queued scheduler and the services therefore live exactly as long as some screen
    // holds the BatchOperations.
    return std::shared_ptr<BatchOperations>(engine, engine->operations.get());
}

// The capsule list's clean-up, run on a worker: the database connection
// belongs to the thread that opens it, so each run opens its own.
CapsuleCleanupStats cleanCapsuleHistory(AppContext& context, bool deleteFiles, bool deleteTemp, std::optional<int> days)
{
    // Storage, database, repository and service are built fresh here and dropped on return, so
    // none of them outlives this worker call.
    const StorageService storage(context.folders);
    DBHelper db(DBHelper::defaultPath(storage));
    CapsuleRepository repository(db, context.secureStore, context.random);
    CapsuleService service(context.unlock(), repository, storage);
    // Setting days selects cleanupOldCapsules with that age, for example 30. A nullopt selects
    // clearHistoryNow.
    return days ? service.cleanupOldCapsules(deleteFiles, deleteTemp, *days)
                : service.clearHistoryNow(deleteFiles, deleteTemp);
}

} // namespace

QString routeOf(Place place)
{
    // Starts empty, so a place with no case below yields an empty QString, a name
    // registerAppRoutes never registers.
    const char* name = "";
    switch (place) {
    case Place::SimpleEncryption: name = routes::kSimpleEncryption; break;
    case Place::SimpleDecryption: name = routes::kSimpleDecryption; break;
    case Place::CombinedEncryption: name = routes::kCombinedEncryption; break;
    case Place::CombinedDecryption: name = routes::kCombinedDecryption; break;
    case Place::TimeDecryption: name = routes::kTimeDecryption; break;
    case Place::GeolocationDecryption: name = routes::kGeolocationDecryption; break;
    case Place::FileDecryption: name = routes::kFileDecryption; break;
    case Place::OpenCapsule: name = routes::kOpenCapsule; break;
    case Place::CapsuleHub: name = routes::kCapsuleHub; break;
    case Place::GeoRelayPhone: name = routes::kGeoRelayPhone; break;
    case Place::TutorialCivilian: name = routes::kTutorialCivilian; break;
    case Place::BatchOperations: name = routes::kBatchOperations; break;
    case Place::BatchDecryption: name = routes::kBatchDecryption; break;
    case Place::Settings: name = routes::kSettings; break;
    case Place::Viewer: name = routes::kViewer; break;
    case Place::TextEditor: name = routes::kTextEditor; break;
    case Place::LocationPicker: name = routes::kLocationPicker; break;
    case Place::CreateCapsule: name = routes::kCreateCapsule; break;
    case Place::StorageFilePicker: name = routes::kStorageFilePicker; break;
    case Place::ReencryptionDashboard: name = routes::kReencryptionDashboard; break;
    // TutorialViewer maps to the markdown tutorial's route name rather than to a name of its own.
    case Place::TutorialViewer: name = routes::kTutorialMarkdown; break;
    case Place::Onboarding: name = routes::kOnboarding; break;
    case Place::TextViewer: name = routes::kTextViewer; break;
    }
    return QString::fromLatin1(name);
}

void registerAppRoutes(Navigator& navigator, AppContext& context)
{
    // Wraps registerRoute to turn the Latin-1 constants into QString route names.
    const auto route = [&navigator](const char* name, Navigator::RouteFactory factory) {
        navigator.registerRoute(QString::fromLatin1(name), std::move(factory));
    };
    route(routes::kRoot, [&context](Navigator& nav, const QVariant&) -> QWidget* {
        AppHomeStart start;
        // The home gets a lock start only when the context has app-lock services. Without them,
        // start.lock stays empty.
        if (context.appLock)
            start.lock.emplace(*context.appLock);
        start.preferences = &context.preferences;
        // context.events is the same object into which RootWindow feeds dropped files and pending
        // paths.
        return new AppHome(nav, context.themes, context.events, std::move(start));
    });
    // The two older homes show the main home screen.
    for (const char* home : {routes::kHome, routes::kOriginalHome, routes::kEnhancedHome})
        route(home, [&context](Navigator& nav, const QVariant&) -> QWidget* {
            // All three names share this factory, and each build makes a fresh MainHomeScreen.
            return new MainHomeScreen(nav, context.themes);
        });
    route(routes::kSimpleEncryption, [&context](Navigator& nav, const QVariant& path) -> QWidget* {
        // The output folder is looked up through a lambda holding a copy of the folders, so it is
        // resolved when the logic asks for it rather than once here.
        auto logic = std::make_shared<SimpleEncryptionLogic>(
            context.random, context.clock,
            [folders = context.folders] { return StorageService(folders).getOutputDirectory(); });
        auto* screen = new SimpleEncryptionScreen(nav, std::move(logic), context.filePicker, context.share());
        // The argument is an optional file path. An argument whose toString() is empty leaves the
        // screen with no file chosen.
        if (!path.toString().isEmpty())
            screen->chooseFile(path.toString());
        return screen;
    });
    route(routes::kSimpleDecryption, [&context](Navigator& nav, const QVariant& path) -> QWidget* {
        auto logic = std::make_shared<SimpleDecryptionLogic>(
            context.random, [folders = context.folders] { return StorageService(folders).getDecryptedDirectory(); });
        auto* screen = new SimpleDecryptionScreen(nav, std::move(logic), context.filePicker, context.urls, path.toString());
        // The decryption screen also gets a separate encryption logic that writes to the output
        // folder, plus the temp root, for its editing path.
        screen->enableEditing(std::make_shared<SimpleEncryptionLogic>(
                                  context.random, context.clock,
                                  [folders = context.folders] { return StorageService(folders).getOutputDirectory(); }),
                              context.folders.tempRoot);
        return screen;
    });
    // The text screens take {"filePath", "isTemporary" (null: false), and for
    // the editor an optional "sealer" that encrypts saves back}.
    route(routes::kTextEditor, [&context](Navigator& nav, const QVariant& arguments) -> QWidget* {
        const QVariantMap map = arguments.toMap();
        // Missing keys read as an invalid QVariant, so filePath becomes empty, isTemporary false
        // and sealer a null pointer. For example, {"filePath": "a.txt"} opens a non-temporary file
        // with no sealer.
        return new TextEditorScreen(nav, context.random, map.value(QStringLiteral("filePath")).toString(),
                                    map.value(QStringLiteral("isTemporary")).toBool(),
                                    map.value(QStringLiteral("sealer")).value<std::shared_ptr<DocumentSealer>>());
    });
    route(routes::kTextViewer, [&context](Navigator&, const QVariant& arguments) -> QWidget* {
        const QVariantMap map = arguments.toMap();
        return new TextViewerScreen(context.random, map.value(QStringLiteral("filePath")).toString(),
                                    map.value(QStringLiteral("isTemporary")).toBool());
    });
    // The viewer may export exactly when the record allows it.
    route(routes::kViewer, [&context](Navigator&, const QVariant& data) -> QWidget* {
        std::shared_ptr<DecryptedFileData> file;
        // The record may arrive as a shared pointer or as a plain value, which is copied into a
        // new one. Any other argument leaves file null.
        if (data.canConvert<std::shared_ptr<DecryptedFileData>>())
            file = data.value<std::shared_ptr<DecryptedFileData>>();
        else if (data.canConvert<DecryptedFileData>())
            file = std::make_shared<DecryptedFileData>(data.value<DecryptedFileData>());
        // A null record gives allowExport false.
        const bool allowExport = file && file->allowExport;
        return new DecryptedFileViewer(std::move(file), allowExport, context.viewer());
    });
    route(routes::kCombinedEncryption, [&context](Navigator& nav, const QVariant& arguments) -> QWidget* {
        auto logic = std::make_shared<CombinedEncryptionLogic>(context.unlock());
        auto* screen = new CombinedEncryptionScreen(nav, std::move(logic), context.filePicker, context.share());
        // A missing "preselectedFile" key passes an empty string to preselectFile.
        screen->preselectFile(arguments.toMap().value(QStringLiteral("preselectedFile")).toString());
        return screen;
    });
    route(routes::kCombinedDecryption, [&context](Navigator& nav, const QVariant& path) -> QWidget* {
        auto logic = std::make_shared<CombinedDecryptionLogic>(context.unlock());
        logic->setWorkingCopyWatch(context.workingCopies);
        return new CombinedDecryptionScreen(nav, std::move(logic), context.filePicker, path.toString());
    });
    route(routes::kLocationPicker, [&context](Navigator& nav, const QVariant& start) -> QWidget* {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // With no writable cache folder the tile path stays empty; otherwise tiles go under
        // map_tiles there. The search language is derived from both the system locale name and the
        // app's current language.
        LocationPickerServices services{
            MapSettings::read(context.preferences), cache.isEmpty() ? QString() : cache + QStringLiteral("/map_tiles"),
            address_search::languageCode(QLocale::system().name(), AppLocalizationsService::instance().currentLanguage()),
            context.position, context.urls};
        return new LocationPicker(nav, geoPointFromVariant(start), std::move(services));
    });
    // Both batch screens take a list of files to start with.
    route(routes::kBatchOperations, [&context](Navigator& nav, const QVariant& files) -> QWidget* {
        // Each batch screen gets its own engine. An invalid argument gives an empty starting file
        // list.
        auto* screen = new BatchOperationsScreen(nav, batchEngine(context), context.filePicker, context.share());
        screen->setFiles(files.toStringList());
        return screen;
    });
    route(routes::kBatchDecryption, [&context](Navigator& nav, const QVariant& files) -> QWidget* {
        auto* screen = new BatchDecryptionScreen(nav, batchEngine(context), context.filePicker);
        screen->setFiles(files.toStringList());
        return screen;
    });
    route(routes::kSettings, [&context](Navigator& nav, const QVariant&) -> QWidget* {
        // A new settings service is made per screen and initialized before the screen reads from
        // it.
        auto settings = std::make_shared<SecureSettingsService>(context.secureStore);
        settings->initialize();
        SettingsServices services{settings, context.secureStore, context.preferences, context.themes, context.folders,
                                  context.trustedTime, {}};
        // The callback builds its own repository on each call through cleanCapsuleHistory rather
        // than reusing this screen's objects.
        services.capsuleCleanup = [&context](bool files, bool temp, std::optional<int> days) {
            return cleanCapsuleHistory(context, files, temp, days);
        };
        auto* screen = new SettingsScreen(nav, std::move(services));
        if (context.appLock) {
            const AppLockServices& lock = *context.appLock;
            // The app-lock section is added only when the context carries app-lock services. It is
            // built from their store, random source, clock, biometrics and Argon2 parts.
            screen->appLockSection()->addWidget(new AppLockSettingsSection(
                {lock.store, lock.random, lock.clock, lock.biometrics, lock.argon2}));
        }
        return screen;
    });
    route(routes::kTutorialCivilian, [](Navigator& nav, const QVariant&) -> QWidget* {
        // Needs no services. RootWindow's F1 tutorial reaches this route through
        // Place::TutorialCivilian.
        return new GraphicTutorialScreen(nav);
    });
    route(routes::kTutorialMarkdown, [](Navigator&, const QVariant& arguments) -> QWidget* {
        // The markdown tutorial takes its arguments as parsed by fromVariant and gets no
        // navigator.
        return new TutorialViewerScreen(TutorialViewerArguments::fromVariant(arguments));
    });
    // Shown again from the settings: finishing leads to the main home screen.
    route(routes::kOnboarding, [&context](Navigator& nav, const QVariant&) -> QWidget* {
        // nav is captured by reference and used only when the finish callback fires.
        return new OnboardingScreen(context.preferences, [&nav] { nav.backToStart(); });
    });
    route(routes::kStorageFilePicker, [&context](Navigator& nav, const QVariant&) -> QWidget* {
        return new StorageFilePickerScreen(nav, StorageService(context.folders));
    });
    // The older single-condition containers decrypt next to themselves.
    route(routes::kFileDecryption, [&context](Navigator& nav, const QVariant& path) -> QWidget* {
        // Decryption here uses FileEncryptionLogic, which takes only the random source.
        return new FileDecryptionScreen(nav, std::make_shared<FileEncryptionLogic>(context.random),
                                        context.filePicker, path.toString());
    });
    route(routes::kTimeDecryption, [&context](Navigator& nav, const QVariant& path) -> QWidget* {
        // The logic checks against the context's trusted time, while the screen separately gets
        // the network time source.
        auto logic = std::make_shared<TimeDecryptionLogic>(context.random, context.trustedTime);
        return new TimeDecryptionScreen(nav, std::move(logic), context.trust.networkTime(), context.filePicker,
                                        path.toString());
    });
    route(routes::kOpenCapsule, [&context](Navigator& nav, const QVariant& arguments) -> QWidget* {
        // Thresholds and the downloads folder are read through lambdas, so each is resolved at
        // use. The store is held by pointer and the folders by copy.
        OpenCapsuleServices services{capsuleService(context),
                                     context.position,
                                     context.clock,
                                     context.filePicker,
                                     [store = &context.secureStore] { return resolveGeoTrustThresholds(*store); },
                                     [folders = context.folders] { return StorageService(folders).getDownloadsDirectory(); },
                                     [&context](QWidget* parent, const QString& label, const CapsuleGeoPoint& target,
                                                double radius, std::function<void(GeoPoint)> confirmed) {
                                         // The capsule target becomes a GeoPoint with the same
                                         // latitude and longitude, and the relay dialog gets the
                                         // host's current interface addresses.
                                         auto* dialog = new GeoPhoneDialog(
                                             context.random, context.clock, context.clipboard, label,
                                             GeoPoint{target.latitude, target.longitude}, radius,
                                             GeoRelayEndpoint::interfaceAddresses(), parent);
                                         // The dialog deletes itself when closed, and because it
                                         // is the connection's context object, the connection goes
                                         // with it.
                                         dialog->setAttribute(Qt::WA_DeleteOnClose);
                                         QObject::connect(dialog, &GeoPhoneDialog::confirmed, dialog,
                                                          [confirmed](const GeoPoint& p) { confirmed(p); });
                                         // open() shows the dialog window-modal and returns at
                                         // once, so confirmed is called later from the dialog's
                                         // signal.
                                         dialog->open();
                                     },
                                     [&context](QWidget* parent, const QString& path) {
                                         // The share dialog receives path and its file-name part;
                                         // for example, "docs/x.bin" gives "x.bin".
                                         auto* dialog = new CapsuleShareDialog(context.share(), path,
                                                                               QFileInfo(path).fileName(), true, {}, parent);
                                         // Like the relay dialog, it frees itself on close.
                                         dialog->setAttribute(Qt::WA_DeleteOnClose);
                                         dialog->open();
                                     }};
        return new OpenCapsuleScreen(nav, std::move(services), OpenCapsuleArguments::fromVariant(arguments));
    });
    route(routes::kCapsuleHub, [&context](Navigator& nav, const QVariant&) -> QWidget* {
        // Uses its own new CapsuleService and also the shared repository directly, with the last
        // member left default.
        return new CapsuleHubScreen(nav, CapsuleHubServices{capsuleService(context), *context.capsules,
                                                            context.secureStore, context.filePicker, context.clock, {}});
    });
    route(routes::kCreateCapsule, [&context](Navigator& nav, const QVariant& seed) -> QWidget* {
        CreateCapsuleServices services{capsuleService(context), context.preferences, context.filePicker, context.clock,
                                       context.random, context.share(), context.folders.tempRoot, {}, {}, {}, {}};
        // A missing seed argument reads as a null shared pointer.
        return new CreateCapsuleWizard(nav, std::move(services),
                                       seed.value<std::shared_ptr<capsule_ui::CapsuleEditSeed>>());
    });
    route(routes::kGeoRelayPhone, [&context](Navigator& nav, const QVariant& arguments) -> QWidget* {
        // The clipboard reader queries the system clipboard each time it is called, and each
        // screen gets its own HTTP client.
        GeoRelayServices services{context.random, context.clock, context.position, context.clipboard,
                                  [] { return QGuiApplication::clipboard()->text(); },
                                  std::make_shared<QtHttpClient>()};
        // The raw push arguments go to the screen without parsing.
        return new GeoRelayScreen(nav, std::move(services), arguments);
    });
    route(routes::kGeolocationDecryption, [&context](Navigator& nav, const QVariant& path) -> QWidget* {
        PositionSource& position = context.position;
        // One PositionSource serves both the logic and the screen.
        auto logic = std::make_shared<GeolocationDecryptionLogic>(context.random, position);
        return new GeolocationDecryptionScreen(nav, std::move(logic), position, context.filePicker,
                                               path.toString());
    });
    // The dashboard is registered only when both re-encryption and working-copy services exist.
    // Otherwise routeOf still names it, and pushing it fails as an unknown route.
    if (context.reencryption && context.workingCopies)
        route(routes::kReencryptionDashboard, [&context](Navigator& nav, const QVariant&) -> QWidget* {
            return new ReencryptionDashboardScreen(
                nav, ReencryptionDashboardServices{*context.reencryption, *context.workingCopies});
        });
}

} // namespace quillora
