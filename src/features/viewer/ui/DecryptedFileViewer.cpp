#include "features/viewer/ui/DecryptedFileViewer.h"

#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "features/viewer/TextExtraction.h"
#include "features/viewer/ViewerExport.h"
#include "features/viewer/XlsxReader.h"
#include "ui/AppIcons.h"
#include "ui/BackgroundTask.h"
#include "ui/BlockingProgressOverlay.h"
#include "ui/Navigation.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSvgItem>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QThread>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <atomic>

namespace quillora {
namespace {

constexpr int kMaxImageSide = 2560;
constexpr qsizetype kTextHeadChars = 256 * 1024;
constexpr qsizetype kTextPieceChars = 1024 * 1024;
const QColor kSecureRed(0x8B, 0x00, 0x00);

// Zooms with the wheel (around the cursor) and pans by dragging. Until the
// user zooms, a picture larger than the view is fitted into it (never enlarged).
class ZoomableView : public QGraphicsView {
public:
    explicit ZoomableView(QGraphicsScene* scene) : QGraphicsView(scene)
    {
        setDragMode(QGraphicsView::ScrollHandDrag);
        setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        setAlignment(Qt::AlignCenter);
        setRenderHint(QPainter::SmoothPixmapTransform);
        setFrameShape(QFrame::NoFrame);
    }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        const double factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
        const double next = transform().m11() * factor;
        if (next >= 0.05 && next <= 20.0) {
            _zoomed = true;
            scale(factor, factor);
        }
        event->accept();
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QGraphicsView::resizeEvent(event);
        if (_zoomed || !scene())
            return;
        const QRectF content = scene()->itemsBoundingRect();
        const QSizeF room = viewport()->size();
        resetTransform();
        if (content.width() > room.width() || content.height() > room.height())
            fitInView(content, Qt::KeepAspectRatio);
    }

private:
    bool _zoomed = false;
};

QLabel* plainLabel(const QString& text, const char* objectName = nullptr)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (objectName)
        label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

QString lowerExtensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot).toLower();
}

// The record for an archive entry: its bytes, its extension and its name
// without extension ("attachment" when nothing is left).
DecryptedFileData entryRecord(QByteArray bytes, const QString& entryName, bool allowExport)
{
    const QString base = entryName.mid(entryName.lastIndexOf(u'/') + 1);
    const QString extension = lowerExtensionOf(base);
    QString name = extension.isEmpty() ? base : base.left(base.size() - extension.size());
    if (name.isEmpty())
        name = QStringLiteral("attachment");
    return DecryptedFileData::make(std::move(bytes), extension, name, false, allowExport);
}

} // namespace

ViewerPrompts ViewerPrompts::standard(const ShareServices& share)
{
    ViewerPrompts p;
    p.chooseExport = [](QWidget* parent, const QString& fileLine, const QString& sizeLine) {
        QMessageBox box(parent);
        box.setWindowTitle(L::get(QStringLiteral("viewer_export_title")));
        box.setTextFormat(Qt::PlainText);
        box.setText(fileLine + QLatin1Char('\n') + sizeLine + QStringLiteral("\n\n")
                    + L::get(QStringLiteral("viewer_choose_export_method")));
        box.addButton(L::get(QStringLiteral("viewer_cancel")), QMessageBox::RejectRole);
        QPushButton* share = box.addButton(L::get(QStringLiteral("viewer_share")), QMessageBox::ActionRole);
        QPushButton* save = box.addButton(L::get(QStringLiteral("viewer_save")), QMessageBox::AcceptRole);
        box.exec();
        if (box.clickedButton() == save)
            return ViewerExportChoice::Save;
        if (box.clickedButton() == share)
            return ViewerExportChoice::Share;
        return ViewerExportChoice::Cancel;
    };
    p.inform = [](QWidget* parent, const QString& title, const QString& message) {
        QMessageBox box(parent);
        box.setWindowTitle(title);
        box.setTextFormat(Qt::PlainText);
        box.setText(message);
        box.addButton(L::get(QStringLiteral("ok")), QMessageBox::AcceptRole);
        box.exec();
    };
    p.share = [share](QWidget* parent, const QString& path, const QString& subject) {
        CapsuleShareDialog dialog(share, path, subject, false, {}, parent);
        dialog.exec();
    };
    return p;
}

