/*
 * Hands data to QGuiApplication's clipboard, returning false when no clipboard exists.
 */
#include "core/platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quillora {

bool SystemClipboard::setMimeData(std::unique_ptr<QMimeData> data)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !data)
        return false;
    // release gives up ownership only after both checks pass; on an early false return the
    // unique_ptr still deletes the data.
    clipboard->setMimeData(data.release());
    return true;
}

bool SystemClipboard::setText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return true;
}

} // namespace quillora
