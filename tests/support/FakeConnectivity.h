#pragma once

#include "FakeSntpServer.h"

#include "core/platform/Connectivity.h"

#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QUrl>

#include <atomic>

class QTcpServer;

namespace quillora::test {

// Online or offline as the test says.
class FakeConnectivity final : public Connectivity {
public:
    explicit FakeConnectivity(bool online = false) : _online(online) {}
    bool isInternetAvailable(std::stop_token = {}) override
    {
        ++_checks;
        return _online.load();
    }
    void setOnline(bool online) { _online = online; }
    int checks() const { return _checks.load(); }

private:
    std::atomic<bool> _online;
    std::atomic<int> _checks{0};
};

// Answers from a table; records every name it was asked for.
class FakeHostLookup final : public HostLookup {
public:
    QList<QHostAddress> lookup(const QString& host, int timeLimitMs, std::stop_token = {}) override;
    void add(const QString& host, const QHostAddress& address);
    QStringList asked() const;
    QList<int> limits() const;

private:
    mutable QMutex _mutex;
    QHash<QString, QList<QHostAddress>> _table;
    QStringList _asked;
    QList<int> _limits;
};

// A minimal HTTP server on 127.0.0.1 that answers every request with one
// status (a 3xx with a Location on itself), or accepts and never answers.
class FakeHttpProbeServer final : public LoopbackServerThread {
public:
    explicit FakeHttpProbeServer(int status = 204, bool silent = false);
    ~FakeHttpProbeServer() override;

    QString url(const QString& path = QStringLiteral("/")) const;
    int requests() const { return _requests.load(); }
    // The raw request heads received so far.
    QList<QByteArray> heads() const;

protected:
    void setUp() override;
    void tearDown() override;

private:
    const int _status;
    const bool _silent;
    std::atomic<quint16> _port{0};
    std::atomic<int> _requests{0};
    mutable QMutex _mutex;
    QList<QByteArray> _heads;
    QTcpServer* _server = nullptr;
};

} // namespace quillora::test
