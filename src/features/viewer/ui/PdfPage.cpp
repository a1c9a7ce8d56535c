/*
 * Shows a PDF from the decrypted bytes. A QPdfDocument reads them through a buffer, a QPdfView
 * renders all pages fitted to the width, and up and down buttons with a "page / count" label move
 * through them. The content box stays hidden until the document reports Ready, when it replaces
 * the loading page; an error status makes the page give up.
 */
#include "features/viewer/ui/ViewerPages.h"

#include "core/text/Localization.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {

PdfPage::~PdfPage()
{
    // Release the renderer before the bytes it reads from.
    if (_view)
        _view->setDocument(nullptr);
    // The document is deleted before the buffer it reads from, ahead of the QObject teardown that
    // would otherwise delete these children.
    delete _pdf;
    delete _buffer;
}

void PdfPage::start()
{
    _buffer = new QBuffer(this);
    _buffer->setData(_file.data);
    _buffer->open(QIODevice::ReadOnly);
    _pdf = new QPdfDocument(this);

    // Kept out of sight until the document is ready to be shown.
    auto* box = new QWidget(this);
    box->hide();
    box->setObjectName(QStringLiteral("viewerPdf"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    _view = new QPdfView(box);
    _view->setPageMode(QPdfView::PageMode::MultiPage);
    _view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    _view->setDocument(_pdf);
    column->addWidget(_view, 1);
    auto* nav = new QHBoxLayout;
    nav->addStretch(1);
    _pageLabel = viewerLabel(QString(), "viewerPdfPage");
    _pageLabel->setWordWrap(false);
    nav->addWidget(_pageLabel);
    _up = new QToolButton;
    _up->setObjectName(QStringLiteral("viewerPdfUp"));
    _up->setArrowType(Qt::UpArrow);
    _up->setToolTip(L::get(QStringLiteral("back")));
    _down = new QToolButton;
    _down->setObjectName(QStringLiteral("viewerPdfDown"));
    _down->setArrowType(Qt::DownArrow);
    _down->setToolTip(L::get(QStringLiteral("next")));
    nav->addWidget(_up);
    nav->addWidget(_down);
    nav->addStretch(1);
    column->addLayout(nav);

    QPdfPageNavigator* navigator = _view->pageNavigator();
    // Each jump goes to the neighbouring page with an empty location, and the guards stop at the
    // first and last page.
    connect(_up, &QToolButton::clicked, this, [navigator] {
        if (navigator->currentPage() > 0)
            navigator->jump(navigator->currentPage() - 1, {}, 0);
    });
    connect(_down, &QToolButton::clicked, this, [this, navigator] {
        if (navigator->currentPage() + 1 < _pdf->pageCount())
            navigator->jump(navigator->currentPage() + 1, {}, 0);
    });
    connect(navigator, &QPdfPageNavigator::currentPageChanged, this, &PdfPage::_updateNavigation);
    connect(_pdf, &QPdfDocument::pageCountChanged, this, &PdfPage::_updateNavigation);
    // Ready swaps in the box only while the loading page is still showing; a later Ready just
    // refreshes the navigation.
    connect(_pdf, &QPdfDocument::statusChanged, this, [this, box](QPdfDocument::Status status) {
        if (status == QPdfDocument::Status::Error)
            giveUp();
        else if (status == QPdfDocument::Status::Ready && view() == ViewerView::Loading)
            showContent(ViewerView::Pdf, box);
        else if (status == QPdfDocument::Status::Ready)
            _updateNavigation();
    });
    _updateNavigation();
    _pdf->load(_buffer);
    // The status is checked again after load because the document may already be ready or broken
    // when load returns. The view check keeps the box from being shown twice.
    if (_pdf->status() == QPdfDocument::Status::Ready && view() == ViewerView::Loading)
        showContent(ViewerView::Pdf, box);
    else if (_pdf->status() == QPdfDocument::Status::Error)
        giveUp();
}

void PdfPage::_updateNavigation()
{
    if (!_pdf || !_view || !_pageLabel)
        return;
    const int page = _view->pageNavigator()->currentPage() + 1;
    const int count = _pdf->pageCount();
    // Pages are shown 1-based, so index 2 of 10 reads "3 / 10". While there are no pages, only the
    // number appears.
    _pageLabel->setText(count > 0 ? QStringLiteral("%1 / %2").arg(page).arg(count) : QString::number(page));
    _up->setEnabled(page >= 2);
    // On page 10 of 10, page < count fails and down is disabled; up needs page 2 or later.
    _down->setEnabled(page < count);
}

} // namespace quillora
