#pragma once

#include <QString>

namespace quillora {

// Undoes UTF-8 text that was read as Windows-1251 (once, twice or three
// times). Strict: a text changes only when all of it re-encodes and decodes
// cleanly, so ordinary text in any language comes out as it went in.
class MojibakeRepair {
public:
    static QString repairIfNeeded(const QString& text);
    static bool looksLikeMojibake(const QString& text);
    static QString repair(const QString& text, bool force = false, int maxPasses = 3);
    static int artifactScore(const QString& text);

    // The byte Windows-1251 uses for a code point above U+00FF, or -1.
    static int windows1251Byte(char32_t codePoint);
    // The character a Windows-1251 byte stands for; the undefined 0x98 is
    // kept as the C1 control of the same number.
    static QChar windows1251Char(unsigned char byte);
    // Strict UTF-8 (no overlongs, surrogates or values above U+10FFFF).
    static bool decodeUtf8Strict(const QByteArray& bytes, QString& out);
};

} // namespace quillora
