/*
 * Starts the program and runs the window mode its command line asks for. runProgram builds the
 * application, classifies the arguments (reading standard input only if a record needs it) and
 * loads preferences. The main mode first tries to hand its request to a running instance and ends
 * if one confirms. Otherwise it listens, starts the services and runs the root window, routing
 * messages from later starts. Secondary modes start the same services, call holdInstanceLock and
 * run their own window.
 */
#include "app/Startup.h"

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "app/QtTranslations.h"
#include "app/RootWindow.h"
#include "app/SecondaryWindows.h"
#include "app/SingleInstance.h"
#include "core/crypto/Primitives.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/Preferences.h"
#include "core/settings/SecureSettingsService.h"
#include "core/storage/CredentialStores.h"
#include "core/text/ErrorLogger.h"
#include "core/text/Localization.h"
#include "features/home/IncomingFiles.h"
#include "features/received/ui/ReceivedFilesCoordinator.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace quillora {
namespace {

QByteArray readStandardInput()
{
    // A record spells out plaintext: read it into a buffer that is wiped
    // whenever it has to move to grow, straight from the descriptor (the C
    // stream and QIODevice would each keep a buffer of it, never wiped).
    QFile in;
    // Failing to open standard input yields an empty record rather than an error.
    if (!in.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    QByteArray text;
    QByteArray chunk(65536, Qt::Uninitialized);
    // Reading stops at end of input (0) or on an error (-1); after an error the text read so far
    // is returned.
    for (qint64 n; (n = in.read(chunk.data(), chunk.size())) > 0;)
        appendWiping(text, QByteArrayView(chunk.constData(), n));
    // The chunk held the last pieces read, so it is wiped before it is freed.
    crypto::wipe(chunk);
    return text;
}

// Translations first; a failure only leaves keys on screen. Then the
// services, whose failure ends start-up.
std::unique_ptr<AppServices> startServices(Preferences& preferences)
{
    try {
        initializeLocalization(preferences);
    } catch (const std::exception& e) {
        ErrorLogger::instance().logError(QStringLiteral("LocalizationInitializer.initialize"),
                                         QString::fromUtf8(e.what()));
    }
    try {
        auto services = std::make_unique<AppServices>(preferences);
        LanguageNotifier::instance().initialize();
        // Parented to the application object, which owns it from here on.
        new QtTranslations(QCoreApplication::instance());
        return services;
    } catch (const std::exception& e) {
        ErrorLogger::instance().logError(QStringLiteral("AppServices.setup"), QString::fromUtf8(e.what()));
        throw;
    }
}

// The Downloads watcher is a setting, on by default; an unreadable store
// leaves it on.
bool watchDownloads(const KnownFolders& folders)
{
    try {
        const auto store = createSystemCredentialStore(folders.appData);
        SecureSettingsService settings(*store);
        settings.initialize();
        // A missing key counts as "true"; any stored value other than exactly "true" turns the
        // watcher off.
        return settings.value(QStringLiteral("watch_downloads_folder")).value_or(QStringLiteral("true"))
            == QLatin1String("true");
    } catch (const std::exception& e) {
        ErrorLogger::instance().logError(QStringLiteral("ReceivedFiles.watchDownloads"), QString::fromUtf8(e.what()));
        return true;
    }
}

int runMainWindow(QApplication& app, const StartupDecision& decision, Preferences& preferences)
{
    // One main window per user: a later start hands its file over and ends.
    SingleInstance instance;
    const QString handed = decision.pendingOpenFilePath.isEmpty()
        ? QString()
        : QFileInfo(decision.pendingOpenFilePath).absoluteFilePath();
    const QVariantMap received = decision.receivedFilePath.isEmpty()
        ? QVariantMap()
        : QVariantMap{{QStringLiteral("filePath"), QFileInfo(decision.receivedFilePath).absoluteFilePath()},
                      {QStringLiteral("source"), QStringLiteral("command_line")}};
    // Priority goes to a received file, then a file to open, then a plain request to come forward.
    // A confirmed hand-over ends with 0 before any services are built.
    if (!received.isEmpty() ? instance.sendToRunning(QStringLiteral("fileReceived"), received)
        : handed.isEmpty()  ? instance.sendToRunning(QStringLiteral("activate"))
                            : instance.sendToRunning(QStringLiteral("openFile"), handed))
        return 0;
    instance.listen();

    const std::unique_ptr<AppServices> services = startServices(preferences);
    services->startBackgroundWork();
    AppContext& context = services->context();
    RootWindow root(app, context);
    root.setPendingOpenFilePath(handed);
    ReceivedFilesCoordinator receivedFiles(context.events);
    // The initialized() check keeps the coordinator from being set up twice if handlersStarted
    // fires again; an empty folder path is passed when watching is off.
    QObject::connect(&context.events, &AppEvents::handlersStarted, &root, [&receivedFiles, &root, &context] {
        if (!receivedFiles.initialized())
            receivedFiles.initialize(&root, watchDownloads(context.folders) ? context.folders.downloads : QString());
    });
    // A file received on this command line is handled here directly, since no running instance
    // took it.
    if (!received.isEmpty())
        receivedFiles.handleMethodCall(QStringLiteral("fileReceived"), received);
    QObject::connect(&instance, &SingleInstance::messageReceived, &root,
                     [&root, &context, &receivedFiles](const QString& method, const QVariant& argument) {
                         // Channel methods go to the coordinator with the argument as a map.
                         // "activate" restores and raises the root window. Anything else goes to
                         // the events, and the window is raised only when delivery returns true.
                         if (BeaconIntentHandler::isChannelMethod(method)) {
                             receivedFiles.handleMethodCall(method, argument.toMap());
                             return;
                         }
                         if (method == QLatin1String("activate")) {
                             root.showNormal();
                             root.raise();
                             root.activateWindow();
                             return;
                         }
                         if (context.events.deliver(method, argument))
                             root.raise();
                     });
    root.show();
    return app.exec();
}

} // namespace

int runProgram(int argc, char** argv, const StartupHooks& hooks)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quillora"));

    // A path argument counts as a file only if it names an existing regular file; standard input
    // is read only on demand.
    StartupDecision decision = classifyArguments(
        app.arguments().mid(1), [](const QString& path) { return QFileInfo(path).isFile(); }, readStandardInput);

    const std::unique_ptr<Preferences> preferences = createSystemPreferences();
    // The main mode builds its services inside runMainWindow, after the hand-over attempt.
    if (decision.mode == WindowMode::Main)
        return runMainWindow(app, decision, *preferences);
    // A secondary window is served like the main window.
    const std::unique_ptr<AppServices> services = startServices(*preferences);
    services->holdInstanceLock();
    if (decision.mode == WindowMode::TextWindow)
        return runTextWindow(app, decision, services->context(), hooks);
    return runViewerWindow(app, decision, services->context(), hooks);
}

} // namespace quillora
