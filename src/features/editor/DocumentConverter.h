#pragma once

#include "core/storage/AtomicWriter.h"

#include <QString>

namespace quillora {

// Turns a file into plain text for the editor and the text viewer, and
// writes edited text back. Blocking: screens call it off the GUI thread.
// Failures throw LocalizedError.
class DocumentConverter {
public:
    // Files larger than this are not loaded into a text field.
    static constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;

    // By the lower-cased extension: DOCX text; the readable characters of a
    // DOC; RTF text; a plain-text file read as strict UTF-8. A DOC or RTF
    // without text gives a notice the user may edit over.
    static QString convertToText(const QString& path);
    // Writes `text` as UTF-8, atomically. An office document is never
    // changed: its text goes beside it, same base name, ".txt". Returns the
    // path written.
    static QString saveAsText(const QString& path, const QString& text, FileAccess access = FileAccess::Shared);
    // Where saveAsText writes for `path`.
    static QString textTargetFor(const QString& path);

    static bool isOfficeDocument(const QString& path);
    static bool isPlainText(const QString& path);
};

} // namespace quillora
