#pragma once

#include <QStringList>

#include <functional>

class QMimeData;
class QWidget;

namespace quillora {

// Local regular files among dropped URLs, in order, without repeats.
QStringList droppedLocalFiles(const QMimeData* mime);

// Lets `target` take files dropped on it. `wants` says whether it takes
// these files now (a busy screen or a card for one file says no, and the
// drag goes on to the widgets around it, up to the window); `take` gets
// them on the drop.
void takeFileDrops(QWidget* target, std::function<bool(const QStringList& files)> wants,
                   std::function<void(const QStringList& files)> take);

// The usual rule of a card that holds one file: exactly one, while `idle`.
void takeOneFileDrop(QWidget* target, std::function<bool()> idle, std::function<void(const QString& file)> take);

} // namespace quillora
