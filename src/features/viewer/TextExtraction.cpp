/*
 * Recovers plain text for the viewer from office documents, RTF and legacy binary files held in
 * memory. wordProcessorText and presentationText choose a path by extension, and turn failures
 * into the translated "preview not available" message or an empty result. ZIP packages are read
 * through memory_archive, with a fresh default budget for each extraction. DOCX text comes from a
 * streaming XML walk, with a regex run matcher as the fallback; RTF is reduced by a fixed sequence
 * of regex passes. Binary files go through heuristics that keep runs of printable or Cyrillic
 * characters and give up below a minimum length.
 */
#include "features/viewer/TextExtraction.h"

#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "core/text/MojibakeRepair.h"
#include "features/viewer/MemoryArchive.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>

namespace quillora::text_extraction {
namespace {

// Heuristic results of 40 characters or fewer are dropped as noise.
constexpr int kMinHeuristicChars = 40;
// binaryPreview decodes at most this many leading bytes.
constexpr qsizetype kPreviewBytes = 300000;
// RTF text must be longer than this to be shown in place of the "no readable text" message.
constexpr qsizetype kMinRtfChars = 9;

const QString kWordNamespace = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");

QString previewNotAvailable()
{
    return L::get(QStringLiteral("viewer_preview_not_available"));
}

// Replaces every match of `re` by what `replacement` makes of it, in one pass.
QString replaceEach(const QString& text, const QRegularExpression& re,
                    const std::function<QString(const QRegularExpressionMatch&)>& replacement)
{
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    // Matches are found in the original text only, so replacement output is never scanned again:
    // decodeEntities turns "&amp;lt;" into "&lt;", not "<".
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).mid(last, m.capturedStart() - last));
        out.append(replacement(m));
        last = m.capturedEnd();
    }
    out.append(QStringView(text).mid(last));
    return out;
}

QString decodeEntities(const QString& text)
{
    static const QRegularExpression entity(QStringLiteral("&(amp|lt|gt|quot|apos);"));
    static const QHash<QString, QString> chars{{QStringLiteral("amp"), QStringLiteral("&")},
                                               {QStringLiteral("lt"), QStringLiteral("<")},
                                               {QStringLiteral("gt"), QStringLiteral(">")},
                                               {QStringLiteral("quot"), QStringLiteral("\"")},
                                               {QStringLiteral("apos"), QStringLiteral("'")}};
    return replaceEach(text, entity, [](const QRegularExpressionMatch& m) { return chars.value(m.captured(1)); });
}

// Strict UTF-8: a malformed part is a failure, not a replacement character.
QString strictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw LocalizedError::damaged(QStringLiteral("viewer_document_unreadable"));
    return text;
}

// Collects runs of characters that `extends` accepts; a run of at least
// `minRun` characters (after trimming when `trimRuns`) is kept.
template <typename Unit, typename Extends>
QString collectRuns(qsizetype count, Unit unitAt, Extends extends, qsizetype minRun, bool trimRuns)
{
    QStringList runs;
    QString current;
    // finish closes the current run at each rejected unit and once more after the loop, so a run
    // that reaches the end is kept too. With minRun 3, the units "ab", a control character, then
    // "cde" keep only "cde".
    const auto finish = [&] {
        const QString run = trimRuns ? current.trimmed() : current;
        if (run.size() >= minRun)
            runs.append(run);
        current.clear();
    };
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t unit = unitAt(i);
        if (extends(unit))
            current.append(QChar(unit));
        else
            finish();
    }
    finish();
    // Runs are joined by single spaces, and simplified() also collapses the tabs and line breaks
    // kept inside runs.
    return runs.join(u' ').simplified();
}

QString zipSlidesText(QByteArrayView bytes)
{
    ArchiveBudget budget;
    QList<std::pair<QString, QByteArray>> slides;
    memory_archive::read(
        bytes, ArchiveFormat::Zip,
        [&](const QString& name, int) {
            // Each accepted name adds an empty slot and the sink fills the last slot, which relies
            // on read() streaming an accepted entry's chunks before it asks about the next entry.
            const bool slide = name.startsWith(QLatin1String("ppt/slides/slide")) && name.endsWith(QLatin1String(".xml"));
            if (slide)
                slides.append({name, QByteArray()});
            return slide;
        },
        [&](const QString&, QByteArrayView chunk) {
            slides.last().second.append(chunk);
            return true;
        },
        budget);
    // Ordered by part name, compared as plain strings.
    std::sort(slides.begin(), slides.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QString out;
    for (const auto& [name, xml] : slides) {
        // A slide that is not valid UTF-8 throws out of the whole call, so presentationText then
        // returns no text.
        const QString text = xmlTextRuns(strictUtf8(xml), QStringLiteral("a:t"));
        if (text.isEmpty())
            continue;
        if (!out.isEmpty())
            out.append(u'\n');
        // Each slide text ends with a newline and every later one starts with another, so "A" and
        // "B" give "A\n\nB\n".
        out.append(text).append(u'\n');
    }
    return out;
}

QByteArray documentXml(QByteArrayView bytes)
{
    // A new default budget per call, so docxRunText after docxText extracts document.xml again
    // with its own allowance.
    ArchiveBudget budget;
    const auto xml = memory_archive::extractNamed(bytes, ArchiveFormat::Zip, QStringLiteral("word/document.xml"), budget);
    if (!xml)
        throw LocalizedError::damaged(QStringLiteral("viewer_document_unreadable"));
    return *xml;
}

// The DOCX package's text by the run pattern alone: the fallback when the
// converter gives nothing.
QString docxRunText(QByteArrayView bytes)
{
    return xmlTextRuns(strictUtf8(documentXml(bytes)), QStringLiteral("w:t"));
}

QString wordFromPackage(QByteArrayView bytes)
{
    // A LocalizedError or an all-whitespace result from the XML walk falls back to the regex
    // matcher; other exceptions reach the caller.
    try {
        const QString text = docxText(bytes);
        if (!text.trimmed().isEmpty())
            return text;
    } catch (const LocalizedError&) {
    }
    return docxRunText(bytes);
}

QString legacyDocText(QByteArrayView bytes)
{
    // Tried in order, and the first non-empty result wins: UTF-16LE runs, then single-byte
    // Windows-1251 runs, then a filtered preview.
    for (const auto& step : {utf16LeRuns, legacyBinaryText, binaryPreview}) {
        const QString text = step(bytes);
        if (!text.isEmpty())
            return text;
    }
    return previewNotAvailable();
}

} // namespace

