#pragma once

#include "core/content/DecryptedFileData.h"
#include "features/viewer/ViewerContent.h"
#include "features/viewer/ui/ViewerExportDialogs.h"
#include "features/viewer/ui/ViewerPage.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedWidget;

namespace quillora {

class BlockingProgressOverlay;

// Shows a decrypted file from memory in the page its extension calls for
// (see createViewerPage), under a title bar with back and export. Heavy work
// (decoding, extraction, listing) runs off the GUI thread; every failure falls
// back to the universal page, never closes the viewer.
class DecryptedFileViewer : public QWidget {
    Q_OBJECT
public:
    using View = ViewerView;

    // The random source in `services` must outlive the viewer.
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
    bool textComplete() const;
    // An export or an entry extraction is under way (the overlay is up).
    bool busy() const;
    // What the last save or share produced (tests look at it).
    QString lastSavedPath() const;

signals:
    void viewShown(DecryptedFileViewer::View view);
    // The back button on a viewer that no navigator holds.
    void closeRequested();

private:
    void _buildFrame();
    void _start();
    // Makes `widget` the current page; `content` is what currentViewWidget() reports.
    void _show(View view, QWidget* widget, QWidget* content);
    void _showUniversal();
    void _back();
    void _closeNested();

    ViewerServices _services;
    std::shared_ptr<DecryptedFileData> _file;
    bool _allowExport;
    ViewerContentKind _kind;
    QString _matchExtension;
    View _view = View::Loading;

    QStackedWidget* _pages = nullptr;   // this viewer's page, then a nested viewer
    QStackedWidget* _content = nullptr; // the current page
    QWidget* _current = nullptr;
    QWidget* _currentContent = nullptr;
    QPointer<ViewerPage> _page;         // the content page, from its start until it gives up
    BlockingProgressOverlay* _overlay = nullptr;
    ViewerExportFlow* _export = nullptr;
    DecryptedFileViewer* _nested = nullptr;
};

} // namespace quillora
