#pragma once

#include "features/viewer/MemoryArchive.h"
#include "features/viewer/ui/ViewerPage.h"

#include <QPointer>

#include <atomic>
#include <memory>

class QBuffer;
class QPdfDocument;
class QPdfView;
class QTextDocument;
class QToolButton;

namespace quillora {

// A text file, monospaced. A long one shows its beginning at once while the
// whole document is built off the GUI thread, then swaps in.
class TextPage : public ViewerPage {
    Q_OBJECT
public:
    using ViewerPage::ViewerPage;
    ~TextPage() override;
    void start() override;
    bool complete() const override { return _complete; }

private:
    void _completeLater(const QString& text);

    bool _complete = true;
    std::shared_ptr<QTextDocument> _document;
    std::shared_ptr<std::atomic_bool> _cancelled = std::make_shared<std::atomic_bool>(false);
};

// The text of a word-processor document or a presentation.
class DocumentPage : public ViewerPage {
    Q_OBJECT
public:
    enum class Source { WordProcessor, Presentation };
    DocumentPage(const DecryptedFileData& file, QString matchExtension, Source source);
    void start() override;
    QString loadingText() const override;

private:
    QString _extension;
    Source _source;
};

// A raster picture, decoded off the GUI thread at no more than display size.
class ImagePage : public ViewerPage {
    Q_OBJECT
public:
    using ViewerPage::ViewerPage;
    void start() override;
};

class SvgPage : public ViewerPage {
    Q_OBJECT
public:
    using ViewerPage::ViewerPage;
    void start() override;
};

// A PDF with page navigation.
class PdfPage : public ViewerPage {
    Q_OBJECT
public:
    using ViewerPage::ViewerPage;
    ~PdfPage() override;
    void start() override;

private:
    void _updateNavigation();

    QBuffer* _buffer = nullptr;
    QPdfDocument* _pdf = nullptr;
    QPointer<QPdfView> _view;
    QPointer<QLabel> _pageLabel;
    QPointer<QToolButton> _up;
    QPointer<QToolButton> _down;
};

// The first sheet of a workbook package.
class TablePage : public ViewerPage {
    Q_OBJECT
public:
    using ViewerPage::ViewerPage;
    void start() override;
    QString loadingText() const override;
    // False when the sheet holds more than the table shows; a note above
    // the table says so.
    bool complete() const override { return !_capped; }

private:
    bool _capped = false;
};

// The entries of an archive; activating one asks the viewer to open it.
class ArchivePage : public ViewerPage {
    Q_OBJECT
public:
    ArchivePage(const DecryptedFileData& file, QString matchExtension);
    void start() override;
    // The listed archive, once ready.
    std::shared_ptr<memory_archive::Listing> listing() const { return _listing; }

signals:
    void entryActivated(int index);

private:
    QString _extension;
    std::shared_ptr<memory_archive::Listing> _listing;
};

// Shown while a page prepares.
class ViewerLoadingPage : public QWidget {
    Q_OBJECT
public:
    explicit ViewerLoadingPage(const QString& message, QWidget* parent = nullptr);
};

// For content no page shows: the file's name and the export button, or the
// notice that export is not allowed.
class ViewerUniversalPage : public QWidget {
    Q_OBJECT
public:
    ViewerUniversalPage(const DecryptedFileData& file, bool allowExport, QWidget* parent = nullptr);

signals:
    void exportRequested();
};

} // namespace quillora
