#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quillora {

// Small line icons drawn from SVG in one colour, so no emoji font is needed:
// lock, unlock, folder, eye, download, pin, edit, gear, sun, moon, info,
// sync, back, capsule, tutorial, batch, policies, chevron.
QPixmap appPixmap(const QString& name, int size, const QColor& color);
QIcon appIcon(const QString& name, const QColor& color);

} // namespace quillora
