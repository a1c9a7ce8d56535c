#pragma once

#include "core/platform/KnownFolders.h"
#include "features/viewer/DecryptedFileData.h"
#include "features/viewer/MemoryArchive.h"
#include "features/viewer/ViewerContent.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QBuffer;
class QLabel;
class QPdfDocument;
class QPdfView;
class QStackedWidget;
class QTextDocument;
class QToolButton;

namespace quillora {

class BlockingProgressOverlay;
class Random;
class ViewerExport;
struct ShareServices;

enum class ViewerExportChoice { Cancel, Share, Save };

// The dialogs of the export path, replaceable so tests never block on a
// modal box.
struct ViewerPrompts {
    // The export dialog: the file line and the size line; returns the choice.
    std::function<ViewerExportChoice(QWidget* parent, const QString& fileLine, const QString& sizeLine)> chooseExport;
    // An information or error box with one "ok" button.
    std::function<void(QWidget* parent, const QString& title, const QString& message)> inform;
    // The share dialog for a file and its subject.
    std::function<void(QWidget* parent, const QString& path, const QString& subject)> share;

    // Message boxes, and the share dialog over `share`.
    static ViewerPrompts standard(const ShareServices& share);
};

// What a viewer needs from outside: where exports go, the random source for
// the export copies, and the dialogs of the export path. A viewer opened
// from an archive entry gets the same.
struct ViewerServices {
    KnownFolders folders;
    Random& random;
    ViewerPrompts prompts;
};

// Shows a decrypted file from memory in the view its extension calls for.
// Heavy work (decoding, extraction, listing) runs off the GUI thread; every
// failure falls back to the universal view, never closes the viewer.
class DecryptedFileViewer : public QWidget {
    Q_OBJECT
public:
    enum class View { Loading, Text, Image, Svg, Pdf, Document, Table, Archive, Universal };

    DecryptedFileViewer(std::shared_ptr<DecryptedFileData> fileData, bool allowExport, ViewerServices services,
                        QWidget* parent = nullptr);
    DecryptedFileViewer(DecryptedFileData fileData, bool allowExport, ViewerServices services,
                        QWidget* parent = nullptr);
    ~DecryptedFileViewer() override;

    const DecryptedFileData& fileData() const { return *_file; }
    bool allowExport() const { return _allowExport; }
    ViewerContentKind kind() const { return _kind; }
    View currentView() const { return _view; }
    // The widget of the current view (the nested viewer's when one is open).
    QWidget* currentViewWidget() const;
    DecryptedFileViewer* nestedViewer() const { return _nested; }

    // The export path: copy, dialog, save or share. Does nothing visible but
    // the "blocked" notice when export is not allowed.
    void startExport();
    // Opens the archive entry at `index` (as listed) in a nested viewer.
    void openArchiveEntry(int index);

    // False while a long text shows only its beginning.
    bool textComplete() const { return _textComplete; }
    // An export or an entry extraction is under way (the overlay is up).
    bool busy() const;
    // What the last save or share produced (tests look at it).
    QString lastSavedPath() const { return _lastSavedPath; }

signals:
    void viewShown(DecryptedFileViewer::View view);
    // The back button on a viewer that no navigator holds.
    void closeRequested();

private:
    void _buildFrame();
    void _start();
    void _show(View view, QWidget* widget);
    void _showLoading(const QString& message);
    void _showUniversal();
    void _showText(const QString& text, int pixelSize, bool relaxedLines, View view);
    void _startText();
    void _startImage();
    void _startSvg();
    void _startPdf();
    void _startWordProcessor();
    void _startPresentation();
    void _startSpreadsheet();
    void _startArchive();
    void _failPdf();
    void _updatePdfNavigation();
    void _back();
    void _exportCopied(const QString& copyPath);
    void _save(const QString& copyPath);
    void _closeNested();
    std::shared_ptr<ViewerExport> _exporter();

    std::shared_ptr<DecryptedFileData> _file;
    bool _allowExport;
    ViewerContentKind _kind;
    QString _matchExtension;
    View _view = View::Loading;
    ViewerServices _services;
    std::shared_ptr<ViewerExport> _export;  // shared with the worker that writes the copy
    QString _lastSavedPath;

    QStackedWidget* _pages = nullptr;    // this viewer's page, then a nested viewer
    QStackedWidget* _content = nullptr;  // the current view
    QWidget* _viewWidget = nullptr;
    BlockingProgressOverlay* _overlay = nullptr;
    DecryptedFileViewer* _nested = nullptr;

    std::shared_ptr<QTextDocument> _textDocument;  // a long text, built off the GUI thread
    bool _textComplete = true;
    std::shared_ptr<std::atomic_bool> _textCancelled = std::make_shared<std::atomic_bool>(false);

    // PDF state
    QBuffer* _pdfBuffer = nullptr;
    QPdfDocument* _pdf = nullptr;
    QPointer<QPdfView> _pdfView;
    QPointer<QLabel> _pdfPageLabel;
    QPointer<QToolButton> _pdfUp;
    QPointer<QToolButton> _pdfDown;
    bool _pdfFailed = false;

    std::shared_ptr<memory_archive::Listing> _archive;  // the listed archive and its entries
};

} // namespace quillora
