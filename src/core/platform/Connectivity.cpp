/*
 * Resolves a host name through QHostInfo by running a local event loop until the answer arrives,
 * the time limit passes or a stop is requested.
 */
#include "core/platform/Connectivity.h"

#include "core/platform/HttpClient.h"

#include <QEventLoop>
#include <QHostInfo>

namespace quillora {

QList<QHostAddress> QtHostLookup::lookup(const QString& host, int timeLimitMs, std::stop_token stop)
{
    // A host that already parses as an IP address is returned as is, with no lookup; only after
    // that is an empty name rejected.
    QHostAddress literal;
    if (literal.setAddress(host))
        return {literal};
    if (host.isEmpty())
        return {};

    QEventLoop loop;
    QList<QHostAddress> found;
    // The stack receiver scopes the callback: once it is destroyed Qt no longer calls the
    // callback, so a late answer never touches the loop or the list.
    QObject receiver;
    const int id = QHostInfo::lookupHost(host, &receiver, [&](const QHostInfo& info) {
        if (info.error() == QHostInfo::NoError)
            found = info.addresses();
        loop.quit();
    });
    // On timeout or stop the lookup is aborted and the list as it stands, normally empty, is
    // returned.
    if (!runLocalLoop(loop, timeLimitMs, stop))
        QHostInfo::abortHostLookup(id);
    return found;
}

} // namespace quillora
