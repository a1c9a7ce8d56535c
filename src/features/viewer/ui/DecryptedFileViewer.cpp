/*
 * Shows one decrypted file in a widget with a title bar and a content stack that holds the page
 * showing the file. An outer stack can cover this view with a nested viewer for an archive entry.
 * The file is held through a shared pointer that the export flow also holds and pages read from,
 * so the destructor deletes those first and drops its own pointer last. _start picks a page by
 * content kind and shows a loading page while that page works. It then swaps in the page's content
 * on ready, or the universal page on unable.
 */
#include "features/viewer/ui/DecryptedFileViewer.h"

#include "core/text/Localization.h"
#include "features/viewer/MemoryArchive.h"
#include "features/viewer/ui/MediaPage.h"
#include "features/viewer/ui/ViewerPages.h"
#include "ui/AppIcons.h"
#include "ui/BackgroundTask.h"
#include "ui/BlockingProgressOverlay.h"
#include "ui/Navigation.h"
#include "ui/ScreenParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {
namespace {

const QColor kSecureRed(0x8B, 0x00, 0x00);

QString lowerExtensionOf(const QString& name)
{
    // A dot at index 0 is not an extension, so ".bashrc" gives none while "a.TXT" gives ".txt".
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot).toLower();
}

// The record for an archive entry: its bytes, its extension and its name
// without extension ("attachment" when nothing is left).
DecryptedFileData entryRecord(QByteArray bytes, const QString& entryName, bool allowExport)
{
    // Keeps the part after the last slash; with no slash, lastIndexOf gives -1 and the whole name
    // is kept.
    const QString base = entryName.mid(entryName.lastIndexOf(u'/') + 1);
    const QString extension = lowerExtensionOf(base);
    // For example, "docs/Report.PDF" gives the extension ".pdf" and the name "Report".
    QString name = extension.isEmpty() ? base : base.left(base.size() - extension.size());
    if (name.isEmpty())
        name = QStringLiteral("attachment");
    return DecryptedFileData::make(std::move(bytes), extension, name, false, allowExport);
}

} // namespace

DecryptedFileViewer::DecryptedFileViewer(DecryptedFileData fileData, bool allowExport, ViewerServices services,
                                         QWidget* parent)
    : DecryptedFileViewer(std::make_shared<DecryptedFileData>(std::move(fileData)), allowExport, std::move(services),
                          parent)
{
}

// A null pointer becomes an empty record, so _file is never null after construction.
DecryptedFileViewer::DecryptedFileViewer(std::shared_ptr<DecryptedFileData> fileData, bool allowExport,
                                         ViewerServices services, QWidget* parent)
    : QWidget(parent)
    , _services(std::move(services))
    , _file(fileData ? std::move(fileData) : std::make_shared<DecryptedFileData>())
    , _allowExport(allowExport)
    , _kind(viewerKindOf(*_file))
    , _matchExtension(DecryptedFileData::matchingExtension(_file->fileExtension, _file->fileName))
{
    setObjectName(QStringLiteral("decryptedFileViewer"));
    _buildFrame();
    // The export flow receives the overlay, so the overlay must be created first.
    _overlay = new BlockingProgressOverlay(this);
    _export = new ViewerExportFlow(this, _file, _allowExport, _overlay, _services);
    // _start may show a page at once, so it runs last, once the frame, overlay and export flow all
    // exist.
    _start();
}

DecryptedFileViewer::~DecryptedFileViewer()
{
    // The pages and the export share the bytes (a PDF renders from them):
    // they go first, so the record, the last owner then, wipes the bytes.
    delete _export;
    // Direct children of _content are pages that have been shown; a page still loading is a direct
    // child of the viewer itself, because _start parents it there, so both sets are collected.
    QList<QWidget*> pages = _content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (ViewerPage* page : findChildren<ViewerPage*>(Qt::FindDirectChildrenOnly))
        pages.append(page);
    // Deleted now rather than with deleteLater, so they release the bytes before _file.reset()
    // below.
    qDeleteAll(pages);
    _file.reset();
}

