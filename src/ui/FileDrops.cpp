/*
 * Turns drag-and-drop events on a widget into lists of local file paths and passes them to two
 * callbacks. takeFileDrops installs a filter object owned by the target. The filter reads the file
 * list once on DragEnter, asks `wants` on every enter, move and drop, and calls `take` only after
 * it has accepted a drop. takeOneFileDrop wraps both callbacks so that only a single file is
 * admitted.
 */
#include "ui/FileDrops.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace quillora {

QStringList droppedLocalFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // isFile() rejects directories and paths that no longer exist. The contains() check keeps
        // the first occurrence of a repeated path.
        if (QFileInfo(path).isFile() && !files.contains(path))
            files << path;
    }
    return files;
}

namespace {

class FileDropFilter final : public QObject {
public:
    FileDropFilter(QWidget* target, std::function<bool(const QStringList&)> wants,
                   std::function<void(const QStringList&)> take)
        : QObject(target), _wants(std::move(wants)), _take(std::move(take))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // Moves arrive many times a second; look at the files once per drag.
            if (event->type() == QEvent::DragEnter)
                _dragged = droppedLocalFiles(drag->mimeData());
            // `wants` is asked again on every move, so a screen that turns busy during a drag
            // starts refusing the drag at once.
            if (!_dragged.isEmpty() && _wants(_dragged)) {
                drag->acceptProposedAction();
                return true;
            }
            // Ignored, the drag travels on to the widgets around the card.
            drag->ignore();
            return true;
        }
        case QEvent::DragLeave:
            _dragged.clear();
            // The cached list is dropped, and the event still reaches the widget's own handling.
            return QObject::eventFilter(watched, event);
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // The drop reads its own mime data instead of the cached list and asks `wants` once
            // more before anything is taken.
            const QStringList files = droppedLocalFiles(drop->mimeData());
            if (files.isEmpty() || !_wants(files)) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            _dragged.clear();
            _take(files);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    std::function<bool(const QStringList&)> _wants;
    std::function<void(const QStringList&)> _take;
    QStringList _dragged;
};

} // namespace

void takeFileDrops(QWidget* target, std::function<bool(const QStringList& files)> wants,
                   std::function<void(const QStringList& files)> take)
{
    target->setAcceptDrops(true);
    target->installEventFilter(new FileDropFilter(target, std::move(wants), std::move(take)));
}

void takeOneFileDrop(QWidget* target, std::function<bool()> idle, std::function<void(const QString& file)> take)
{
    // Because of short-circuiting, `idle` is only called when exactly one file is dragged.
    takeFileDrops(
        target, [idle = std::move(idle)](const QStringList& files) { return files.size() == 1 && idle(); },
        [take = std::move(take)](const QStringList& files) { take(files.first()); });
}

} // namespace quillora
