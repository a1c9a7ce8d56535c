/*
 * Builds the main window around a Navigator and rebuilds the navigator with its route table from
 * the root route when the language changes. A language signal only schedules _build, at most once
 * per event-loop turn, while a theme signal restyles the application in place. Closing asks the
 * current screen's LeaveGuard first, and dropped local files are passed to _context.events.
 */
#include "app/RootWindow.h"

#include "app/AppContext.h"
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/text/Localization.h"
#include "features/home/IncomingFiles.h"
#include "features/lock/ui/AppLockGate.h"
#include "features/onboarding/ui/GraphicTutorialScreen.h"
#include "ui/AppThemes.h"
#include "ui/FileDrops.h"
#include "ui/ThemeManager.h"

#include <QApplication>
#include <QCloseEvent>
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
    // Quit goes through close(), so the leave check in closeEvent still applies.
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    // Help from anywhere, but never past a closed app lock.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &RootWindow::openTutorial);
    _applyTheme();
    connect(&_context.themes, &ThemeManager::changed, this, &RootWindow::_applyTheme);
    connect(&LanguageNotifier::instance(), &LanguageNotifier::languageChanged, this, [this] {
        if (_rebuildPending)
            return;
        _rebuildPending = true;
        // _rebuildPending collapses several language signals in one turn into a single rebuild.
        // _build clears it again at its start.
        QTimer::singleShot(0, this, &RootWindow::_build);
    });
    _build();
}

void RootWindow::_build()
{
    _rebuildPending = false;
    // deleteLater lets the old navigator, and the control whose action triggered the change,
    // finish handling the current event before they are destroyed.
    if (_navigator)
        _navigator->deleteLater();
    _navigator = new Navigator(this);
    _navigator->setObjectName(QStringLiteral("app-") + LanguageNotifier::instance().language());
    registerAppRoutes(*_navigator, _context);
    setCentralWidget(_navigator);
    // Every rebuild starts over at the root route, so the former stack of screens is not kept.
    _navigator->push(QString::fromLatin1(routes::kRoot));
    ++_buildCount;
}

bool RootWindow::openTutorial()
{
    if (!_navigator)
        return false;
    const auto gates = _navigator->findChildren<AppLockGate*>();
    for (AppLockGate* gate : gates)
        if (!gate->isOpen())
            return false;
    // Only the top screen is checked, so a tutorial deeper in the stack does not prevent opening
    // another.
    if (qobject_cast<GraphicTutorialScreen*>(_navigator->currentScreen()))
        return false;
    return _navigator->open(Place::TutorialCivilian);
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
void RootWindow::closeEvent(QCloseEvent* event)
{
    auto* guard = _navigator ? dynamic_cast<LeaveGuard*>(_navigator->currentScreen()) : nullptr;
    // After a confirmed leave, _closeConfirmed lets the second close() pass without asking again.
    if (guard && !_closeConfirmed) {
        const QPointer<RootWindow> self(this);
        // mayLeave returns true to allow closing at once. Otherwise it may call this callback
        // later, and the QPointer skips the call if the window is gone by then.
        const bool now = guard->mayLeave([self] {
            if (!self)
                return;
            self->_closeConfirmed = true;
            self->close();
        });
        if (!now) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

void RootWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting only when local files are present keeps other drags from being offered a drop.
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
