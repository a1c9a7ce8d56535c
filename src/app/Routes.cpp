#include "app/Routes.h"

#include "app/Navigator.h"
#include "features/home/ui/AppHome.h"

namespace quillora {

void registerAppRoutes(Navigator& navigator, ThemeManager& themes)
{
    const auto home = [&themes](Navigator&, const QVariant&) -> QWidget* { return new AppHome(themes); };
    navigator.registerRoute(QStringLiteral("/"), home);
    navigator.registerRoute(QStringLiteral("/home"), home);
    navigator.registerRoute(QStringLiteral("/original"), home);
    navigator.registerRoute(QStringLiteral("/enhanced"), home);
}

} // namespace quillora
