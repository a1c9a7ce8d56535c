/*
 * Turns application-state changes into one resumed signal, raised on becoming active after any
 * other state.
 */
#include "features/lock/AppLifecycle.h"

#include <QGuiApplication>

namespace quillora {

QtAppLifecycle::QtAppLifecycle(QObject* parent) : AppLifecycle(parent)
{
    // Without a GUI application, resumed never fires.
    if (!qGuiApp)
        return;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            if (_wasAway)
                emit resumed();
            _wasAway = false;
        } else {
            _wasAway = true;
        }
    });
}

} // namespace quillora
