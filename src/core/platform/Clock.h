#pragma once

#include "core/codec/IsoTime.h"

#include <QDateTime>
#include <QtGlobal>

namespace quillora {

// Wall-clock time, injectable so tests never depend on the real clock.
class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since 1970-01-01T00:00:00Z.
    virtual qint64 nowMicros() const = 0;

    qint64 nowMillis() const { return nowMicros() / 1000; }
    QDateTime nowUtc() const { return QDateTime::fromMSecsSinceEpoch(nowMillis(), Qt::UTC); }
    QDateTime nowLocal() const { return QDateTime::fromMSecsSinceEpoch(nowMillis()); }
    // With microseconds, for the ISO texts of the formats.
    codec::IsoTime isoNowLocal() const { return codec::IsoTime::fromMicros(nowMicros(), false); }
    codec::IsoTime isoNowUtc() const { return codec::IsoTime::fromMicros(nowMicros(), true); }
};

class SystemClock final : public Clock {
public:
    qint64 nowMicros() const override;
};

} // namespace quillora