void DecryptedFileViewer::_buildFrame()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Index 0 of _pages is always the viewer's own page; a nested viewer is added after it, and
    // _closeNested returns to index 0.
    _pages = new QStackedWidget;
    outer->addWidget(_pages);

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("viewerTitleBar"));
    bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    auto* back = iconButton(QStringLiteral("back"), L::get(QStringLiteral("back")));
    back->setObjectName(QStringLiteral("viewerBack"));
    connect(back, &QToolButton::clicked, this, &DecryptedFileViewer::_back);
    row->addWidget(back);
    // A secure file gets a dark red bar with white text, a shield icon and, further down, a
    // banner.
    if (_file->secureDecryption) {
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Window, kSecureRed);
        palette.setColor(QPalette::WindowText, Qt::white);
        bar->setPalette(palette);
        auto* shield = new QLabel;
        shield->setObjectName(QStringLiteral("viewerSecureIcon"));
        shield->setPixmap(appPixmap(QStringLiteral("policies"), 20, Qt::white));
        row->addWidget(shield);
    } else {
        bar->setBackgroundRole(QPalette::Base);
    }
    auto* title = viewerLabel(_file->fileName, "viewerTitle");
    title->setWordWrap(false);
    title->setProperty("textStyle", "titleLarge");
    row->addWidget(title, 1);
    // The export button appears only for files that are not secure and may be exported.
    if (!_file->secureDecryption && _allowExport) {
        auto* share = new QToolButton;
        share->setObjectName(QStringLiteral("viewerShare"));
        share->setIcon(themedIcon(QStringLiteral("download"), QPalette::WindowText));
        share->setToolTip(L::get(QStringLiteral("viewer_export_action")));
        connect(share, &QToolButton::clicked, this, &DecryptedFileViewer::startExport);
        row->addWidget(share);
    }
    column->addWidget(bar);
    if (_file->secureDecryption) {
        auto* banner = viewerLabel(L::get(QStringLiteral("viewer_secure_mode_message")), "viewerSecureBanner");
        banner->setAutoFillBackground(true);
        QPalette palette = banner->palette();
        palette.setColor(QPalette::Window, kSecureRed.darker(115));
        palette.setColor(QPalette::WindowText, Qt::white);
        banner->setPalette(palette);
        banner->setContentsMargins(16, 8, 16, 8);
        column->addWidget(banner);
    }
    // Stretch 1 gives the content all the height left under the bar and the banner.
    _content = new QStackedWidget;
    column->addWidget(_content, 1);
    _pages->addWidget(page);
}

bool DecryptedFileViewer::busy() const
{
    return _overlay->isActive();
}

bool DecryptedFileViewer::textComplete() const
{
    // With no content page, as on the universal view, the text counts as complete.
    return !_page || _page->complete();
}

QString DecryptedFileViewer::lastSavedPath() const
{
    return _export->lastSavedPath();
}

QWidget* DecryptedFileViewer::currentViewWidget() const
{
    // Defers to an open nested viewer, which may in turn defer to its own.
    return _nested ? _nested->currentViewWidget() : _currentContent;
}

void DecryptedFileViewer::_show(View view, QWidget* widget, QWidget* content)
{
    // The previous widget is removed and deleted, unless the same widget is shown again;
    // deleteLater waits for the event loop, so a widget whose signal led here is not destroyed
    // while it still emits.
    if (_current && _current != widget) {
        _content->removeWidget(_current);
        _current->deleteLater();
    }
    _current = widget;
    _currentContent = content;
    _content->addWidget(widget);
    _content->setCurrentWidget(widget);
    _view = view;
    emit viewShown(view);
}

void DecryptedFileViewer::_showUniversal()
{
    // A page that gave up goes with whatever it still holds of the file.
    if (_page) {
        // Disconnecting first keeps a late ready or unable from the old page from reaching this
        // viewer.
        _page->disconnect(this);
        // If the page is the one being shown, _show below removes and deletes it, so it is not
        // deleted here as well.
        if (_page != _current)
            _page->deleteLater();
        _page.clear();
    }
    auto* page = new ViewerUniversalPage(*_file, _allowExport, this);
    connect(page, &ViewerUniversalPage::exportRequested, this, &DecryptedFileViewer::startExport);
    _show(View::Universal, page, page);
}

