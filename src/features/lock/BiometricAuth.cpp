/*
 * Talks to the fingerprint daemon over D-Bus with blocking calls, each bounded by a time limit.
 * isAvailable needs a default reader with at least one enrolled finger. authenticate checks the
 * same, claims the device, listens for its VerifyStatus signal, starts verification and runs a
 * local event loop until a final status or the verify limit. It then stops verification, drops the
 * listener and releases the device, whatever the result.
 */
#include "features/lock/BiometricAuth.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QEventLoop>
#include <QTimer>

namespace quillora {
namespace {

// The user is the caller: the daemon resolves an empty name to it.
const QString kCurrentUser;

QDBusMessage call(QDBusConnection& bus, const QString& path, const char* interface, const char* method,
                  const QVariantList& arguments, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(FprintdBiometricAuth::kService), path,
                                                          QString::fromLatin1(interface), QString::fromLatin1(method));
    message.setArguments(arguments);
    // Blocks the calling thread for up to timeoutMs; a timeout or daemon error comes back as an
    // error message, not a reply.
    return bus.call(message, QDBus::Block, timeoutMs);
}

bool succeeded(const QDBusMessage& reply)
{
    // Only a normal reply counts; errors and timeouts do not.
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Waits for the reader's final answer to one verification.
class VerifyWaiter : public QObject {
    Q_OBJECT
public:
    QString result;
    bool done = false;
    QEventLoop loop;

public slots:
    void onStatus(const QString& status, bool finished)
    {
        // Every status is kept, but only one marked finished ends the wait, so the last final
        // status decides.
        result = status;
        if (finished) {
            done = true;
            loop.quit();
        }
    }
};

} // namespace

FprintdBiometricAuth::FprintdBiometricAuth(QDBusConnection bus, Limits limits) : _bus(std::move(bus)), _limits(limits) {}

QString FprintdBiometricAuth::_defaultDevice()
{
    if (!_bus.isConnected())
        return {};
    const QDBusMessage reply = call(_bus, QString::fromLatin1(kManagerPath), kManagerInterface, "GetDefaultDevice", {},
                                    _limits.callMs);
    if (!succeeded(reply) || reply.arguments().isEmpty())
        return {};
    // The reply's first argument is the device's object path.
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

bool FprintdBiometricAuth::_hasEnrolledFinger(const QString& device)
{
    const QDBusMessage reply = call(_bus, device, kDeviceInterface, "ListEnrolledFingers", {kCurrentUser}, _limits.callMs);
    // Needs a reply whose first argument is a non-empty list of finger names.
    return succeeded(reply) && !reply.arguments().isEmpty() && !reply.arguments().constFirst().toStringList().isEmpty();
}

bool FprintdBiometricAuth::isAvailable()
{
    const QString device = _defaultDevice();
    return !device.isEmpty() && _hasEnrolledFinger(device);
}

bool FprintdBiometricAuth::authenticate(const QString&)
{
    const QString device = _defaultDevice();
    if (device.isEmpty() || !_hasEnrolledFinger(device))
        return false;
    // Without a claim nothing started, so nothing needs releasing.
    if (!succeeded(call(_bus, device, kDeviceInterface, "Claim", {kCurrentUser}, _limits.callMs)))
        return false;
    VerifyWaiter waiter;
    // The listener is attached before VerifyStart, so a status sent right after the start is not
    // missed.
    const bool listening = _bus.connect(QString::fromLatin1(kService), device, QString::fromLatin1(kDeviceInterface),
                                        QStringLiteral("VerifyStatus"), &waiter, SLOT(onStatus(QString, bool)));
    bool matched = false;
    if (listening
        && succeeded(call(_bus, device, kDeviceInterface, "VerifyStart", {QStringLiteral("any")}, _limits.callMs))) {
        QTimer limit;
        limit.setSingleShot(true);
        // The timer quits the same loop a final status does, so the wait ends on whichever comes
        // first; on timeout done stays false.
        QObject::connect(&limit, &QTimer::timeout, &waiter.loop, &QEventLoop::quit);
        limit.start(_limits.verifyMs);
        if (!waiter.done)
            waiter.loop.exec();
        // Only the daemon's "verify-match" counts; any other final status, or none, is a failure.
        matched = waiter.done && waiter.result == QLatin1String("verify-match");
        // Stop and Release are sent whatever the outcome, so the reader is not left claimed; their
        // replies are ignored.
        call(_bus, device, kDeviceInterface, "VerifyStop", {}, _limits.callMs);
    }
    if (listening)
        _bus.disconnect(QString::fromLatin1(kService), device, QString::fromLatin1(kDeviceInterface),
                        QStringLiteral("VerifyStatus"), &waiter, SLOT(onStatus(QString, bool)));
    call(_bus, device, kDeviceInterface, "Release", {}, _limits.callMs);
    return matched;
}

} // namespace quillora

#include "BiometricAuth.moc"
