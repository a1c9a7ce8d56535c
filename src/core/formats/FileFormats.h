#pragma once

// Which of our formats a file is, decided once for every caller (the
// command line's inspect, the home's incoming files): by the first bytes
// where a format has a magic, by the name where it has none.

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillora::formats {

enum class FileFormat { capsule, combined, simple, enc, timeenc, geoEncrypted };

// "capsule", "combined", "simple", "enc", "timeenc", "geo_encrypted".
QString formatName(FileFormat format);

// How many first bytes detection looks at.
inline constexpr qsizetype kHeadBytes = 64 * 1024;

inline constexpr char kCapsuleMagic[] = "QZCAPS1";
inline constexpr char kSimpleMagic[] = "SIMPLE";  // "SIMPLE_V2", "SIMPLE_V2_STREAMING" and the oldest form

// What the first bytes prove: "QZCAPS1" a capsule; "SIMPLE" a simple
// container; a beacon block at the start, or a first line that is a JSON
// object with "envelopes", a combined container. The header-line containers
// begin with text lines other files share, so they have no magic.
std::optional<FileFormat> detectByMagic(QByteArrayView head);

// By the end of the name, any case: ".qzcaps", ".combined", ".simple",
// ".timeenc", ".geo_encrypted", ".enc".
std::optional<FileFormat> detectByName(const QString& path);

// The magic first; the name only for the formats that have no magic, and
// only when the first bytes hold a line (their header is text lines).
std::optional<FileFormat> detect(QByteArrayView head, const QString& path);

// The first kHeadBytes of a file; empty when it cannot be read.
QByteArray readHead(const QString& path);

} // namespace quillora::formats
