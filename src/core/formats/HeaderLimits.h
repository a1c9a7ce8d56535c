#pragma once

#include <QtGlobal>

namespace quillora::formats {

// The most a container's header may take before its body starts: the
// simple container's three lines, the combined and capsule header lines.
// The largest our writers produce stays below 200 KB (every envelope, five
// images, a signature and the longest instruction a command line can pass),
// so a larger one is a hostile file: refused before it is read whole or
// parsed, with "svc_header_too_large" {limit} (in KB).
inline constexpr qsizetype kMaxHeaderBytes = 4 * 1024 * 1024;
// The header lines of the older formats (.enc, .timeenc, .geo_encrypted):
// an extension, a time and a salt.
inline constexpr qsizetype kMaxLineHeaderBytes = 64 * 1024;

[[noreturn]] void refuseOversizedHeader(qsizetype limit);
// For writers: a header the readers would refuse is never written
// ("svc_header_would_be_too_large" {limit}, in KB).
void checkHeaderToWrite(qsizetype size, qsizetype limit = kMaxHeaderBytes);

} // namespace quillora::formats