DecryptedFileViewer::DecryptedFileViewer(DecryptedFileData fileData, bool allowExport, ViewerServices services,
                                         QWidget* parent)
    : DecryptedFileViewer(std::make_shared<DecryptedFileData>(std::move(fileData)), allowExport, std::move(services),
                          parent)
{
}

DecryptedFileViewer::DecryptedFileViewer(std::shared_ptr<DecryptedFileData> fileData, bool allowExport,
                                         ViewerServices services, QWidget* parent)
    : QWidget(parent)
    , _file(fileData ? std::move(fileData) : std::make_shared<DecryptedFileData>())
    , _allowExport(allowExport)
    , _kind(viewerKindOf(*_file))
    , _matchExtension(DecryptedFileData::matchingExtension(_file->fileExtension, _file->fileName))
    , _services(std::move(services))
{
    setObjectName(QStringLiteral("decryptedFileViewer"));
    _buildFrame();
    _overlay = new BlockingProgressOverlay(this);
    _start();
}

DecryptedFileViewer::~DecryptedFileViewer()
{
    _textCancelled->store(true);
    // Release the renderer before the bytes it reads from.
    if (_pdfView)
        _pdfView->setDocument(nullptr);
    delete _pdf;
    delete _pdfBuffer;
    if (_file.use_count() == 1 && _file->data.isDetached())
        _file->data.fill('\0');
}

void DecryptedFileViewer::_buildFrame()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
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
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("viewerBack"));
    back->setIcon(themedIcon(QStringLiteral("back"), QPalette::WindowText));
    back->setToolTip(L::get(QStringLiteral("back")));
    connect(back, &QToolButton::clicked, this, &DecryptedFileViewer::_back);
    row->addWidget(back);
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
    auto* title = plainLabel(_file->fileName, "viewerTitle");
    title->setWordWrap(false);
    title->setProperty("textStyle", "titleLarge");
    row->addWidget(title, 1);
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
        auto* banner = plainLabel(L::get(QStringLiteral("viewer_secure_mode_message")), "viewerSecureBanner");
        banner->setAutoFillBackground(true);
        QPalette palette = banner->palette();
        palette.setColor(QPalette::Window, kSecureRed.darker(115));
        palette.setColor(QPalette::WindowText, Qt::white);
        banner->setPalette(palette);
        banner->setContentsMargins(16, 8, 16, 8);
        column->addWidget(banner);
    }
    _content = new QStackedWidget;
    column->addWidget(_content, 1);
    _pages->addWidget(page);
}

bool DecryptedFileViewer::busy() const
{
    return _overlay->isActive();
}

QWidget* DecryptedFileViewer::currentViewWidget() const
{
    return _nested ? _nested->currentViewWidget() : _viewWidget;
}

void DecryptedFileViewer::_show(View view, QWidget* widget)
{
    if (_viewWidget) {
        _content->removeWidget(_viewWidget);
        _viewWidget->deleteLater();
    }
    _viewWidget = widget;
    _content->addWidget(widget);
    _content->setCurrentWidget(widget);
    _view = view;
    emit viewShown(view);
}

void DecryptedFileViewer::_showLoading(const QString& message)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("viewerLoading"));
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setMaximumWidth(280);
    column->addWidget(bar, 0, Qt::AlignHCenter);
    auto* label = plainLabel(message);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch(1);
    _show(View::Loading, box);
}

