#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

namespace quillora {

// Small line icons drawn from SVG in one colour, so no emoji font is needed:
// lock, unlock, folder, eye, download, pin, edit, gear, sun, moon, info,
// sync, back, capsule, tutorial, batch, policies, chevron, bolt, shield,
// help, target, clock, image, check, search, share, file, trash.
QPixmap appPixmap(const QString& name, int size, const QColor& color);
QIcon appIcon(const QString& name, const QColor& color);
// Drawn at paint time in the application palette's colour for `role`, so it
// follows a change of theme; disabled icons use the disabled colour.
QIcon themedIcon(const QString& name, QPalette::ColorRole role = QPalette::ButtonText);

} // namespace quillora
