/*
 * Detects and undoes text whose UTF-8 bytes were decoded as Windows-1251. looksLikeMojibake
 * applies character, pair and ratio tests. repair maps each code point back to its Windows-1251
 * byte and decodes those bytes as strict UTF-8, pass after pass. repairIfNeeded runs an ordinary
 * repair when the tests fire; otherwise it runs a forced repair and keeps it only if artifactScore
 * drops. The reverse byte map is built once and shared by every call.
 */
#include "core/text/MojibakeRepair.h"

#include <QHash>

#include <array>

namespace quillora {
namespace {

// Windows-1251, bytes 0x80-0xBF (0xC0-0xFF are U+0410-U+044F); 0 marks 0x98,
// which the code page leaves undefined.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Built lazily on first use. Zero entries in the table are skipped, so 0x98 has no reverse entry
// here. windows1251Byte still returns it, because every code point up to 0xFF maps to itself.
const QHash<char32_t, int>& reverseMap()
{
    static const QHash<char32_t, int> map = [] {
        QHash<char32_t, int> m;
        for (int i = 0; i < 64; ++i)
            if (kCp1251High[i] != 0)
                m.insert(kCp1251High[i], 0x80 + i);
        for (int i = 0; i < 64; ++i)
            m.insert(char32_t(0x0410 + i), 0xC0 + i);
        return m;
    }();
    return map;
}

bool inPatternA(char16_t c)
{
    switch (c) {
    case 0x0420: case 0x0421: case 0x0422: case 0x0432: case 0x0402: case 0x0409:
    case 0x040B: case 0x040E: case 0x040F: case 0x0453: case 0x0454: case 0x0459:
    case 0x045A: case 0x045B: case 0x045C: case 0x045E: case 0x045F: case 0x0098:
    case 0x00A0: case 0x00A6: case 0x00AC: case 0x00B0: case 0x2013: case 0x2014:
    case 0x2018: case 0x2019: case 0x201A: case 0x201C: case 0x201D: case 0x201E:
    case 0x2020: case 0x2022: case 0x2026: case 0x2030: case 0x2039: case 0x203A:
    case 0x2116: case 0x2122:
        return true;
    default:
        return false;
    }
}

bool inPatternB(char16_t c) { return (c >= 0x00C2 && c <= 0x00C5) || (c >= 0x00D0 && c <= 0x00DF); }
bool isLatin1High(char16_t c) { return c >= 0x0080 && c <= 0x00FF; }
bool isErEs(char16_t c) { return c == 0x0420 || c == 0x0421; }
bool isCyrillicBlock(char16_t c) { return c >= 0x0400 && c <= 0x04FF; }
bool isRussianLetter(char16_t c) { return (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451; }
// What a regular expression's "." refuses.
bool isLineTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

const std::array<std::u16string_view, 4> kSubstringsD = {
    u"\u0420\u0406\u0420\u201A",
    u"\u0420\u00A0\u0420\u2020\u0420\u00A0\u0432\u0402\u0459",
    u"\u0420\u00A0\u0412\u00A0",
    u"\u0420\u040E\u0412\u00A0",
};

const std::array<std::u16string_view, 15> kSubstringsH = {
    u"\u0420\u045F", u"\u0420\u040E", u"\u0420\u00A0", u"\u0432\u0402", u"\u0421\u040F",
    u"\u0421\u2039", u"\u0422\u2018", u"\u0413\u00A7", u"\u0413\u0458", u"\u0413\u00B6",
    u"\u0413\u00A4", u"\u0414\u00B1", u"\u0415\u045F", u"\u0415\u0178", u"\u0415\u045B",
};

// A UTF-16 view over the string's own storage; it is valid only while text is alive and
// unmodified.
std::u16string_view view(const QString& s)
{
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

} // namespace

QChar MojibakeRepair::windows1251Char(unsigned char byte)
{
    // Bytes below 0x80 are ASCII. 0xC0 to 0xFF follow by arithmetic: 0xC1 gives U+0411.
    if (byte < 0x80)
        return QChar(byte);
    if (byte >= 0xC0)
        return QChar(char16_t(0x0410 + (byte - 0xC0)));
    const char16_t c = kCp1251High[byte - 0x80];
    // 0x98 hits the zero entry and comes back as U+0098.
    return QChar(c != 0 ? c : char16_t(byte));
}

int MojibakeRepair::windows1251Byte(char32_t cp)
{
    // Everything up to U+00FF becomes the byte of the same value. Above that, U+0410 gives 0xC0,
    // and anything unmapped gives -1.
    if (cp <= 0xFF)
        return static_cast<int>(cp);
    return reverseMap().value(cp, -1);
}

bool MojibakeRepair::decodeUtf8Strict(const QByteArray& bytes, QString& out)
{
    QString result;
    result.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        char32_t cp;
        int extra;
        char32_t min;
        // Each lead byte sets the payload bits, the number of continuation bytes and the smallest
        // code point that length may encode. A byte matching none of the masks ends the decode.
        if (b < 0x80) {
            cp = b; extra = 0; min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F; extra = 1; min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F; extra = 2; min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07; extra = 3; min = 0x10000;
        } else {
            return false;
        }
        // Rejects a sequence whose continuation bytes would run past the end of the input.
        if (extra > 0 && i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80. A lead byte
        // of F5 or higher yields a value above 0x10FFFF and is rejected too.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            result.append(QChar::highSurrogate(cp));
            result.append(QChar::lowSurrogate(cp));
        } else {
            result.append(QChar(static_cast<char16_t>(cp)));
        }
        i += extra + 1;
    }
    // out is written only on success; empty input gives an empty string and true. Example: D0 90
    // gives (0x10 << 6) | 0x10 = U+0410.
    out = result;
    return true;
}

bool MojibakeRepair::looksLikeMojibake(const QString& text)
{
    const std::u16string_view s = view(text);
    if (s.empty())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (inPatternA(c) || inPatternB(c))
            return true;
        if ((c == 0x0413 || c == 0x0414) && i + 1 < s.size() && isLatin1High(s[i + 1]))
            return true;
    }
    for (const auto d : kSubstringsD)
        if (s.find(d) != std::u16string_view::npos)
            return true;
    // Looks for four characters alternating between isErEs and the Cyrillic block.
    for (std::size_t i = 0; i + 3 < s.size(); ++i)
        if (isErEs(s[i]) && isCyrillicBlock(s[i + 1]) && isErEs(s[i + 2]) && isCyrillicBlock(s[i + 3]))
            return true;

