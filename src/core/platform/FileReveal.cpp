/*
 * Opens the file manager at a file: first by a blocking ShowItems call over the session bus,
 * waiting at most the configured timeout, then, if the bus is absent or the call gets no proper
 * reply, by opening the containing folder through the UrlLauncher. An empty or missing path
 * returns false at once.
 */
#include "core/platform/FileReveal.h"

#include "core/platform/UrlLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

namespace quillora {

SystemFileReveal::SystemFileReveal(UrlLauncher& launcher, int busTimeoutMs)
    : _launcher(launcher), _busTimeoutMs(busTimeoutMs)
{
}

bool SystemFileReveal::reveal(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of file URIs and a startup id; the id is left empty.
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)}
             << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, _busTimeoutMs);
        // An error reply or a timeout falls through to the launcher.
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    // absolutePath is the folder holding the file, so here the folder opens without the file
    // selected.
    return _launcher.openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

} // namespace quillora
