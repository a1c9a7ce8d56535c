#pragma once

#include <QImage>
#include <QString>

namespace quillora {

// The text as a QR code (UTF-8, error correction M), black on white with a
// four-module quiet zone, each module `scale` pixels. A null image when the
// text does not fit in a QR code.
QImage makeQrImage(const QString& text, int scale = 4);

} // namespace quillora