    int cyrillic = 0;
    int erEs = 0;
    for (const char16_t c : s) {
        if (isCyrillicBlock(c)) {
            ++cyrillic;
            if (isErEs(c))
                ++erEs;
        }
    }
    // Needs at least 10 Cyrillic characters. With 12 of them, 5 from isErEs gives 0.42 and passes;
    // 4 gives 0.33 and does not.
    if (cyrillic >= 10 && static_cast<double>(erEs) / cyrillic > 0.34)
        return true;
    int erEsAnywhere = 0;
    for (const char16_t c : s)
        erEsAnywhere += isErEs(c) ? 1 : 0;
    if (erEsAnywhere < 2)
        return false;
    // After at least two isErEs characters anywhere, a match is an isErEs character followed by a
    // Russian letter, either directly or after one character that is not a line terminator.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (!isErEs(s[i]))
            continue;
        if (isRussianLetter(s[i + 1]))
            return true;
        if (i + 2 < s.size() && !isLineTerminator(s[i + 1]) && isRussianLetter(s[i + 2]))
            return true;
    }
    return false;
}

QString MojibakeRepair::repair(const QString& text, bool force, int maxPasses)
{
    QString current = text;
    // Only the first pass may skip the detection test when force is set. Every later pass stops
    // once the text no longer looks broken.
    for (int pass = 0; pass < maxPasses; ++pass) {
        const bool forced = force && pass == 0;
        if (!forced && !looksLikeMojibake(current))
            break;
        QByteArray bytes;
        bytes.reserve(current.size());
        for (const char32_t cp : current.toUcs4()) {
            const int b = windows1251Byte(cp);
            // One code point with no Windows-1251 byte stops the whole repair and returns the text
            // from the previous pass.
            if (b < 0)
                return current;
            bytes.append(static_cast<char>(b));
        }
        QString decoded;
        // Stops when the bytes are not strict UTF-8, when they decode to nothing, or when they
        // decode to the same text, since another pass could not change it.
        if (!decodeUtf8Strict(bytes, decoded) || decoded.isEmpty() || decoded == current)
            break;
        current = decoded;
    }
    return current;
}

int MojibakeRepair::artifactScore(const QString& text)
{
    const std::u16string_view s = view(text);
    int score = 0;
    // Each pattern-B character or U+FFFD adds 1. A character from the four listed that is followed
    // by a U+0080 to U+00FF character adds 2.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (inPatternB(c) || c == 0xFFFD)
            ++score;
        if ((c == 0x0413 || c == 0x0414 || c == 0x0415 || c == 0x0401) && i + 1 < s.size()
            && isLatin1High(s[i + 1]))
            score += 2;
    }
    for (const auto h : kSubstringsH) {
        // Counts non-overlapping occurrences of each listed substring, 1 point each.
        for (std::size_t pos = s.find(h); pos != std::u16string_view::npos; pos = s.find(h, pos + h.size()))
            ++score;
    }
    return score;
}

QString MojibakeRepair::repairIfNeeded(const QString& text)
{
    if (looksLikeMojibake(text))
        return repair(text, false, 3);
    // The forced result is kept only when its score is strictly lower; on a tie the input comes
    // back as it was.
    const QString forced = repair(text, true, 2);
    if (forced != text && artifactScore(forced) < artifactScore(text))
        return forced;
    return text;
}

} // namespace quillora
