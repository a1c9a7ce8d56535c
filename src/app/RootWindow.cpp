#include "app/RootWindow.h"

#include "app/AppContext.h"
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/text/Localization.h"
#include "features/home/IncomingFiles.h"
#include "ui/AppThemes.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QTimer>

namespace quillora {

RootWindow::RootWindow(QApplication& app, AppContext& context, QWidget* parent)
    : QMainWindow(parent), _app(app), _context(context)
{
    setWindowTitle(QStringLiteral("Quillora"));
    setObjectName(QStringLiteral("quilloraRoot"));
    resize(1100, 760);
    _applyTheme();
    connect(&_context.themes, &ThemeManager::changed, this, &RootWindow::_applyTheme);
    connect(&LanguageNotifier::instance(), &LanguageNotifier::languageChanged, this, [this] {
        if (_rebuildPending)
            return;
        _rebuildPending = true;
        QTimer::singleShot(0, this, &RootWindow::_build);
    });
    _build();
}

void RootWindow::_build()
{
    _rebuildPending = false;
    if (_navigator)
        _navigator->deleteLater();
    _navigator = new Navigator(this);
    _navigator->setObjectName(QStringLiteral("app-") + LanguageNotifier::instance().language());
    registerAppRoutes(*_navigator, _context);
    setCentralWidget(_navigator);
    _navigator->push(QString::fromLatin1(routes::kRoot));
    ++_buildCount;
}

void RootWindow::setPendingOpenFilePath(const QString& path)
{
    _context.events.setPendingOpenFilePath(path);
}

QString RootWindow::pendingOpenFilePath() const
{
    return _context.events.pendingOpenFilePath();
}

void RootWindow::_applyTheme()
{
    AppThemes::apply(_app, _context.themes.isDarkMode());
}

} // namespace quillora