QChar decodeWindows1251(unsigned char byte)
{
    return MojibakeRepair::windows1251Char(byte);
}

QString decodeWindows1251(QByteArrayView bytes)
{
    // One character per byte, so the result always has the input's length.
    QString out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = decodeWindows1251(static_cast<unsigned char>(bytes[i]));
    return out;
}

QString utf16LeRuns(QByteArrayView bytes)
{
    // Fewer than 4 bytes hold at most one code unit, too few for a kept run.
    if (bytes.size() < 4)
        return {};
    const auto unitAt = [&](qsizetype i) {
        // Low byte first; an odd trailing byte is never read, since the unit count is size / 2.
        return char16_t(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    const auto extends = [](char16_t u) {
        // Tab, LF, CR, printable ASCII and the Cyrillic block U+0400–U+04FF extend a run.
        return u == 9 || u == 10 || u == 13 || (u >= 32 && u <= 126) || (u >= 1024 && u <= 1279);
    };
    // Runs are trimmed and must keep at least 4 characters.
    const QString text = collectRuns(bytes.size() / 2, unitAt, extends, 4, true);
    return text.size() > kMinHeuristicChars ? text : QString();
}

QString legacyBinaryText(QByteArrayView bytes)
{
    const auto unitAt = [&](qsizetype i) { return decodeWindows1251(static_cast<unsigned char>(bytes[i])).unicode(); };
    // Printable ASCII and everything decoded at or above U+0400 extend a run; runs of 3 or more
    // are kept untrimmed.
    const auto extends = [](char16_t u) { return (u >= 32 && u <= 126) || u >= 1024; };
    return collectRuns(bytes.size(), unitAt, extends, 3, false);
}

QString binaryPreview(QByteArrayView bytes)
{
    const QString decoded = decodeWindows1251(bytes.first(std::min(bytes.size(), kPreviewBytes)));
    QString kept;
    kept.reserve(decoded.size());
    for (const QChar c : decoded) {
        const char16_t u = c.unicode();
        // Control characters are dropped except tab, LF and CR, which simplified() then collapses
        // into single spaces.
        if (u < 32 && u != 9 && u != 10 && u != 13)
            continue;
        kept.append(c);
    }
    const QString text = kept.simplified();
    return text.size() > kMinHeuristicChars ? text : QString();
}

QString xmlTextRuns(const QString& xml, const QString& element)
{
    // The element name must end where the tag name ends, and a
    // self-closing run holds no text.
    const QRegularExpression run(QStringLiteral("<%1(?:\\s[^>]*)?(?<!/)>(.*?)</%1>").arg(QRegularExpression::escape(element)),
                                 QRegularExpression::DotMatchesEverythingOption);
    QStringList pieces;
    // The lazy body may span lines and ends at the first closing tag of the element.
    auto it = run.globalMatch(xml);
    while (it.hasNext()) {
        // Entities are decoded before trimming, so a piece that is only blanks is dropped.
        const QString piece = decodeEntities(it.next().captured(1)).trimmed();
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    return pieces.join(u' ');
}

QString docxText(QByteArrayView bytes)
{
    QXmlStreamReader xml(documentXml(bytes));
    QString out;
    bool inText = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            // Elements count by their WordprocessingML namespace, whatever prefix the file binds
            // to it; other namespaces are passed over.
            if (xml.namespaceUri() != kWordNamespace)
                break;
            if (xml.name() == QLatin1String("t"))
                inText = true;
            else if (xml.name() == QLatin1String("tab"))
                out.append(u'\t');
            else if (xml.name() == QLatin1String("br") || xml.name() == QLatin1String("cr"))
                out.append(u'\n');
            break;
        case QXmlStreamReader::EndElement:
            if (xml.namespaceUri() != kWordNamespace)
                break;
            // Each paragraph end adds a line break, so paragraphs land on their own lines; the
            // final trim removes the last break.
            if (xml.name() == QLatin1String("t"))
                inText = false;
            else if (xml.name() == QLatin1String("p"))
                out.append(u'\n');
            break;
        case QXmlStreamReader::Characters:
            // Character data counts only between the start and end of a text element, so text in
            // any other element is ignored.
            if (inText)
                out.append(xml.text());
            break;
        default:
            break;
        }
    }
    // A parse error ends the loop through atEnd, so it is checked once afterwards and any partial
    // text is discarded.
    if (xml.hasError())
        throw LocalizedError::damaged(QStringLiteral("viewer_document_unreadable"));
    return out.trimmed();
}

QString rtfPlainText(QByteArrayView bytes)
{
    // Latin-1 maps each byte to one character, so escapes can be matched as text before they are
    // decoded.
    QString text = QString::fromLatin1(bytes);

    static const QRegularExpression codePageRe(QStringLiteral("\\\\ansicpg(\\d+)"));
    bool numeric = false;
    const int parsed = codePageRe.match(text).captured(1).toInt(&numeric);
    // Without a numeric \ansicpg, Windows-1251 is assumed.
    const int codePage = numeric ? parsed : 1251;

    // The optional delimiter after \uN never takes the backslash that opens
    // the next escape or control word.
    static const QRegularExpression unicodeRe(QStringLiteral("\\\\u(-?\\d+)(?:\\\\(?![a-zA-Z']))?"));
    text = replaceEach(text, unicodeRe, [](const QRegularExpressionMatch& m) {
        bool ok = false;
        qlonglong code = m.captured(1).toLongLong(&ok);
        if (!ok)
            return QString();
        if (code < 0)
            code += 65536;
        return code >= 1 && code <= 65535 ? QString(QChar(char16_t(code))) : QString();
    });

    static const QRegularExpression hexRe(QStringLiteral("\\\\'([0-9a-fA-F]{2})"));
    text = replaceEach(text, hexRe, [codePage](const QRegularExpressionMatch& m) {
        const auto byte = static_cast<unsigned char>(m.captured(1).toUInt(nullptr, 16));
        // Under code page 1251 the byte goes through the Windows-1251 table; under any other page
        // it is read as Latin-1.
        return QString(codePage == 1251 ? decodeWindows1251(byte) : QChar(byte));
    });

    // The lookahead keeps "\pard" or "\tabs" from counting as a break; breaks are replaced before
    // control words are stripped.
    static const QRegularExpression breakRe(QStringLiteral("\\\\(par|line|tab)(?![a-zA-Z])"));
    text = replaceEach(text, breakRe, [](const QRegularExpressionMatch& m) {
        return m.captured(1) == QLatin1String("tab") ? QStringLiteral("\t") : QStringLiteral("\n");
    });

    // Removes any remaining control word with its optional signed number and one space delimiter,
    // such as "\fs24 ". simplified() then also folds the inserted breaks and tabs into single
    // spaces.
    static const QRegularExpression controlRe(QStringLiteral("\\\\[a-zA-Z]+-?\\d* ?"));
    text.remove(controlRe);
    text.remove(u'{');
    text.remove(u'}');
    return text.simplified();
}

QString rtfViewerText(QByteArrayView bytes)
{
    try {
        const QString text = rtfPlainText(bytes);
        // Exactly 9 characters still give the message; 10 show the text.
        return text.size() > kMinRtfChars ? text : L::get(QStringLiteral("viewer_rtf_without_text"));
    } catch (const std::exception& e) {
        // The failure is reported inside the returned text rather than thrown.
        return L::fmt(QStringLiteral("viewer_rtf_read_error"), {{QStringLiteral("0"), ErrorHandler::getUserFriendlyError(e)}});
    }
}

QString wordProcessorText(QByteArrayView bytes, const QString& extension)
{
    try {
        if (extension == QLatin1String(".rtf"))
            return rtfViewerText(bytes);
        // ".dot" and ".odt" both go through the DOCX package reader; any extension not listed
        // gives empty text.
        if (extension == QLatin1String(".dot") || extension == QLatin1String(".odt"))
            return wordFromPackage(bytes);
        if (extension == QLatin1String(".doc"))
            return legacyDocText(bytes);
        return {};
    } catch (const std::exception&) {
        return previewNotAvailable();
    }
}

QString presentationText(QByteArrayView bytes, const QString& extension)
{
    static const QStringList packages{QStringLiteral(".pptx"), QStringLiteral(".ppsx"), QStringLiteral(".potx"),
                                      QStringLiteral(".odp")};
    static const QStringList legacy{QStringLiteral(".ppt"), QStringLiteral(".pps"), QStringLiteral(".pot")};
    try {
        if (packages.contains(extension))
            return zipSlidesText(bytes);
        if (legacy.contains(extension))
            return legacyBinaryText(bytes);
    } catch (const std::exception&) {
    }
    // Reached for an unlisted extension and after any failure, so both give the same empty result.
    return {};
}

} // namespace quillora::text_extraction
