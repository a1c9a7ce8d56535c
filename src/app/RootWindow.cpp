#include "app/RootWindow.h"

#include "app/AppContext.h"
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/text/Localization.h"
#include "features/home/IncomingFiles.h"
#include "ui/AppThemes.h"
#include "ui/FileDrops.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QShortcut>
#include <QTimer>

namespace quillora {

RootWindow::RootWindow(QApplication& app, AppContext& context, QWidget* parent)
    : QMainWindow(parent), _app(app), _context(context)
{
    setWindowTitle(QStringLiteral("Quillora"));
    setObjectName(QStringLiteral("quilloraRoot"));
    resize(1100, 760);
    setAcceptDrops(true);
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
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

// Files dropped on the window (and not taken by a screen's file card) go to
// the home, which routes them once its gate is open.
void RootWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedLocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void RootWindow::dropEvent(QDropEvent* event)
{
    if (openDropped(event->mimeData()))
        event->acceptProposedAction();
}

bool RootWindow::openDropped(const QMimeData* mime)
{
    const QStringList files = droppedLocalFiles(mime);
    if (files.isEmpty())
        return false;
    _context.events.dropFiles(files);
    return true;
}

void RootWindow::_applyTheme()
{
    AppThemes::apply(_app, _context.themes.isDarkMode());
}

} // namespace quillora
