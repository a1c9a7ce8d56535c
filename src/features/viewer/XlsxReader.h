#pragma once

#include <QByteArrayView>
#include <QList>
#include <QStringList>

namespace quillora {

// The first rows of a workbook's first sheet, every cell as text, rows with
// only empty cells left out; every row has `columnCount` cells. `capped` when
// the sheet holds more than is shown: rows past the limit, cells past the
// last column (XFD), or more cells than the table may hold.
struct SpreadsheetTable {
    QList<QStringList> rows;
    int columnCount = 0;
    bool capped = false;
};

// Reads XLSX (and XLSM/XLTX) packages held in memory. The sheet is streamed
// and reading stops at the row or cell limit, so a huge workbook costs little
// more than its shared strings. Rows are counted as they come: a row number
// in the file only ever moves forward, so a repeated or negative one cannot
// hold the count back. Throws LocalizedError for anything unreadable.
class XlsxReader {
public:
    static constexpr int kMaxRows = 100;
    static constexpr int kMaxColumns = 16384;  // A to XFD
    // Every row is as wide as the widest, so this bounds rows x columns.
    static constexpr qint64 kMaxCells = 262144;

    static SpreadsheetTable readFirstSheet(QByteArrayView package, int maxRows = kMaxRows);
};

} // namespace quillora