void DecryptedFileViewer::_start()
{
    // Audio and video get a MediaPage built from the services; other kinds come from
    // createViewerPage, and a null page goes straight to the universal page.
    ViewerPage* page = nullptr;
    if (_kind == ViewerContentKind::Video || _kind == ViewerContentKind::Audio)
        page = new MediaPage(*_file, _kind == ViewerContentKind::Video, _services.folders.tempRoot, _services.random,
                             _services.mediaPlayer, _services.mediaTimings);
    else
        page = createViewerPage(_kind, *_file, _matchExtension);
    if (!page)
        return _showUniversal();
    // Parented before it starts, so it lays out in the viewer's font; shown
    // once ready.
    page->setParent(this);
    page->hide();
    _page = page;
    // The lambda captures page, so its ready always shows that page with its own content widget.
    connect(page, &ViewerPage::ready, this, [this, page](View view) { _show(view, page, page->contentWidget()); });
    connect(page, &ViewerPage::unable, this, &DecryptedFileViewer::_showUniversal);
    if (auto* archive = qobject_cast<ArchivePage*>(page))
        connect(archive, &ArchivePage::entryActivated, this, &DecryptedFileViewer::openArchiveEntry);
    page->start();
    // A page that became ready or gave up inside start() has already changed _view or cleared
    // _page, so the loading page appears only while the page is still working.
    if (_view == View::Loading && _page == page) {
        auto* loading = new ViewerLoadingPage(page->loadingText(), this);
        _show(View::Loading, loading, loading);
    }
}

void DecryptedFileViewer::openArchiveEntry(int index)
{
    auto* archive = qobject_cast<ArchivePage*>(_page.data());
    const std::shared_ptr<memory_archive::Listing> listing = archive ? archive->listing() : nullptr;
    // A directory, a bad index, a nested viewer already open or a busy overlay each makes the call
    // do nothing.
    if (!listing || index < 0 || index >= listing->entries.size() || listing->entries.at(index).isDirectory
        || _nested || _overlay->isActive())
        return;
    // The name is copied and the listing shared, so the worker needs nothing from the page, which
    // may be gone by then.
    const QString name = listing->entries.at(index).name;
    const bool allowExport = _allowExport;
    _overlay->start(L::get(QStringLiteral("loading")));
    runInBackground<DecryptedFileData>(
        this,
        [listing, index, name, allowExport](const ProgressReport&) {
            ArchiveBudget budget;
            return entryRecord(memory_archive::extractListed(*listing, index, budget), name, allowExport);
        },
        {},
        [this](BackgroundOutcome<DecryptedFileData> outcome) {
            _overlay->dismiss();
            // An entry past the budget (or damaged) leaves nothing to list.
            if (!outcome.value)
                return _showUniversal();
            // The nested viewer inherits this viewer's export permission.
            _nested = new DecryptedFileViewer(std::move(*outcome.value), _allowExport, _services);
            // A nested viewer that no navigator shows as its screen emits closeRequested from its
            // back button, and that closes it here.
            connect(_nested, &DecryptedFileViewer::closeRequested, this, &DecryptedFileViewer::_closeNested);
            _pages->addWidget(_nested);
            _pages->setCurrentWidget(_nested);
        });
}

void DecryptedFileViewer::_closeNested()
{
    if (!_nested)
        return;
    _pages->removeWidget(_nested);
    _nested->deleteLater();
    _nested = nullptr;
    // Goes back to this viewer's own page.
    _pages->setCurrentIndex(0);
}

void DecryptedFileViewer::_back()
{
    // Uses the navigator's back only when this viewer is its current screen and it can go back;
    // otherwise it asks its owner to close it.
    if (Navigation* nav = Navigation::of(this); nav && nav->currentScreen() == this && nav->canGoBack())
        return nav->back();
    emit closeRequested();
}

void DecryptedFileViewer::startExport()
{
    _export->start();
}

} // namespace quillora
