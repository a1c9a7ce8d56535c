#pragma once

#include "core/platform/MonotonicClock.h"

#include <atomic>

namespace quillora::test {

// A monotonic clock that moves only when the test moves it.
class FakeMonotonicClock final : public MonotonicClock {
public:
    qint64 elapsedMillis() const override { return _millis.load(); }
    void advanceMillis(qint64 ms) { _millis.fetch_add(ms); }

private:
    std::atomic<qint64> _millis{1'000'000};
};

} // namespace quillora::test
