#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <stop_token>

namespace quillora {

// Whether the computer reaches the internet right now.
class Connectivity {
public:
    virtual ~Connectivity() = default;
    virtual bool isInternetAvailable(std::stop_token stop = {}) = 0;
};

// DNS look-up with a time limit. Never throws: a failure is an empty list.
class HostLookup {
public:
    virtual ~HostLookup() = default;
    virtual QList<QHostAddress> lookup(const QString& host, int timeLimitMs, std::stop_token stop = {}) = 0;
};

// The system resolver through QHostInfo, on the calling thread.
class QtHostLookup final : public HostLookup {
public:
    QList<QHostAddress> lookup(const QString& host, int timeLimitMs, std::stop_token stop = {}) override;
};

} // namespace quillora
