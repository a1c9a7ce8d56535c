#include "app/AppServices.h"
#include "app/MyApp.h"
#include "app/SecondaryWindows.h"
#include "app/StartupArguments.h"
#include "core/platform/Preferences.h"
#include "core/platform/ServiceLocator.h"
#include "core/text/ErrorLogger.h"
#include "core/text/Localization.h"
#include "core/text/ThemeManager.h"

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
    root.setPendingOpenFilePath(decision.pendingOpenFilePath);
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
