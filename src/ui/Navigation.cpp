/*
 * Finds the nearest Navigation among a widget and its ancestors, or returns nullptr when there is
 * none.
 */
#include "ui/Navigation.h"

#include <QWidget>

namespace quillora {

Navigation* Navigation::of(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* navigation = dynamic_cast<Navigation*>(w))
            return navigation;
    return nullptr;
}

} // namespace quillora
