/*
 * Lists an archive's entries in the viewer. start builds the listing on a worker thread, then
 * fills a list widget on the GUI thread with folder or file icons and sizes. Clicking or
 * activating an item emits entryActivated with its row, which is also the entry's index in the
 * kept listing.
 */
#include "features/viewer/ui/ViewerPages.h"

#include "ui/BackgroundTask.h"

#include <QListWidget>
#include <QStyle>

namespace quillora {

ArchivePage::ArchivePage(const DecryptedFileData& file, QString matchExtension)
    : ViewerPage(file), _extension(std::move(matchExtension))
{
}

void ArchivePage::start()
{
    // A copy of the record, not of the bytes: the worker may outlive the page,
    // and whichever record goes last wipes them.
    const DecryptedFileData held = _file;
    const QString extension = _extension;
    const QString fileName = _file.fileName;
    runInBackground<std::shared_ptr<memory_archive::Listing>>(
        this,
        [held, extension, fileName](const ProgressReport&) {
            const QByteArray& bytes = held.data;
            ArchiveBudget budget;
            return std::make_shared<memory_archive::Listing>(
                memory_archive::listForViewer(bytes, extension, fileName, budget));
        },
        {},
        [this](BackgroundOutcome<std::shared_ptr<memory_archive::Listing>> outcome) {
            // A failed listing or an empty archive hands over to giveUp; the listing is kept only
            // on success.
            if (!outcome.value || (*outcome.value)->entries.isEmpty())
                return giveUp();
            // Kept so that a row index can later pick the same entry for extraction.
            _listing = *outcome.value;
            auto* list = new QListWidget;
            list->setObjectName(QStringLiteral("viewerArchive"));
            const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
            const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
            for (const ArchiveEntry& entry : _listing->entries) {
                const QString text = entry.isDirectory ? entry.name
                                                       : entry.name + QStringLiteral("  ·  ") + viewerSizeText(entry.size);
                list->addItem(new QListWidgetItem(entry.isDirectory ? folderIcon : fileIcon, text));
            }
            // A single click and an activation both open the entry.
            connect(list, &QListWidget::itemActivated, this,
                    [this, list](QListWidgetItem* item) { emit entryActivated(list->row(item)); });
            connect(list, &QListWidget::itemClicked, this,
                    [this, list](QListWidgetItem* item) { emit entryActivated(list->row(item)); });
            showContent(ViewerView::Archive, list);
        });
}

} // namespace quillora
