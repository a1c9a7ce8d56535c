#pragma once

#include <QtGlobal>

namespace quillora {

// Time that only moves forward, for intervals: changing the wall clock does
// not move it. Its zero is arbitrary; only differences mean something.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual qint64 elapsedMillis() const = 0;
};

class SystemMonotonicClock final : public MonotonicClock {
public:
    qint64 elapsedMillis() const override;
};

} // namespace quillora
