#include "features/viewer/TextExtraction.h"
#include "features/viewer/ui/ViewerPages.h"
#include "ui/BackgroundTask.h"

#include "core/text/Localization.h"

#include <QFontDatabase>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

namespace quillora {
namespace {

constexpr qsizetype kTextHeadChars = 256 * 1024;
constexpr qsizetype kTextPieceChars = 1024 * 1024;

// Read-only text in `font`; relaxed lines are set one and a half apart.
QWidget* textView(const QString& text, QFont font, int pixelSize, bool relaxedLines)
{
    if (!relaxedLines) {
        font.setPixelSize(pixelSize);
        auto* edit = new QPlainTextEdit;
        edit->setObjectName(QStringLiteral("viewerText"));
        edit->setReadOnly(true);
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        edit->setFont(font);
        edit->setPlainText(text);
        return edit;
    }
    auto* edit = new QTextEdit;
    edit->setObjectName(QStringLiteral("viewerText"));
    edit->setReadOnly(true);
    edit->setAcceptRichText(false);
    font = edit->font();
    font.setPixelSize(pixelSize);
    edit->setFont(font);
    edit->setPlainText(text);
    QTextCursor cursor(edit->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    return edit;
}

} // namespace

TextPage::~TextPage()
{
    _cancelled->store(true);
}

void TextPage::start()
{
    // A copy of the record, not of the bytes: the worker may outlive the page,
    // and whichever record goes last wipes them.
    const DecryptedFileData held = _file;
    runInBackground<QString>(
        this, [held](const ProgressReport&) { return QString::fromUtf8(held.data); }, {},
        [this](BackgroundOutcome<QString> outcome) {
            if (!outcome.value)
                return giveUp();
            const QString& text = *outcome.value;
            // Plain files read best monospaced.
            const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            if (text.size() <= kTextHeadChars)
                return showContent(ViewerView::Text, textView(text, mono, 14, false));
            // A long text shows its beginning at once; the whole document is
            // built off the GUI thread (a million lines take seconds).
            const qsizetype cut = text.lastIndexOf(u'\n', kTextHeadChars);
            _complete = false;
            showContent(ViewerView::Text, textView(text.left(cut > 0 ? cut + 1 : kTextHeadChars), mono, 14, false));
            _completeLater(text);
        });
}

void TextPage::_completeLater(const QString& text)
{
    const QPointer<QPlainTextEdit> edit = qobject_cast<QPlainTextEdit*>(contentWidget());
    QThread* guiThread = thread();
    const std::shared_ptr<std::atomic_bool> cancelled = _cancelled;
    runInBackground<std::shared_ptr<QTextDocument>>(
        this,
        [text, guiThread, cancelled](const ProgressReport&) {
            // Deleted through the GUI thread's event loop, whichever thread drops it.
            std::shared_ptr<QTextDocument> doc(new QTextDocument, [](QTextDocument* d) { d->deleteLater(); });
            doc->setUndoRedoEnabled(false);
            QTextCursor cursor(doc.get());
            // In pieces, so a viewer closed meanwhile stops the work.
            for (qsizetype at = 0; at < text.size() && !*cancelled; at += kTextPieceChars)
                cursor.insertText(text.mid(at, kTextPieceChars));
            doc->moveToThread(guiThread);
            return *cancelled ? nullptr : doc;
        },
        {},
        [this, edit](BackgroundOutcome<std::shared_ptr<QTextDocument>> whole) {
            if (!whole.value || !*whole.value || !edit)
                return;
            _document = *whole.value;
            QTextDocument* doc = _document.get();
            doc->setDefaultFont(edit->font());
            doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
            const int scroll = edit->verticalScrollBar()->value();
            edit->setDocument(doc);
            edit->verticalScrollBar()->setValue(scroll);
            _complete = true;
        });
}

DocumentPage::DocumentPage(const DecryptedFileData& file, QString matchExtension, Source source)
    : ViewerPage(file), _extension(std::move(matchExtension)), _source(source)
{
}

QString DocumentPage::loadingText() const
{
    return L::get(QLatin1String(_source == Source::WordProcessor ? "viewer_loading_word" : "loading"));
}

void DocumentPage::start()
{
    static const QStringList docxFamily{QStringLiteral(".docx"), QStringLiteral(".docm"), QStringLiteral(".dotx")};
    const bool docx = _source == Source::WordProcessor && docxFamily.contains(_extension);
    const Source source = _source;
    // A copy of the record, not of the bytes: the worker may outlive the page,
    // and whichever record goes last wipes them.
    const DecryptedFileData held = _file;
    const QString extension = _extension;
    runInBackground<QString>(
        this,
        [held, extension, source, docx](const ProgressReport&) {
            const QByteArray& bytes = held.data;
            if (source == Source::Presentation)
                return text_extraction::presentationText(bytes, extension);
            if (!docx)
                return text_extraction::wordProcessorText(bytes, extension);
            // The package's own paragraphs; the run pattern when they give nothing.
            const QString text = text_extraction::docxText(bytes);
            return text.trimmed().isEmpty() ? text_extraction::wordProcessorText(bytes, QStringLiteral(".dot")) : text;
        },
        {},
        [this, docx](BackgroundOutcome<QString> outcome) {
            if (!outcome.value || outcome.value->trimmed().isEmpty())
                return giveUp();
            // Document text keeps the normal face.
            showContent(ViewerView::Document, textView(*outcome.value, font(), docx ? 15 : 14, !docx));
        });
}

} // namespace quillora
