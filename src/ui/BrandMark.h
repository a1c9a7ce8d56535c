#pragma once

#include <QByteArray>
#include <QColor>
#include <QPixmap>

namespace quillora {

// The product mark (a quill with a keyhole), as SVG drawn in one colour.
QByteArray brandMarkSvg(const QColor& color = Qt::white);
QPixmap brandMarkPixmap(int size, const QColor& color = Qt::white, qreal devicePixelRatio = 1.0);

} // namespace quillora
