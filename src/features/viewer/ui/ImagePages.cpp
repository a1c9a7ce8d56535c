/*
 * Shows raster images and SVG drawings in a view that zooms with the wheel and pans by dragging.
 * Raster bytes are decoded on a background worker and capped at 2560 pixels per side, and the
 * result is put into a scene on the UI thread. An SVG is parsed on the spot and drawn through a
 * renderer that the view owns. Either page gives up, so the viewer falls back, when the bytes
 * cannot be read.
 */
#include "features/viewer/ui/ViewerPages.h"

#include "core/text/LocalizedError.h"
#include "ui/BackgroundTask.h"

#include <QBuffer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSvgItem>
#include <QGraphicsView>
#include <QImageReader>
#include <QSvgRenderer>
#include <QWheelEvent>

namespace quillora {
namespace {

// The longest side kept after decoding: a 5120 x 2880 picture ends up 2560 x 1440.
constexpr int kMaxImageSide = 2560;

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
        // The view takes ownership of the scene, so the scene and its items are deleted with the
        // view.
        scene->setParent(this);
    }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        const double factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
        const double next = transform().m11() * factor;
        // Each notch multiplies the scale by 1.25 or 0.8, and a step that would leave 0.05 to 20
        // is dropped. At 16, a further zoom-in gives 20 and is taken; at 20 it would give 25 and
        // is ignored.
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
        // Resetting first means an earlier fit never carries over. A picture that already fits
        // stays at 1:1, while a larger one is scaled down with its aspect kept.
        resetTransform();
        if (content.width() > room.width() || content.height() > room.height())
            fitInView(content, Qt::KeepAspectRatio);
    }

private:
    bool _zoomed = false;
};

} // namespace

void ImagePage::start()
{
    // A copy of the record, not of the bytes: the worker may outlive the page,
    // and whichever record goes last wipes them.
    const DecryptedFileData held = _file;
    runInBackground<QImage>(
        this,
        [held](const ProgressReport&) {
            const QByteArray& bytes = held.data;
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
                throw LocalizedError::damaged(QStringLiteral("viewer_document_unreadable"));
            // Covers formats that ignore setScaledSize, and images whose size the reader could not
            // tell before decoding.
            if (image.width() > kMaxImageSide || image.height() > kMaxImageSide)
                image = image.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            return image;
        },
        {},
        [this](BackgroundOutcome<QImage> outcome) {
            // Without a value the decode did not yield an image, and the page gives up.
            if (!outcome.value)
                return giveUp();
            auto* scene = new QGraphicsScene;
            scene->addItem(new QGraphicsPixmapItem(QPixmap::fromImage(*outcome.value)));
            auto* view = new ZoomableView(scene);
            view->setObjectName(QStringLiteral("viewerImage"));
            showContent(ViewerView::Image, view);
        });
}

void SvgPage::start()
{
    auto renderer = std::make_unique<QSvgRenderer>(_file.data);
    if (!renderer->isValid())
        return giveUp();
    auto* scene = new QGraphicsScene;
    auto* item = new QGraphicsSvgItem;
    auto* view = new ZoomableView(scene);
    // The renderer lives in the unique_ptr until the view parents it, so the early return above
    // frees it. setSharedRenderer does not take ownership, so the view is what deletes it.
    renderer->setParent(view);
    item->setSharedRenderer(renderer.release());
    scene->addItem(item);
    view->setObjectName(QStringLiteral("viewerSvg"));
    showContent(ViewerView::Svg, view);
}

} // namespace quillora
