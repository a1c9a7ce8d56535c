#pragma once

#include <QtGlobal>

namespace quillora::codec {

// Years 1 to 9999 in UTC: the span an ISO text holds with four year digits,
// and far inside what qint64 microseconds can count. Times read from files
// are checked against it before any arithmetic; IsoTime::parse reads no
// other years.
inline constexpr qint64 kFirstMillis = -62135596800000LL; // 0001-01-01T00:00:00Z
inline constexpr qint64 kLastMillis = 253402300799999LL;  // 9999-12-31T23:59:59.999Z

constexpr bool millisInRange(qint64 millisSinceEpoch)
{
    return millisSinceEpoch >= kFirstMillis && millisSinceEpoch <= kLastMillis;
}

} // namespace quillora::codec
