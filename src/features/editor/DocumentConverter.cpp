/*
 * Classifies files by their lower-cased final extension and turns them into text. DOCX and RTF go
 * through the text-extraction helpers, DOC keeps its printable bytes, and the listed plain-text
 * kinds are decoded as strict UTF-8. Every read goes through readAll, which passes kMaxBytes as
 * the limit. A DOC or RTF read failure or empty result comes back as localized notice text, while
 * DOCX extraction, invalid UTF-8 and unlisted extensions throw LocalizedError. Saving writes UTF-8
 * atomically to the path textTargetFor picks, so an office document is never written over.
 */
#include "features/editor/DocumentConverter.h"

#include "core/codec/FileRead.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/viewer/TextExtraction.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace quillora {
namespace {

// Takes everything from the last dot of the file name alone, dot included, lower-cased, so a dot
// in a directory never counts. For example "/a.b/Report.DOCX" gives ".docx", while "README" gives
// an empty string, which matches neither list.
QString lowerExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

const QStringList& plainExtensions()
{
    // Built once on first use; entries carry the leading dot because lowerExtension returns it.
    static const QStringList list{
        QStringLiteral(".txt"),  QStringLiteral(".md"),   QStringLiteral(".json"), QStringLiteral(".xml"),
        QStringLiteral(".html"), QStringLiteral(".css"),  QStringLiteral(".js"),   QStringLiteral(".py"),
        QStringLiteral(".java"), QStringLiteral(".cpp"),  QStringLiteral(".c"),    QStringLiteral(".h"),
        QStringLiteral(".log"),  QStringLiteral(".csv"),  QStringLiteral(".yaml"), QStringLiteral(".yml"),
        QStringLiteral(".ini"),  QStringLiteral(".conf"), QStringLiteral(".config")};
    return list;
}

const QStringList& officeExtensions()
{
    static const QStringList list{QStringLiteral(".docx"), QStringLiteral(".doc"), QStringLiteral(".rtf")};
    return list;
}

QByteArray readAll(const QString& path)
{
    // Passes kMaxBytes as the limit together with the key of the too-large message. docText and
    // rtfText catch what it throws and turn it into notice text; convertToText lets it propagate.
    return codec::readWholeFile(path, DocumentConverter::kMaxBytes, QStringLiteral("svc_feat_doc_converter_too_large"));
}

// One byte a character; control characters (line breaks too) dropped.
QString docText(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = readAll(path);
    } catch (const std::exception& e) {
        return L::fmt(QStringLiteral("doc_converter_doc_read_error"),
                      {{QStringLiteral("error"), ErrorHandler::getUserFriendlyError(e)}});
    }
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Skips 0x00–0x1F, 0x7F and 0x80–0x9F; bytes 0xA0–0xFF are kept as the character with the
        // same code. For example bytes 48 0D 0A 69 give "Hi".
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F))
            continue;
        text.append(QChar(u));
    }
    // If only whitespace is left, the notice replaces the text, and the editor then shows that
    // notice as ordinary content.
    if (text.trimmed().isEmpty())
        return L::get(QStringLiteral("doc_converter_doc_no_text"));
    return text;
}

QString rtfText(const QString& path)
{
    try {
        const QString text = text_extraction::rtfPlainText(readAll(path));
        // Only an empty result becomes the notice; unlike docText, whitespace-only text is
        // returned as is.
        return text.isEmpty() ? L::get(QStringLiteral("doc_converter_rtf_no_text")) : text;
    } catch (const std::exception& e) {
        return L::fmt(QStringLiteral("doc_converter_rtf_read_error"),
                      {{QStringLiteral("error"), ErrorHandler::getUserFriendlyError(e)}});
    }
}

} // namespace

bool DocumentConverter::isOfficeDocument(const QString& path)
{
    return officeExtensions().contains(lowerExtension(path));
}

bool DocumentConverter::isPlainText(const QString& path)
{
    return plainExtensions().contains(lowerExtension(path));
}

QString DocumentConverter::convertToText(const QString& path)
{
    const QString extension = lowerExtension(path);
    if (extension == QLatin1String(".docx")) {
        // The read sits outside the try, so a size or read error keeps its own exception; only
        // extraction failures are rewrapped as Damaged.
        const QByteArray bytes = readAll(path);
        try {
            return text_extraction::docxText(bytes);
        } catch (...) {
            throw LocalizedError::wrapping(ErrorCategory::Damaged, QStringLiteral("svc_feat_doc_converter_docx_failed"));
        }
    }
    if (extension == QLatin1String(".doc"))
        return docText(path);
    if (extension == QLatin1String(".rtf"))
        return rtfText(path);
    if (plainExtensions().contains(extension)) {
        const QByteArray bytes = readAll(path);
        // Decodes the whole buffer in one stateless call. Any invalid sequence sets hasError, and
        // the file is refused rather than shown with replacement characters.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(bytes);
        if (decoder.hasError())
            throw LocalizedError::damaged(QStringLiteral("svc_feat_doc_converter_not_utf8"));
        // A byte-order mark is not part of the text.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    // Reached for any extension in neither list, including the empty one from a name without a
    // dot.
    throw LocalizedError::usage(QStringLiteral("svc_feat_doc_converter_unsupported_format"),
                                {{QStringLiteral("ext"), extension}});
}

QString DocumentConverter::textTargetFor(const QString& path)
{
    if (!isOfficeDocument(path))
        return path;
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Replaces only the final extension, so "notes.v2.DOCX" becomes "notes.v2.txt" in the same
    // directory. The dot is found here because isOfficeDocument has already matched an extension.
    return info.dir().filePath(name.left(dot) + QStringLiteral(".txt"));
}

QString DocumentConverter::saveAsText(const QString& path, const QString& text, FileAccess access)
{
    const QString target = textTargetFor(path);
    // Writes into the target's directory first; commitReplacing then puts the finished file in
    // place of the target, and the old content stays until that step.
    AtomicFileWriter writer(QFileInfo(target).absolutePath(), access);
    writer.write(text.toUtf8());
    return writer.commitReplacing(target);
}

} // namespace quillora
