#pragma once

#include "core/platform/PositionSource.h"

#include <QList>
#include <QMutex>

#include <variant>

namespace quillora::test {

// Plays back a queue of fixes and failures; records every request.
class FakePositionSource final : public PositionSource {
public:
    struct Request {
        PositionAccuracy accuracy;
        std::optional<int> timeLimitMs;
    };

    bool isLocationServiceEnabled() override { return serviceEnabled; }
    LocationPermission checkPermission() override { return permission; }
    LocationPermission requestPermission() override;
    // Takes the next queued entry; an empty queue times out.
    PositionFix getCurrentPosition(PositionAccuracy accuracy, std::optional<int> timeLimitMs) override;

    void enqueue(const PositionFix& fix);
    // A failure with this LocalizedError key.
    void enqueueFailure(const QString& key = QStringLiteral("svc_location_timeout"));
    QList<Request> requests() const;
    int permissionRequests() const;

    bool serviceEnabled = true;
    LocationPermission permission = LocationPermission::whileInUse;
    LocationPermission permissionAfterRequest = LocationPermission::whileInUse;

private:
    mutable QMutex _mutex;
    QList<std::variant<PositionFix, QString>> _queue;
    QList<Request> _requests;
    int _permissionRequests = 0;
};

// A fix with sensible defaults: accurate, fresh at `time`, real, with altitude.
PositionFix makeFix(double latitude, double longitude, const QDateTime& time, double accuracy = 5.0);

} // namespace quillora::test
