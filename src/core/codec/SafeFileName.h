#pragma once

#include <QString>

namespace quillora::codec {

// An extension that came from inside a file, made safe for a path: a dot and
// 1 to 12 of [a-z0-9] after lower-casing (".PDF" -> ".pdf"); anything else
// (no dot, separators, "..", too long, other letters) gives "".
QString safeExtension(const QString& extension);

// The extension of a file name as safeExtension accepts it ("report.PDF" ->
// ".pdf", "archive.tar.gz" -> ".gz", ".bashrc" -> "", "name." -> "").
QString safeExtensionOf(const QString& fileName);

// One path component that stays inside its folder: separators, control
// characters and <>:"|?* become "_", surrounding blanks and trailing dots are
// cut, "." / ".." / "" give `fallback`, and the result is at most 255 bytes
// of UTF-8 (cut on a character boundary, keeping a safe extension).
QString safeFileName(const QString& name, const QString& fallback = QStringLiteral("file"));

// At most `maxChars` characters (a surrogate pair counts once and is never
// split) and `maxUtf8Bytes` bytes of UTF-8.
QString cutAtCharacters(const QString& text, qsizetype maxChars, qsizetype maxUtf8Bytes);

} // namespace quillora::codec
