#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

namespace quillora::text_extraction {

// Plain text recovered from documents held in memory. Nothing here keeps
// state; an empty result means "no text".

// The viewer's text for ".doc", ".dot", ".rtf" and ".odt" (lower case, with
// the dot). Failures come back as the translated "preview not available".
QString wordProcessorText(QByteArrayView bytes, const QString& extension);

// The viewer's text for ".ppt", ".pptx", ".pps", ".ppsx", ".pot", ".potx" and
// ".odp"; failures give no text.
QString presentationText(QByteArrayView bytes, const QString& extension);

// The document text of a DOCX package: paragraphs on their own lines, tabs
// and breaks kept. Throws LocalizedError("viewer_archive_unreadable" or
// "viewer_document_unreadable") when it is not a readable package.
QString docxText(QByteArrayView bytes);

// Steps shared with the document converter: code page, Unicode and hex
// escapes, paragraph marks, control words and braces removed, whitespace
// collapsed.
QString rtfPlainText(QByteArrayView bytes);
// The viewer's form: the text when longer than 9 characters, else the
// translated "no readable text" message.
QString rtfViewerText(QByteArrayView bytes);

QChar decodeWindows1251(unsigned char byte);
QString decodeWindows1251(QByteArrayView bytes);

// The heuristics for legacy binary documents.
QString utf16LeRuns(QByteArrayView bytes);
QString legacyBinaryText(QByteArrayView bytes);
QString binaryPreview(QByteArrayView bytes);

// The contents of every `element` text run ("w:t", "a:t") with the five XML
// entities decoded in one pass, trimmed, empty pieces skipped, joined by one
// blank. Only the run element itself matches, never "<w:tab/>" or "<w:tbl>".
QString xmlTextRuns(const QString& xml, const QString& element);

} // namespace quillora::text_extraction
