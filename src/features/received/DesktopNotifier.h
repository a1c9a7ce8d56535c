#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

namespace quillora {

// Desktop notifications over org.freedesktop.Notifications with the actions
// "details" and "decrypt". Calls are asynchronous, so a missing or slow
// server never blocks the window; signals are taken only from the name's
// owner and only for notifications we sent.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr char kService[] = "org.freedesktop.Notifications";
    static constexpr char kPath[] = "/org/freedesktop/Notifications";
    static constexpr char kInterface[] = "org.freedesktop.Notifications";

    explicit DesktopNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Shows a notification about `path`; `failed` runs on this thread when no
    // server takes it. Texts are shown as plain text.
    void notify(const QString& path, const QString& title, const QString& body, const QString& detailsLabel,
                const QString& decryptLabel, std::function<void()> failed);

    // "<" ">" "&" as entities: servers that understand markup show them as
    // written, the others never see markup.
    static QString plainBody(const QString& text);

signals:
    // "view_info" (details), "decrypt_action" (decrypt) or "default" (the
    // notification itself).
    void actionInvoked(const QString& path, const QString& action);

private slots:
    void _onActionInvoked(uint id, const QString& actionKey);
    void _onClosed(uint id, uint reason);

private:
    QDBusConnection _bus;
    bool _subscribed = false;
    QHash<uint, QString> _paths;
};

} // namespace quillora
