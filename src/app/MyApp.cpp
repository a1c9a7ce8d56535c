/*
 * The main window applies the theme at start and whenever the theme manager reports a change. On a
 * language change it rebuilds its whole Navigator, and the routes with it. Rebuilds are deferred
 * to the event loop and merged by _rebuildPending, so a burst of language signals leads to a
 * single rebuild. The pending file to open is not stored here but forwarded to the shared
 * AppEvents.
 */
#include "app/MyApp.h"

#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/text/Localization.h"
#include "core/text/ThemeManager.h"
#include "features/home/IncomingFiles.h"
#include "ui/AppThemes.h"

#include <QApplication>
#include <QTimer>

namespace quillora {

MyApp::MyApp(QApplication& app, ThemeManager& themes, QWidget* parent) : QMainWindow(parent), _app(app), _themes(themes)
{
    setWindowTitle(QStringLiteral("Quillora"));
    setObjectName(QStringLiteral("quilloraRoot"));
    resize(1100, 760);
    _applyTheme();
    connect(&_themes, &ThemeManager::changed, this, &MyApp::_applyTheme);
    connect(&LanguageNotifier::instance(), &LanguageNotifier::languageChanged, this, [this] {
        if (_rebuildPending)
            return;
        // A zero-delay timer runs the rebuild once control returns to the event loop, and later
        // signals before then are ignored.
        _rebuildPending = true;
        QTimer::singleShot(0, this, &MyApp::_build);
    });
    _build();
}

void MyApp::_build()
{
    _rebuildPending = false;
    if (_navigator)
        _navigator->deleteLater();
    _navigator = new Navigator(this);
    // The object name carries the current language, e.g. "app-" followed by the language code, so
    // each rebuilt tree has a different name.
    _navigator->setObjectName(QStringLiteral("app-") + LanguageNotifier::instance().language());
    registerAppRoutes(*_navigator, _themes);
    setCentralWidget(_navigator);
    _navigator->push(QStringLiteral("/"));
    // The counter also counts the first build done by the constructor.
    ++_buildCount;
}

void MyApp::setPendingOpenFilePath(const QString& path)
{
    AppEvents::instance().setPendingOpenFilePath(path);
}

QString MyApp::pendingOpenFilePath() const
{
    return AppEvents::instance().pendingOpenFilePath();
}

void MyApp::_applyTheme()
{
    AppThemes::apply(_app, _themes.isDarkMode());
}

} // namespace quillora
