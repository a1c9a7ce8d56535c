#include "features/viewer/ui/ViewerPages.h"

#include "core/text/Localization.h"
#include "features/viewer/XlsxReader.h"
#include "ui/BackgroundTask.h"

#include <QTableWidget>

namespace quillora {

QString TablePage::loadingText() const
{
    return L::get(QStringLiteral("viewer_loading_excel"));
}

void TablePage::start()
{
    // A copy of the record, not of the bytes: the worker may outlive the page,
    // and whichever record goes last wipes them.
    const DecryptedFileData held = _file;
    runInBackground<SpreadsheetTable>(
        this, [held](const ProgressReport&) { return XlsxReader::readFirstSheet(held.data); }, {},
        [this](BackgroundOutcome<SpreadsheetTable> outcome) {
            if (!outcome.value || outcome.value->rows.isEmpty())
                return giveUp();
            const SpreadsheetTable& sheet = *outcome.value;
            auto* table = new QTableWidget(int(sheet.rows.size()), sheet.columnCount);
            table->setObjectName(QStringLiteral("viewerTable"));
            table->setHorizontalHeaderLabels(QStringList(sheet.columnCount, QString()));
            table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
            for (int r = 0; r < sheet.rows.size(); ++r)
                for (int c = 0; c < sheet.columnCount; ++c)
                    table->setItem(r, c, new QTableWidgetItem(sheet.rows.at(r).at(c)));
            showContent(ViewerView::Table, table);
        });
}

} // namespace quillora
