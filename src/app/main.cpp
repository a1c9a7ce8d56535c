#include "app/AppServices.h"
#include "app/MyApp.h"
#include "app/SecondaryWindows.h"
#include "app/SingleInstance.h"
#include "app/StartupArguments.h"
#include "core/platform/Preferences.h"
#include "core/platform/ServiceLocator.h"
#include "core/text/ErrorLogger.h"
#include "core/text/Localization.h"
#include "core/text/ThemeManager.h"
#include "features/home/IncomingFiles.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace quillora;

namespace {

QByteArray readStandardInput()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

int runMainApp(QApplication& app, const StartupDecision& decision)
{
    // One main window per user: a later start hands its file over and ends.
    SingleInstance instance;
    const QString handed = decision.pendingOpenFilePath.isEmpty()
        ? QString()
        : QFileInfo(decision.pendingOpenFilePath).absoluteFilePath();
    if (handed.isEmpty() ? instance.sendToRunning(QStringLiteral("activate"))
                         : instance.sendToRunning(QStringLiteral("openFile"), handed))
        return 0;
    instance.listen();

    // Translations first; a failure only leaves keys on screen.
    try {
        AppLocalizationsService::instance().initialize(appPreferences());
    } catch (const std::exception& e) {
        ErrorLogger::instance().logError(QStringLiteral("LocalizationInitializer.initialize"), QString::fromUtf8(e.what()));
    }
    setupServices();
    try {
        LanguageNotifier::instance().initialize(appPreferences());
    } catch (...) {
    }
    MyApp root(app, ServiceLocator::get<ThemeManager>());
    root.setPendingOpenFilePath(handed);
    QObject::connect(&instance, &SingleInstance::messageReceived, &root,
                     [&root](const QString& method, const QVariant& argument) {
                         if (method == QLatin1String("activate")) {
                             root.showNormal();
                             root.raise();
                             root.activateWindow();
                             return;
                         }
                         if (AppEvents::instance().deliver(method, argument))
                             root.raise();
                     });
    root.show();
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quillora"));

    const StartupDecision decision = classifyArguments(
        app.arguments().mid(1), [](const QString& path) { return QFileInfo(path).isFile(); }, readStandardInput);

    switch (decision.mode) {
    case WindowMode::TextWindow:
        try {
            AppLocalizationsService::instance().initialize(appPreferences());
        } catch (...) {
        }
        return runTextWindow(app, decision);
    case WindowMode::ViewerWindow:
        try {
            AppLocalizationsService::instance().initialize(appPreferences());
        } catch (...) {
        }
        return runViewerWindow(app, decision);
    case WindowMode::Main:
        break;
    }
    return runMainApp(app, decision);
}