void DecryptedFileViewer::_showUniversal()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("viewerUniversal"));
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(appPixmap(QStringLiteral("info"), 64, palette().color(QPalette::WindowText)));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    for (QLabel* label : {plainLabel(L::get(QStringLiteral("viewer_preview_not_available"))),
                          plainLabel(viewerDisplayName(*_file), "viewerUniversalName")}) {
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    }
    if (_allowExport) {
        auto* button = new QPushButton(L::get(QStringLiteral("viewer_export_action")));
        button->setObjectName(QStringLiteral("viewerExportButton"));
        connect(button, &QPushButton::clicked, this, &DecryptedFileViewer::startExport);
        column->addWidget(button, 0, Qt::AlignHCenter);
    } else {
        auto* blocked = plainLabel(L::get(QStringLiteral("viewer_export_blocked")), "viewerExportBlocked");
        blocked->setAlignment(Qt::AlignCenter);
        column->addWidget(blocked);
    }
    column->addStretch(1);
    _show(View::Universal, box);
}

void DecryptedFileViewer::_showText(const QString& text, int pixelSize, bool relaxedLines, View view)
{
    // Plain files read best monospaced; document text keeps the normal face.
    QFont font = view == View::Text ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : this->font();
    font.setPixelSize(pixelSize);
    if (!relaxedLines) {
        auto* edit = new QPlainTextEdit;
        edit->setObjectName(QStringLiteral("viewerText"));
        edit->setReadOnly(true);
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        edit->setFont(font);
        edit->setPlainText(text);
        _show(view, edit);
        return;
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
    _show(view, edit);
}

void DecryptedFileViewer::_start()
{
    using K = ViewerContentKind;
    switch (_kind) {
    case K::Text:
        return _startText();
    case K::Image:
        return _startImage();
    case K::Svg:
        return _startSvg();
    case K::Pdf:
        return _startPdf();
    case K::WordProcessor:
        return _startWordProcessor();
    case K::Presentation:
        return _startPresentation();
    case K::Spreadsheet:
        return _startSpreadsheet();
    case K::Archive:
        return _startArchive();
    case K::Video:
    case K::Audio:  // played by the media playback once it exists; until then the universal view
    case K::Other:
        return _showUniversal();
    }
}

void DecryptedFileViewer::_startText()
{
    _showLoading(L::get(QStringLiteral("loading")));
    const QByteArray bytes = _file->data;
    runInBackground<QString>(
        this, [bytes](const ProgressReport&) { return QString::fromUtf8(bytes); }, {},
        [this](BackgroundOutcome<QString> outcome) {
            if (!outcome.value)
                return _showUniversal();
            const QString& text = *outcome.value;
            if (text.size() <= kTextHeadChars)
                return _showText(text, 14, false, View::Text);
            // A long text shows its beginning at once; the whole document is
            // built off the GUI thread (a million lines take seconds) and
            // swapped in when ready.
            const qsizetype cut = text.lastIndexOf(u'\n', kTextHeadChars);
            _textComplete = false;
            _showText(text.left(cut > 0 ? cut + 1 : kTextHeadChars), 14, false, View::Text);
            const QPointer<QPlainTextEdit> edit = qobject_cast<QPlainTextEdit*>(_viewWidget);
            QThread* guiThread = thread();
            const std::shared_ptr<std::atomic_bool> cancelled = _textCancelled;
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
                    _textDocument = *whole.value;
                    QTextDocument* doc = _textDocument.get();
                    doc->setDefaultFont(edit->font());
                    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
                    const int scroll = edit->verticalScrollBar()->value();
                    edit->setDocument(doc);
                    edit->verticalScrollBar()->setValue(scroll);
                    _textComplete = true;
                });
        });
}

