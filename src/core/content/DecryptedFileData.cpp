/*
 * Turns whatever extension text a producer supplies into the record's extension. reduced() cleans
 * it, falls back to the file name and cuts a path or dotted name down to its last extension.
 * normalizeExtension then lower-cases that and accepts only a dot with 1-12 letters or digits,
 * while matchingExtension stops after the shared steps. make() stores the bytes, name, flags and
 * normalised extension.
 */
#include "core/content/DecryptedFileData.h"

#include "core/crypto/Primitives.h"

#include <QRegularExpression>

namespace quillora {
namespace {

// Drops every character below U+0020 and U+007F, then trims surrounding whitespace.
QString withoutControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            out.append(c);
    return out.trimmed();
}

// The part of the last path component from its last dot; "" without a dot.
QString ownExtension(const QString& path)
{
    // Either separator counts; with neither, -1 + 1 makes the whole text the base.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString base = path.mid(slash + 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    return dot < 0 ? QString() : base.mid(dot);
}

// Steps shared by the record and the viewer: clean, fall back to the name,
// reduce a path or a dotted name to its own extension.
QString reduced(const QString& rawExtension, const QString& fileName, bool lower)
{
    QString text = withoutControls(rawExtension);
    if (text.isEmpty())
        text = withoutControls(ownExtension(fileName));
    if (lower)
        text = text.toLower();
    if (text.isEmpty())
        return {};
    const bool pathLike = text.contains(u'/') || text.contains(u'\\');
    // A leading-dot text such as ".pdf" is kept whole, while "C:/docs/Report.PDF" or
    // "archive.tar.gz" shrinks to ".PDF" or ".gz".
    if (pathLike || (text.contains(u'.') && !text.startsWith(u'.'))) {
        const QString own = ownExtension(text).trimmed();
        if (!own.isEmpty())
            text = own;
    }
    if (!text.startsWith(u'.'))
        text.prepend(u'.');
    return text;
}

} // namespace

DecryptedFileData DecryptedFileData::make(QByteArray data, const QString& rawExtension, const QString& fileName,
                                          bool secureDecryption, bool allowExport)
{
    DecryptedFileData out;
    out.data = std::move(data);
    out.fileName = fileName;
    out.fileExtension = normalizeExtension(rawExtension, fileName);
    out.secureDecryption = secureDecryption;
    out.allowExport = allowExport;
    return out;
}

QString DecryptedFileData::normalizeExtension(const QString& rawExtension, const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.[a-z0-9]{1,12}$"));
    const QString text = withoutControls(reduced(rawExtension, fileName, false).toLower());
    // For example "PDF" becomes ".pdf", while ".jpeg 2" or an extension of 13 or more characters
    // yields an empty result.
    if (text == QLatin1String(".") || text.contains(u' ') || !pattern.match(text).hasMatch())
        return {};
    return text;
}

QString DecryptedFileData::matchingExtension(const QString& rawExtension, const QString& fileName)
{
    return reduced(rawExtension, fileName, true);
}

} // namespace quillora
