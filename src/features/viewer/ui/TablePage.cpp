#include "features/viewer/ui/ViewerPages.h"

#include "core/text/Localization.h"
#include "features/viewer/XlsxReader.h"
#include "ui/BackgroundTask.h"

#include <QAbstractTableModel>
#include <QLabel>
#include <QLayout>
#include <QTableView>

namespace quillora {
namespace {

// Cells are handed to the view as it paints them: a wide sheet costs its
// strings, not a widget item per cell made on the GUI thread.
class SpreadsheetModel final : public QAbstractTableModel {
public:
    SpreadsheetModel(SpreadsheetTable table, QObject* parent) : QAbstractTableModel(parent), _table(std::move(table)) {}

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(_table.rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : _table.columnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        const QStringList& row = _table.rows.at(index.row());
        return index.column() < row.size() ? row.at(index.column()) : QString();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Blank column headings; rows keep their numbers.
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal)
            return QString();
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    const SpreadsheetTable _table;
};

} // namespace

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
            _capped = outcome.value->capped;
            if (_capped) {
                auto* note = viewerLabel(L::get(QStringLiteral("viewer_table_capped")), "viewerTableCapped");
                note->setContentsMargins(16, 8, 16, 8); // as the secure-mode banner above it
                layout()->addWidget(note);
            }
            auto* table = new QTableView;
            table->setObjectName(QStringLiteral("viewerTable"));
            table->setModel(new SpreadsheetModel(std::move(*outcome.value), table));
            table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
            showContent(ViewerView::Table, table);
        });
}

} // namespace quillora