void DecryptedFileViewer::_startImage()
{
    _showLoading(L::get(QStringLiteral("loading")));
    const QByteArray bytes = _file->data;
    runInBackground<QImage>(
        this,
        [bytes](const ProgressReport&) {
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            reader.setAutoTransform(true);
            const QSize size = reader.size();
            // Decode straight to display size where the format allows it.
            if (size.isValid() && (size.width() > kMaxImageSide || size.height() > kMaxImageSide))
                reader.setScaledSize(size.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio));
            QImage image = reader.read();
            if (image.isNull())
                throw LocalizedError(QStringLiteral("viewer_document_unreadable"));
            if (image.width() > kMaxImageSide || image.height() > kMaxImageSide)
                image = image.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            return image;
        },
        {},
        [this](BackgroundOutcome<QImage> outcome) {
            if (!outcome.value)
                return _showUniversal();
            auto* scene = new QGraphicsScene;
            scene->addItem(new QGraphicsPixmapItem(QPixmap::fromImage(*outcome.value)));
            auto* view = new ZoomableView(scene);
            scene->setParent(view);
            view->setObjectName(QStringLiteral("viewerImage"));
            _show(View::Image, view);
        });
}

void DecryptedFileViewer::_startSvg()
{
    auto renderer = std::make_unique<QSvgRenderer>(_file->data);
    if (!renderer->isValid())
        return _showUniversal();
    auto* scene = new QGraphicsScene;
    auto* item = new QGraphicsSvgItem;
    auto* view = new ZoomableView(scene);
    scene->setParent(view);
    renderer->setParent(view);
    item->setSharedRenderer(renderer.release());
    scene->addItem(item);
    view->setObjectName(QStringLiteral("viewerSvg"));
    _show(View::Svg, view);
}

