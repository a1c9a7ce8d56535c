/*
 * Reads the system wall clock as microseconds since the Unix epoch; it jumps if the system time is
 * changed.
 */
#include "core/platform/Clock.h"

#include <chrono>

namespace quillora {

qint64 SystemClock::nowMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace quillora
