/*
 * Keeps a stack of screens built by named route factories. Each entry holds the route name, the
 * widget and an optional result callback. Every push builds the new screen before changing
 * anything, so an unknown route returns false and leaves the stack as it was. A plain pop or a
 * replacement calls the removed screen's callback, while pushAndRemoveAll drops all callbacks.
 * back additionally lets the current screen veto leaving and supply its own result.
 */
#include "app/Navigator.h"

#include "app/Routes.h"

#include <QShortcut>

namespace quillora {

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent)
{
    // Escape goes back from any screen, as the title bar's arrow does.
    auto* back = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, [this] { this->back(); });
}

Navigator::~Navigator()
{
    // Screens go with the widget tree; pending callbacks are dropped unheard.
    _entries.clear();
}

void Navigator::registerRoute(const QString& name, RouteFactory factory)
{
    // Registering a name that already exists replaces its earlier factory.
    _routes.insert(name, std::move(factory));
}

QWidget* Navigator::_build(const QString& name, const QVariant& arguments)
{
    const auto it = _routes.constFind(name);
    if (it == _routes.cend())
        return nullptr;
    return (*it)(*this, arguments);
}

bool Navigator::push(const QString& name, const QVariant& arguments, ResultCallback onResult)
{
    QWidget* screen = _build(name, arguments);
    if (!screen)
        return false;
    _entries.append({name, screen, std::move(onResult)});
    addWidget(screen);
    setCurrentWidget(screen);
    emit routeChanged(name);
    return true;
}

void Navigator::_removeTop(const QVariant& result, bool deliver)
{
    // Callers must make sure the stack is not empty first. The callback runs only after the screen
    // below has become current.
    Entry top = _entries.takeLast();
    removeWidget(top.screen);
    // Deletion waits for the event loop, because the callback may be running from inside the
    // screen being removed.
    top.screen->deleteLater();
    if (!_entries.isEmpty())
        setCurrentWidget(_entries.last().screen);
    if (deliver && top.onResult)
        top.onResult(result);
}

bool Navigator::pushReplacement(const QString& name, const QVariant& arguments)
{
    QWidget* screen = _build(name, arguments);
    if (!screen)
        return false;
    if (!_entries.isEmpty())
        _removeTop({}, true);
    _entries.append({name, screen, {}});
    addWidget(screen);
    setCurrentWidget(screen);
    emit routeChanged(name);
    return true;
}

bool Navigator::pushAndRemoveAll(const QString& name, const QVariant& arguments)
{
    QWidget* screen = _build(name, arguments);
    if (!screen)
        return false;
    // The removed screens' callbacks are never called.
    while (!_entries.isEmpty())
        _removeTop({}, false);
    _entries.append({name, screen, {}});
    addWidget(screen);
    setCurrentWidget(screen);
    emit routeChanged(name);
    return true;
}

void Navigator::pop(const QVariant& result)
{
    if (!canPop())
        return;
    _removeTop(result, true);
    // The signal carries the route that is now on top.
    emit routeChanged(currentRoute());
}

bool Navigator::canOpen(Place place) const
{
    return hasRoute(routeOf(place));
}

bool Navigator::open(Place place, const QVariant& arguments, ResultCallback onResult)
{
    return push(routeOf(place), arguments, std::move(onResult));
}

void Navigator::back(const QVariant& result)
{
    if (!canPop())
        return;
    // A screen that is a LeaveGuard can refuse to be left, and in that case nothing is popped.
    if (auto* guard = dynamic_cast<LeaveGuard*>(currentScreen()); guard && !guard->mayLeave())
        return;
    const auto* answer = dynamic_cast<const LeaveResult*>(currentScreen());
    // An explicit valid result takes precedence. Otherwise the screen's own leaveResult is used if
    // it is a LeaveResult, and if it is not, the invalid result is passed on as it is.
    pop(result.isValid() || !answer ? result : answer->leaveResult());
}

void Navigator::backToStart()
{
    // This loop goes through pop, not back, so leave guards are not consulted. Each popped
    // screen's callback receives an empty result, and routeChanged is emitted once per pop.
    while (canPop())
        pop();
}

} // namespace quillora
