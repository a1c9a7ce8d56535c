/*
 * Turns arbitrary names into a single path component and extracts short lower-case extensions.
 * safeFileName replaces forbidden characters, trims, and falls back on empty or dot-only names.
 * When the UTF-8 form passes 255 bytes, it cuts the body with cutAtCharacters while keeping the
 * extension found by safeExtensionOf.
 */
#include "core/codec/SafeFileName.h"

namespace quillora::codec {
namespace {

constexpr qsizetype kMaxExtensionChars = 12;
constexpr qsizetype kMaxNameBytes = 255;

bool isSafeExtensionChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

bool isForbidden(QChar c)
{
    const char16_t u = c.unicode();
    // Control characters below 0x20 and DEL are forbidden along with the listed punctuation.
    if (u < 0x20 || u == 0x7F)
        return true;
    switch (u) {
    case u'/': case u'\\': case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*':
        return true;
    default:
        return false;
    }
}

} // namespace

QString cutAtCharacters(const QString& text, qsizetype maxChars, qsizetype maxUtf8Bytes)
{
    qsizetype bytes = 0;
    qsizetype chars = 0;
    qsizetype i = 0;
    while (i < text.size() && chars < maxChars) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        // A valid surrogate pair is four bytes of UTF-8; any other single unit is measured by
        // encoding it.
        const qsizetype size = pair ? 4 : QStringView(text).mid(i, 1).toUtf8().size();
        if (bytes + size > maxUtf8Bytes)
            break;
        bytes += size;
        ++chars;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

QString safeExtension(const QString& extension)
{
    const QString lower = extension.toLower();
    // The size bound counts the dot: ".pdf" has 4 units, and at most 13 are allowed.
    if (lower.size() < 2 || lower.size() > kMaxExtensionChars + 1 || lower.at(0) != u'.')
        return {};
    for (qsizetype i = 1; i < lower.size(); ++i)
        if (!isSafeExtensionChar(lower.at(i)))
            return {};
    return lower;
}

QString safeExtensionOf(const QString& fileName)
{
    const qsizetype slash = std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\'));
    const QString base = fileName.mid(slash + 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    // A dot at index 0 is a leading-dot name such as ".bashrc", which has no extension; -1 means
    // there is no dot at all.
    if (dot <= 0)
        return {};
    return safeExtension(base.mid(dot));
}

QString safeFileName(const QString& name, const QString& fallback)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        out.append(isForbidden(c) ? QChar(u'_') : c);
    out = out.trimmed();
    while (out.endsWith(u'.') || out.endsWith(u' '))
        out.chop(1);
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return fallback;
    if (out.toUtf8().size() > kMaxNameBytes) {
        const QString ext = safeExtensionOf(out);
        // With ext ".pdf" (4 ASCII bytes), the body is cut to at most 251 bytes and the extension
        // comes back in lower case.
        out = cutAtCharacters(out.left(out.size() - ext.size()), kMaxNameBytes, kMaxNameBytes - ext.size()) + ext;
    }
    return out;
}

} // namespace quillora::codec
