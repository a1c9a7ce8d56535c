/*
 * Reads std::chrono::steady_clock, which never runs backward, truncated to whole milliseconds.
 */
#include "core/platform/MonotonicClock.h"

#include <chrono>

namespace quillora {

qint64 SystemMonotonicClock::elapsedMillis() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace quillora
