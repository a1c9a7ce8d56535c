#pragma once

#include "ui/Navigation.h"

#include <QHash>
#include <QStackedWidget>
#include <QVariant>

#include <functional>
#include <optional>

namespace quillora {

// Named routes over a stack of screens. A screen pushed for a result hands
// it back with pop(result); the caller's callback receives it (an invalid
// QVariant when the screen was closed without one). Screens see it as their
// Navigation; the places they ask for map to routes in Routes.h.
class Navigator : public QStackedWidget, public Navigation {
    Q_OBJECT
public:
    using RouteFactory = std::function<QWidget*(Navigator& navigator, const QVariant& arguments)>;

    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void registerRoute(const QString& name, RouteFactory factory);
    bool hasRoute(const QString& name) const { return _routes.contains(name); }
    QStringList routeNames() const { return _routes.keys(); }

    // Returns false for an unknown route.
    bool push(const QString& name, const QVariant& arguments = {}, ResultCallback onResult = {});
    bool pushReplacement(const QString& name, const QVariant& arguments = {});
    // Drops every screen and shows the route alone.
    bool pushAndRemoveAll(const QString& name, const QVariant& arguments = {});
    void pop(const QVariant& result = {});
    bool canPop() const { return _entries.size() > 1; }

    template <typename T>
    bool pushForResult(const QString& name, const QVariant& arguments, std::function<void(std::optional<T>)> onResult)
    {
        return push(name, arguments, [onResult = std::move(onResult)](const QVariant& r) {
            onResult(r.canConvert<T>() && r.isValid() ? std::optional<T>(r.value<T>()) : std::nullopt);
        });
    }

    QString currentRoute() const { return _entries.isEmpty() ? QString() : _entries.last().route; }
    QWidget* currentScreen() const override { return _entries.isEmpty() ? nullptr : _entries.last().screen; }
    int depth() const { return static_cast<int>(_entries.size()); }

    bool canOpen(Place place) const override;
    bool open(Place place, const QVariant& arguments = {}, ResultCallback onResult = {}) override;
    // Asks the screen's LeaveGuard first, as Escape does.
    void back(const QVariant& result = {}) override;
    bool canGoBack() const override { return canPop(); }
    void backToStart() override;

signals:
    void routeChanged(const QString& route);

private:
    struct Entry {
        QString route;
        QWidget* screen;
        ResultCallback onResult;
    };
    QWidget* _build(const QString& name, const QVariant& arguments);
    void _removeTop(const QVariant& result, bool deliver);

    QHash<QString, RouteFactory> _routes;
    QList<Entry> _entries;
};

} // namespace quillora
