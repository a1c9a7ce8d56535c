/*
 * Renders text as a QR code image. libqrencode encodes the UTF-8 bytes at level M, with version 0
 * so that it picks the smallest size that fits, and the dark modules are then painted as squares
 * into a white grayscale image that has a quiet border.
 */
#include "features/geo_relay/QrCode.h"

#include <qrencode.h>

#include <memory>

namespace quillora {

QImage makeQrImage(const QString& text, int scale)
{
    const QByteArray utf8 = text.toUtf8();
    // The unique_ptr uses QRcode_free as its deleter, so the encoded code is released on every
    // return, the early one included.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeData(int(utf8.size()),
                                                                          reinterpret_cast<const unsigned char*>(utf8.constData()),
                                                                          0, QR_ECLEVEL_M),
                                                         &QRcode_free);
    // Encoding fails when the text is too long, and a scale below 1 would give an empty image;
    // both cases return a null QImage.
    if (!code || scale < 1)
        return {};
    constexpr int kQuiet = 4;
    // A 21-module code plus 4 quiet modules on each side is 29 modules wide, which is 116 pixels
    // at scale 4.
    const int modules = code->width + 2 * kQuiet;
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) {
            // Only bit 0 of each module byte means dark; the other bits are libqrencode's flags
            // for the module's role.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                uchar* line = image.scanLine((y + kQuiet) * scale + dy);
                for (int dx = 0; dx < scale; ++dx)
                    line[(x + kQuiet) * scale + dx] = 0;
            }
        }
    return image;
}

} // namespace quillora
