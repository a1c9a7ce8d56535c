/*
 * Builds the mark as SVG text by filling in its colour placeholder, then renders that into a
 * pixmap that stays sharp on high-density screens.
 */
#include "ui/BrandMark.h"

#include <QPainter>
#include <QSvgRenderer>

namespace quillora {

QByteArray brandMarkSvg(const QColor& color)
{
    QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<path fill="COLOR" fill-rule="evenodd" d="M53 6C36 9 22 21 17 38l-4 15 2 2 4-6c17-3 31-15 36-34zM35 24a5 5 0 1 0 0.01 0zM33.5 31l-3 9h6z"/>
<path fill="none" stroke="COLOR" stroke-width="3" stroke-linecap="round" d="M11 58h26"/>
</svg>)";
    return svg.replace("COLOR", color.name().toLatin1());
}

QPixmap brandMarkPixmap(int size, const QColor& color, qreal devicePixelRatio)
{
    // Pixels scale with the ratio while drawing stays in logical units: size 32 at ratio 2 gives a
    // 64-pixel pixmap drawn over 32 units.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap's contents are undefined, so it is cleared before drawing.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(brandMarkSvg(color));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

} // namespace quillora
