/*
 * Sends desktop notifications through the freedesktop notification service on a D-Bus connection
 * and turns clicks on their buttons into actionInvoked signals that carry a file path. The
 * constructor subscribes to the service's ActionInvoked and NotificationClosed signals. notify
 * refuses to send without the ActionInvoked subscription, because clicks could not be routed back.
 * Each Notify call is asynchronous. The notification id in its reply is mapped to the path in
 * _paths, which the action slot reads and the close slot clears. A failure, either up front or in
 * the reply, runs the caller's callback instead.
 */
#include "features/received/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace quillora {

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent) : QObject(parent), _bus(bus)
{
    // Without a connection nothing is subscribed, so _subscribed stays false and every later
    // notify call goes straight to its failure callback.
    if (!_bus.isConnected())
        return;
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    // Naming the service makes the bus deliver only its owner's signals.
    _subscribed = _bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                               SLOT(_onActionInvoked(uint, QString)));
    // Its result is not kept. notify depends only on the ActionInvoked subscription, and this one
    // only serves to drop ids from _paths.
    _bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(_onClosed(uint, uint)));
}

DesktopNotifier::~DesktopNotifier() = default;

QString DesktopNotifier::plainBody(const QString& text)
{
    // Example: "a & <b>" becomes "a &amp; &lt;b&gt;".
    return text.toHtmlEscaped();
}

void DesktopNotifier::notify(const QString& path, const QString& title, const QString& body,
                             const QString& detailsLabel, const QString& decryptLabel, std::function<void()> failed)
{
    // A missing subscription also counts as failure, so the caller can fall back to another way of
    // announcing the file.
    if (!_bus.isConnected() || !_subscribed) {
        if (failed)
            failed();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // Actions come as key/label pairs. "default" with an empty label is the click on the
    // notification itself, and these keys are the ones _onActionInvoked maps.
    const QStringList actions{QStringLiteral("default"), QString(),        QStringLiteral("details"),
                              detailsLabel,              QStringLiteral("decrypt"), decryptLabel};
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
                            {QStringLiteral("desktop-entry"), QStringLiteral("quillora")}};
    // Arguments follow the Notify order: app name, replaces id 0 (a new notification), icon,
    // summary, body, actions, hints, and expire timeout -1 (the server's default).
    call << QStringLiteral("Quillora") << uint(0) << QStringLiteral("quillora") << title << plainBody(body) << actions
         << hints << int(-1);
    // The watcher is parented to this notifier so it goes away with it; once finished, it deletes
    // itself through deleteLater.
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, path, failed = std::move(failed)](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    if (failed)
                        failed();
                    return;
                }
                // The server's id becomes the key that the action and close signals carry; a
                // reused id overwrites the older path.
                _paths.insert(reply.value(), path);
            });
}

void DesktopNotifier::_onActionInvoked(uint id, const QString& actionKey)
{
    // Ids missing from _paths belong to other programs' notifications or to ones already closed,
    // and are ignored.
    const auto it = _paths.constFind(id);
    if (it == _paths.cend())
        return;
    const QString path = *it;
    // Wire keys are mapped to the action names the handler understands; any other key emits
    // nothing.
    if (actionKey == QLatin1String("details"))
        emit actionInvoked(path, QStringLiteral("view_info"));
    else if (actionKey == QLatin1String("decrypt"))
        emit actionInvoked(path, QStringLiteral("decrypt_action"));
    else if (actionKey == QLatin1String("default"))
        emit actionInvoked(path, QStringLiteral("default"));
}

// Closing, for any reason, forgets the id, so later signals about it are ignored.
void DesktopNotifier::_onClosed(uint id, uint)
{
    _paths.remove(id);
}

} // namespace quillora
