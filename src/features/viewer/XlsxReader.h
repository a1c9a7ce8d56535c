#pragma once

#include <QByteArrayView>
#include <QList>
#include <QStringList>

namespace quillora {

// The first rows of a workbook's first sheet, every cell as text, rows with
// only empty cells left out; every row has `columnCount` cells.
struct SpreadsheetTable {
    QList<QStringList> rows;
    int columnCount = 0;
};

// Reads XLSX (and XLSM/XLTX) packages held in memory. The sheet is streamed
// and reading stops at the row limit, so a huge workbook costs little more
// than its shared strings. Throws LocalizedError for anything unreadable.
class XlsxReader {
public:
    static constexpr int kMaxRows = 100;

    static SpreadsheetTable readFirstSheet(QByteArrayView package, int maxRows = kMaxRows);
};

} // namespace quillora
