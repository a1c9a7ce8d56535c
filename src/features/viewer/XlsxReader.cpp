/*
 * Reads the first sheet of an XLSX package held in memory into a small table of text.
 * firstSheetPath and sharedStrings extract whole entries from the zip. memory_archive::read then
 * hands the sheet's bytes to SheetParser chunk by chunk, and the parser builds rows until the row
 * or cell limit stops it. All of these reads share one ArchiveBudget. Last, readFirstSheet drops
 * rows whose cells are all empty and pads the rest to the widest row.
 */
#include "features/viewer/XlsxReader.h"

#include "core/text/LocalizedError.h"
#include "features/viewer/MemoryArchive.h"

#include <QXmlStreamReader>

namespace quillora {
namespace {

const QString kRelationships = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

[[noreturn]] void unreadable()
{
    throw LocalizedError::damaged(QStringLiteral("viewer_document_unreadable"));
}

QByteArray entry(QByteArrayView package, const QString& name, ArchiveBudget& budget, bool required)
{
    // When extractNamed yields nothing, only a required entry is an error; an optional one reads
    // as empty XML.
    auto bytes = memory_archive::extractNamed(package, ArchiveFormat::Zip, name, budget);
    if (!bytes && required)
        unreadable();
    return bytes ? *bytes : QByteArray();
}

// The zip path of the workbook's first sheet.
QString firstSheetPath(QByteArrayView package, ArchiveBudget& budget)
{
    QString relationId;
    QXmlStreamReader workbook(entry(package, QStringLiteral("xl/workbook.xml"), budget, true));
    // Stops at the first sheet element, which is the first sheet in workbook order; its id
    // attribute is looked up in the kRelationships namespace.
    while (!workbook.atEnd() && relationId.isEmpty())
        if (workbook.readNext() == QXmlStreamReader::StartElement && workbook.name() == QLatin1String("sheet"))
            relationId = workbook.attributes().value(kRelationships, QStringLiteral("id")).toString();
    // Only the workbook is checked for XML errors; a missing or broken relationships file falls
    // through to the default path.
    if (workbook.hasError())
        unreadable();
    QXmlStreamReader rels(entry(package, QStringLiteral("xl/_rels/workbook.xml.rels"), budget, false));
    while (!relationId.isEmpty() && !rels.atEnd()) {
        if (rels.readNext() != QXmlStreamReader::StartElement || rels.name() != QLatin1String("Relationship")
            || rels.attributes().value(QStringLiteral("Id")) != relationId)
            continue;
        const QString target = rels.attributes().value(QStringLiteral("Target")).toString();
        // A target that starts with "/" is taken from the package root; any other is relative to
        // xl/, so "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml".
        return target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
    }
    // Used when the sheet has no id or no relationship matches it.
    return QStringLiteral("xl/worksheets/sheet1.xml");
}

QStringList sharedStrings(QByteArrayView package, ArchiveBudget& budget)
{
    QStringList strings;
    QXmlStreamReader xml(entry(package, QStringLiteral("xl/sharedStrings.xml"), budget, false));
    QString current;
    int phonetic = 0;  // reading hints are not part of the value
    bool inText = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            // Each si starts a new string, and all its t runs, rich-text runs included, are joined
            // into current; t text inside any open rPh is skipped because phonetic counts the rPh
            // elements still open.
            if (xml.name() == QLatin1String("si"))
                current.clear();
            else if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (xml.name() == QLatin1String("t"))
                inText = phonetic == 0;
            break;
        case QXmlStreamReader::EndElement:
            // Each si closes into exactly one entry, even an empty one, so the indexes in cells
            // stay aligned with the list.
            if (xml.name() == QLatin1String("si"))
                strings.append(current);
            else if (xml.name() == QLatin1String("rPh"))
                --phonetic;
            else if (xml.name() == QLatin1String("t"))
                inText = false;
            break;
        case QXmlStreamReader::Characters:
            if (inText)
                current.append(xml.text());
            break;
        default:
            break;
        }
    }
    // A truncated file still yields the strings read so far; any other XML error is fatal.
    if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        unreadable();
    return strings;
}

// Sentinels returned by columnOf; both are negative, so neither can be mistaken for a real
// zero-based column.
constexpr int kNoReference = -1;
constexpr int kPastLastColumn = -2;

// "BC12" -> 54 (zero-based column); kNoReference without letters,
// kPastLastColumn beyond XFD.
int columnOf(QStringView reference)
{
    int column = 0;
    qsizetype i = 0;
    // Only ASCII letters count, and the digits after them are ignored; checking the limit inside
    // the loop keeps a long run of letters from overflowing int.
    for (; i < reference.size() && reference[i] < u'\x80' && reference[i].isLetter(); ++i) {
        column = column * 26 + (reference[i].toUpper().unicode() - u'A' + 1);
        if (column > XlsxReader::kMaxColumns)
            return kPastLastColumn;
    }
    return i == 0 ? kNoReference : column - 1;
}

// Walks the sheet XML as it arrives and stops past the row limit.
class SheetParser {
public:
    // Keeps a reference to the shared strings, which must outlive the parser; in readFirstSheet
    // the local list does.
    SheetParser(const QStringList& strings, int maxRows) : _strings(strings), _maxRows(maxRows) {}

