#pragma once

#include "core/platform/NetworkTime.h"
#include "core/trust/TimeTrust.h"

#include <QHash>
#include <QList>
#include <QMutex>

#include <utility>

namespace quillora {
class Clock;
}

namespace quillora::test {

// Hands out the result the test set and records every call.
class FakeTrustedTime final : public TrustedTimeSource {
public:
    FakeTrustedTime() = default;
    explicit FakeTrustedTime(TrustedTimeResult result) : _result(std::move(result)) {}

    TrustedTimeResult getTrustedNow(TimeTrustProfile profile, bool forceSync) override;
    void setResult(TrustedTimeResult result);
    QList<std::pair<TimeTrustProfile, bool>> calls() const;

    static TrustedTimeResult trusted(const QDateTime& time, int score = 100, bool syncPerformed = true);
    static TrustedTimeResult refused(const QString& key, int score = 0, L10nParams params = {});

private:
    mutable QMutex _mutex;
    TrustedTimeResult _result;
    QList<std::pair<TimeTrustProfile, bool>> _calls;
};

// Network time without a network: each server answers with the shared clock
// plus its offset, or fails; every query is recorded.
class FakeNetworkTime final : public NetworkTime {
public:
    explicit FakeNetworkTime(const Clock& clock) : _clock(clock) {}
    qint64 queryTimeMs(const NetworkEndpoint& server, int timeLimitMs, std::stop_token stop = {}) override;

    void setOffset(const QString& host, qint64 offsetMs);
    void setFailing(const QString& host);
    // For hosts without an entry.
    void setDefaultOffset(std::optional<qint64> offsetMs);
    QList<NetworkEndpoint> queried() const;

private:
    const Clock& _clock;
    mutable QMutex _mutex;
    QHash<QString, std::optional<qint64>> _offsets;
    std::optional<qint64> _default = 0;
    QList<NetworkEndpoint> _queried;
};

} // namespace quillora::test