void DecryptedFileViewer::_startPdf()
{
    _pdfBuffer = new QBuffer(this);
    _pdfBuffer->setData(_file->data);
    _pdfBuffer->open(QIODevice::ReadOnly);
    _pdf = new QPdfDocument(this);

    // Owned by the viewer until the document is ready to be shown.
    auto* box = new QWidget(this);
    box->hide();
    box->setObjectName(QStringLiteral("viewerPdf"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    _pdfView = new QPdfView(box);
    _pdfView->setPageMode(QPdfView::PageMode::MultiPage);
    _pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    _pdfView->setDocument(_pdf);
    column->addWidget(_pdfView, 1);
    auto* nav = new QHBoxLayout;
    nav->addStretch(1);
    _pdfPageLabel = plainLabel(QString(), "viewerPdfPage");
    _pdfPageLabel->setWordWrap(false);
    nav->addWidget(_pdfPageLabel);
    _pdfUp = new QToolButton;
    _pdfUp->setObjectName(QStringLiteral("viewerPdfUp"));
    _pdfUp->setArrowType(Qt::UpArrow);
    _pdfUp->setToolTip(L::get(QStringLiteral("back")));
    _pdfDown = new QToolButton;
    _pdfDown->setObjectName(QStringLiteral("viewerPdfDown"));
    _pdfDown->setArrowType(Qt::DownArrow);
    _pdfDown->setToolTip(L::get(QStringLiteral("next")));
    nav->addWidget(_pdfUp);
    nav->addWidget(_pdfDown);
    nav->addStretch(1);
    column->addLayout(nav);

    QPdfPageNavigator* navigator = _pdfView->pageNavigator();
    connect(_pdfUp, &QToolButton::clicked, this, [this, navigator] {
        if (navigator->currentPage() > 0)
            navigator->jump(navigator->currentPage() - 1, {}, 0);
    });
    connect(_pdfDown, &QToolButton::clicked, this, [this, navigator] {
        if (navigator->currentPage() + 1 < _pdf->pageCount())
            navigator->jump(navigator->currentPage() + 1, {}, 0);
    });
    connect(navigator, &QPdfPageNavigator::currentPageChanged, this, &DecryptedFileViewer::_updatePdfNavigation);
    connect(_pdf, &QPdfDocument::pageCountChanged, this, &DecryptedFileViewer::_updatePdfNavigation);
    connect(_pdf, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
        if (status == QPdfDocument::Status::Error)
            _failPdf();
        else if (status == QPdfDocument::Status::Ready && _view == View::Loading && !_pdfFailed)
            _show(View::Pdf, _pdfView->parentWidget());
        else if (status == QPdfDocument::Status::Ready)
            _updatePdfNavigation();
    });
    _showLoading(L::get(QStringLiteral("loading")));
    _updatePdfNavigation();
    _pdf->load(_pdfBuffer);
    if (_pdf->status() == QPdfDocument::Status::Ready && _view == View::Loading)
        _show(View::Pdf, box);
    else if (_pdf->status() == QPdfDocument::Status::Error)
        _failPdf();
}

void DecryptedFileViewer::_failPdf()
{
    if (_pdfFailed)
        return;
    _pdfFailed = true;
    _showUniversal();
}

void DecryptedFileViewer::_updatePdfNavigation()
{
    if (!_pdf || !_pdfView)
        return;
    const int page = _pdfView->pageNavigator()->currentPage() + 1;
    if (!_pdfPageLabel)
        return;
    const int count = _pdf->pageCount();
    _pdfPageLabel->setText(count > 0 ? QStringLiteral("%1 / %2").arg(page).arg(count) : QString::number(page));
    _pdfUp->setEnabled(page >= 2);
    _pdfDown->setEnabled(page < count);
}

void DecryptedFileViewer::_startWordProcessor()
{
    static const QStringList docxFamily{QStringLiteral(".docx"), QStringLiteral(".docm"), QStringLiteral(".dotx")};
    const bool docx = docxFamily.contains(_matchExtension);
    _showLoading(L::get(QStringLiteral("viewer_loading_word")));
    const QByteArray bytes = _file->data;
    const QString extension = _matchExtension;
    runInBackground<QString>(
        this,
        [bytes, extension, docx](const ProgressReport&) {
            if (!docx)
                return text_extraction::wordProcessorText(bytes, extension);
            // The package's own paragraphs; the run pattern when they give nothing.
            const QString text = text_extraction::docxText(bytes);
            return text.trimmed().isEmpty() ? text_extraction::wordProcessorText(bytes, QStringLiteral(".dot")) : text;
        },
        {},
        [this, docx](BackgroundOutcome<QString> outcome) {
            if (!outcome.value || outcome.value->trimmed().isEmpty())
                return _showUniversal();
            _showText(*outcome.value, docx ? 15 : 14, !docx, View::Document);
        });
}

void DecryptedFileViewer::_startPresentation()
{
    _showLoading(L::get(QStringLiteral("loading")));
    const QByteArray bytes = _file->data;
    const QString extension = _matchExtension;
    runInBackground<QString>(
        this,
        [bytes, extension](const ProgressReport&) { return text_extraction::presentationText(bytes, extension); },
        {},
        [this](BackgroundOutcome<QString> outcome) {
            if (!outcome.value || outcome.value->trimmed().isEmpty())
                return _showUniversal();
            _showText(*outcome.value, 14, true, View::Document);
        });
}

void DecryptedFileViewer::_startSpreadsheet()
{
    static const QStringList packages{QStringLiteral(".xlsx"), QStringLiteral(".xlsm"), QStringLiteral(".xltx")};
    if (!packages.contains(_matchExtension))
        return _showUniversal();  // binary and OpenDocument workbooks have no reader here
    _showLoading(L::get(QStringLiteral("viewer_loading_excel")));
    const QByteArray bytes = _file->data;
    runInBackground<SpreadsheetTable>(
        this, [bytes](const ProgressReport&) { return XlsxReader::readFirstSheet(bytes); }, {},
        [this](BackgroundOutcome<SpreadsheetTable> outcome) {
            if (!outcome.value || outcome.value->rows.isEmpty())
                return _showUniversal();
            const SpreadsheetTable& sheet = *outcome.value;
            auto* table = new QTableWidget(int(sheet.rows.size()), sheet.columnCount);
            table->setObjectName(QStringLiteral("viewerTable"));
            table->setHorizontalHeaderLabels(QStringList(sheet.columnCount, QString()));
            table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
            for (int r = 0; r < sheet.rows.size(); ++r)
                for (int c = 0; c < sheet.columnCount; ++c)
                    table->setItem(r, c, new QTableWidgetItem(sheet.rows.at(r).at(c)));
            _show(View::Table, table);
        });
}

void DecryptedFileViewer::_startArchive()
{
    if (_matchExtension == QLatin1String(".rar") || _matchExtension == QLatin1String(".7z"))
        return _showUniversal();
    _showLoading(L::get(QStringLiteral("loading")));
    const QByteArray bytes = _file->data;
    const QString extension = _matchExtension;
    const QString fileName = _file->fileName;
    runInBackground<std::shared_ptr<memory_archive::Listing>>(
        this,
        [bytes, extension, fileName](const ProgressReport&) {
            ArchiveBudget budget;
            return std::make_shared<memory_archive::Listing>(
                memory_archive::listForViewer(bytes, extension, fileName, budget));
        },
        {},
        [this](BackgroundOutcome<std::shared_ptr<memory_archive::Listing>> outcome) {
            if (!outcome.value || (*outcome.value)->entries.isEmpty())
                return _showUniversal();
            _archive = *outcome.value;
            auto* list = new QListWidget;
            list->setObjectName(QStringLiteral("viewerArchive"));
            const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
            const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
            for (const ArchiveEntry& entry : _archive->entries) {
                const QString text = entry.isDirectory ? entry.name
                                                       : entry.name + QStringLiteral("  ·  ") + viewerSizeText(entry.size);
                list->addItem(new QListWidgetItem(entry.isDirectory ? folderIcon : fileIcon, text));
            }
            connect(list, &QListWidget::itemActivated, this,
                    [this, list](QListWidgetItem* item) { openArchiveEntry(list->row(item)); });
            connect(list, &QListWidget::itemClicked, this,
                    [this, list](QListWidgetItem* item) { openArchiveEntry(list->row(item)); });
            _show(View::Archive, list);
        });
}

void DecryptedFileViewer::openArchiveEntry(int index)
{
    if (!_archive || index < 0 || index >= _archive->entries.size() || _archive->entries.at(index).isDirectory
        || _nested || _overlay->isActive())
        return;
    const std::shared_ptr<memory_archive::Listing> archive = _archive;
    const QString name = archive->entries.at(index).name;
    const bool allowExport = _allowExport;
    _overlay->start(L::get(QStringLiteral("loading")));
    runInBackground<DecryptedFileData>(
        this,
        [archive, index, name, allowExport](const ProgressReport&) {
            ArchiveBudget budget;
            return entryRecord(memory_archive::extractListed(*archive, index, budget), name, allowExport);
        },
        {},
        [this](BackgroundOutcome<DecryptedFileData> outcome) {
            _overlay->dismiss();
            if (!outcome.value) {
                // An entry past the budget (or damaged) leaves nothing to list.
                _archive.reset();
                return _showUniversal();
            }
            // The nested viewer inherits this viewer's export permission.
            _nested = new DecryptedFileViewer(std::move(*outcome.value), _allowExport, _services);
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
    _pages->setCurrentIndex(0);
}

void DecryptedFileViewer::_back()
{
    if (Navigation* nav = Navigation::of(this); nav && nav->currentScreen() == this && nav->canGoBack())
        return nav->back();
    emit closeRequested();
}

std::shared_ptr<ViewerExport> DecryptedFileViewer::_exporter()
{
    if (!_export)
        _export = std::make_shared<ViewerExport>(_services.folders, _services.random);
    return _export;
}

void DecryptedFileViewer::startExport()
{
    const QString errorTitle = L::get(QStringLiteral("error"));
    if (!_allowExport) {
        _services.prompts.inform(this, errorTitle, L::get(QStringLiteral("viewer_export_blocked")));
        return;
    }
    if (_overlay->isActive())
        return;
    if (ViewerExport::isTooLarge(_file->data.size())) {
        _services.prompts.inform(this, errorTitle,
                        L::fmt(QStringLiteral("viewer_file_too_large_export"), {{QStringLiteral("0"), QStringLiteral("2048")}}));
        return;
    }
    _overlay->start(L::get(QStringLiteral("loading")));
    std::shared_ptr<ViewerExport> exporter = _exporter();
    const std::shared_ptr<DecryptedFileData> file = _file;
    const bool allowExport = _allowExport;
    runInBackground<QString>(
        this, [exporter, file, allowExport](const ProgressReport&) { return exporter->writeCopy(*file, allowExport); },
        {},
        [this, errorTitle](BackgroundOutcome<QString> outcome) {
            _overlay->dismiss();
            if (!outcome.value) {
                _services.prompts.inform(this, errorTitle,
                                L::fmt(QStringLiteral("viewer_export_error"),
                                       {{QStringLiteral("0"), userFriendlyError(outcome.error)}}));
                return;
            }
            _exportCopied(*outcome.value);
        });
}

void DecryptedFileViewer::_exportCopied(const QString& copyPath)
{
    const QString fileLine = L::get(QStringLiteral("viewer_file_label")) + QStringLiteral(": ") + viewerDisplayName(*_file);
    const QString sizeLine = L::get(QStringLiteral("viewer_size_label")) + QStringLiteral(": ")
                             + viewerSizeText(_file->data.size());
    switch (_services.prompts.chooseExport(this, fileLine, sizeLine)) {
    case ViewerExportChoice::Cancel:
        _exporter()->discardCopy(copyPath);
        return;
    case ViewerExportChoice::Save:
        return _save(copyPath);
    case ViewerExportChoice::Share:
        try {
            _lastSavedPath = copyPath;
            _services.prompts.share(this, copyPath, _file->fileName);
        } catch (const std::exception& e) {
            _services.prompts.inform(this, L::get(QStringLiteral("error")),
                            L::fmt(QStringLiteral("viewer_share_error"),
                                   {{QStringLiteral("0"), ErrorHandler::getUserFriendlyError(e)}}));
        }
        return;
    }
}

void DecryptedFileViewer::_save(const QString& copyPath)
{
    _overlay->start(L::get(QStringLiteral("loading")));
    std::shared_ptr<ViewerExport> exporter = _exporter();
    const std::shared_ptr<DecryptedFileData> file = _file;
    const bool allowExport = _allowExport;
    runInBackground<QString>(
        this,
        [exporter, copyPath, file, allowExport](const ProgressReport&) {
            return exporter->saveCopy(copyPath, *file, allowExport);
        },
        {},
        [this, copyPath](BackgroundOutcome<QString> outcome) {
            _overlay->dismiss();
            if (!outcome.value) {
                _exporter()->discardCopy(copyPath);
                QString message;
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const LocalizedError& e) {
                    message = e.key() == QLatin1String("viewer_save_folder_not_found")
                                  ? e.message()
                                  : L::fmt(QStringLiteral("viewer_save_error"),
                                           {{QStringLiteral("0"), ErrorHandler::getUserFriendlyError(e)}});
                } catch (...) {
                    message = L::fmt(QStringLiteral("viewer_save_error"),
                                     {{QStringLiteral("0"), userFriendlyError(outcome.error)}});
                }
                _services.prompts.inform(this, L::get(QStringLiteral("error")), message);
                return;
            }
            _lastSavedPath = *outcome.value;
            _services.prompts.inform(this, L::get(QStringLiteral("viewer_success")),
                            L::fmt(QStringLiteral("viewer_file_saved_as"),
                                   {{QStringLiteral("0"), QFileInfo(*outcome.value).fileName()}}));
        });
}

} // namespace quillora