    // False once the limit is reached: no more data is needed.
    bool feed(QByteArrayView chunk)
    {
        _xml.addData(chunk.toByteArray());
        while (!_xml.atEnd()) {
            const auto token = _xml.readNext();
            // Invalid comes with an error; if that error is only a premature end, feed returns
            // true and waits for the next chunk.
            if (token == QXmlStreamReader::Invalid)
                break;
            if (!_handle(token))
                return false;
        }
        if (_xml.hasError() && _xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            unreadable();
        return true;
    }

    QList<QStringList> takeRows() { return std::move(_rows); }
    bool capped() const { return _capped; }

private:
    bool _handle(QXmlStreamReader::TokenType token)
    {
        if (token == QXmlStreamReader::StartElement) {
            const auto name = _xml.name();
            if (name == QLatin1String("row")) {
                // The row number places a row further down, never back up.
                bool ok = false;
                const qint64 index = _xml.attributes().value(QStringLiteral("r")).toLongLong(&ok);
                // With r="5" after row 2 the index jumps to 5; a missing, bad or not larger r
                // advances it by one, so r="3" after row 5 gives 6. Skipped row numbers count
                // toward maxRows but add no blank rows.
                _rowIndex = ok && index > _rowIndex ? index : _rowIndex + 1;
                // Returning false here makes feed return false, which ends the archive read early.
                if (_rowIndex > _maxRows) {
                    _capped = true;
                    return false;
                }
                _rows.append(QStringList());
                _nextColumn = 0;
            } else if (name == QLatin1String("c") && !_rows.isEmpty()) {
                // A cell without r goes right after the previous cell in this row.
                const int column = columnOf(_xml.attributes().value(QStringLiteral("r")));
                _column = column == kNoReference ? _nextColumn : column;
                // A column past XFD is marked as capped and the cell skipped (_column = -1) while
                // reading goes on; too many cells stops the whole read instead.
                if (_column < 0 || _column >= XlsxReader::kMaxColumns) {
                    _capped = true;
                    _column = -1;
                } else if (qint64(_rows.size()) * std::max(_columnCount, _column + 1) > XlsxReader::kMaxCells) {
                    _capped = true;
                    return false;
                }
                _type = _xml.attributes().value(QStringLiteral("t")).toString();
                _value.clear();
            } else if (name == QLatin1String("v") || name == QLatin1String("t")) {
                _inValue = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const auto name = _xml.name();
            if (name == QLatin1String("v") || name == QLatin1String("t"))
                _inValue = false;
            else if (name == QLatin1String("c") && !_rows.isEmpty() && _column >= 0)
                _storeCell();
        } else if (token == QXmlStreamReader::Characters && _inValue) {
            _value.append(_xml.text());
        }
        return true;
    }

    void _storeCell()
    {
        QString text = _value;
        // Type s means the value is an index into the shared strings; an index that is bad or out
        // of range leaves the cell empty. Any other type keeps its raw text.
        if (_type == QLatin1String("s")) {
            bool ok = false;
            const int index = _value.trimmed().toInt(&ok);
            text = ok && index >= 0 && index < _strings.size() ? _strings.at(index) : QString();
        } else if (_type == QLatin1String("b")) {
            // Type b is shown as TRUE or FALSE; any value other than 1 reads as FALSE.
            text = _value.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        }
        QStringList& row = _rows.last();
        // Pads with empty cells up to the column, so a row holding only C5 becomes three cells
        // with the first two empty.
        while (row.size() <= _column)
            row.append(QString());
        row[_column] = text;
        // _columnCount tracks the widest row so far and feeds the cell budget check above.
        _nextColumn = _column + 1;
        _columnCount = std::max(_columnCount, _nextColumn);
    }

    const QStringList& _strings;
    const int _maxRows;
    QXmlStreamReader _xml;
    QList<QStringList> _rows;
    qint64 _rowIndex = 0;
    int _nextColumn = 0;
    int _columnCount = 0;
    bool _capped = false;
    // -1 marks a cell being skipped; _storeCell does not run for it.
    int _column = -1;
    QString _type;
    QString _value;
    bool _inValue = false;
};

} // namespace

SpreadsheetTable XlsxReader::readFirstSheet(QByteArrayView package, int maxRows)
{
    ArchiveBudget budget;
    const QString sheetPath = firstSheetPath(package, budget);
    const QStringList strings = sharedStrings(package, budget);
    SheetParser parser(strings, maxRows);
    bool found = false;
    memory_archive::read(
        package, ArchiveFormat::Zip,
        [&](const QString& name, int) {
            // Only the first entry named sheetPath is selected for streaming; every other entry is
            // passed over.
            if (found || name != sheetPath)
                return false;
            found = true;
            return true;
        },
        [&](const QString&, QByteArrayView chunk) {
            // When feed returns false at a limit, that false goes back to the archive reader so
            // streaming can stop early.
            return parser.feed(chunk);
        },
        budget);
    // A package without the sheet entry is unreadable, even if the workbook names it.
    if (!found)
        unreadable();

    SpreadsheetTable table;
    table.capped = parser.capped();
    for (QStringList& row : parser.takeRows()) {
        // Rows of only empty cells are dropped, including rows whose cells point to missing shared
        // strings.
        if (std::all_of(row.cbegin(), row.cend(), [](const QString& cell) { return cell.isEmpty(); }))
            continue;
        // columnCount comes from kept rows only, and the loop below pads each kept row to it.
        table.columnCount = std::max(table.columnCount, static_cast<int>(row.size()));
        table.rows.append(std::move(row));
    }
    for (QStringList& row : table.rows)
        while (row.size() < table.columnCount)
            row.append(QString());
    return table;
}

} // namespace quillora
