/*
 * Builds three widgets for the batch screen: a layout that wraps its items into rows, a file list
 * shown as a count line over a capped set of chips, and a results list with one row per outcome.
 * FileChips refills its FlowLayout from scratch on every setFiles, so the chips only ever show the
 * last list passed in. BatchResultsView likewise rebuilds its rows on each setResults. Its open
 * and share buttons keep no state of their own and call back through the functions the caller
 * hands in.
 */
#include "features/batch/ui/BatchParts.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QFontMetrics>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace quillora {
namespace {

// Looks a localized string up by its Latin-1 key.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

QLabel* chip(const QString& label)
{
    auto* c = new QLabel(label);
    c->setObjectName(QStringLiteral("fileChip"));
    c->setProperty("chip", true);
    // Plain text, so a file name that looks like markup is shown as it is.
    c->setTextFormat(Qt::PlainText);
    // A long name is cut in the middle rather than stretching the row.
    const QFontMetrics metrics(c->font());
    c->setText(metrics.elidedText(label, Qt::ElideMiddle, 220));
    // The tooltip keeps the full text, and chipTexts reads it back, so eliding changes only what
    // is drawn.
    c->setToolTip(label);
    c->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(mid); border-radius: 10px; padding: 2px 8px; }"));
    return c;
}

} // namespace

// ---- FlowLayout ----

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), _gap(spacing)
{
    // No margins of its own: the first item starts at the corner of the rectangle it is given.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, so they are taken out and deleted here.
    clear();
}

void FlowLayout::clear()
{
    // takeAt returns null once the list is empty, which ends the loop; widgets go through
    // deleteLater, so one still inside an event handler is not freed under it.
    while (QLayoutItem* item = takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item)
{
    _items.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    // An out-of-range index gives null rather than failing, which clear relies on to stop.
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

QSize FlowLayout::minimumSize() const
{
    // The widest and tallest single item, enough for one item per row; the height of the full wrap
    // comes from heightForWidth instead.
    QSize size;
    for (const QLayoutItem* item : _items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    // Places the items; heightForWidth runs the same walk with apply false, so measuring and
    // placing cannot disagree.
    _arrange(rect, true);
}

// Walks the items left to right and starts a new row when the next one would pass the right edge;
// returns the height used. Example: width 100, gap 6, three items 40 by 20: x goes 0, 46, then 92
// + 40 = 132 > 100, so the third wraps to y = 26, and the result is 26 + 20 = 46.
int FlowLayout::_arrange(const QRect& rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : _items) {
        const QSize hint = item->sizeHint();
        // The x > rect.x() test lets an item wider than the row sit alone on its row rather than
        // leave an empty row above it.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + _gap;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // Measured from the top of the rectangle, so with no items this is 0.
    return y + lineHeight - rect.y();
}

// ---- FileChips ----

FileChips::FileChips(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _summary = new QLabel;
    _summary->setObjectName(QStringLiteral("filesSummary"));
    _summary->setWordWrap(true);
    column->addWidget(_summary);
    _chips = new QWidget;
    _chips->setObjectName(QStringLiteral("fileChips"));
    _flow = new FlowLayout(_chips);
    column->addWidget(_chips);
    // Starts in the empty state: the summary says nothing is chosen and the chip area is hidden.
    setFiles({});
}

void FileChips::setFiles(const QStringList& paths)
{
    // The old chips go first; clear takes them out of the layout at once, even though the widgets
    // are deleted later.
    _flow->clear();
    if (paths.isEmpty()) {
        _summary->setText(text("no_files_selected"));
        _chips->hide();
        return;
    }
    _summary->setText(text("files_selected") + QStringLiteral(": ") + QString::number(paths.size()));
    QStringList names;
    // At most kShown name chips. Example: 8 paths with kShown at 5 give five name chips, then one
    // chip counting the 3 that are left.
    for (int i = 0; i < std::min<int>(kShown, int(paths.size())); ++i) {
        const QString name = QFileInfo(paths[i]).fileName();
        _flow->addWidget(chip(name));
        names << name;
    }
    if (paths.size() > kShown) {
        const QString more = L::fmt(QStringLiteral("more_files"), {{QStringLiteral("count"), QString::number(paths.size() - kShown)}});
        _flow->addWidget(chip(more));
        names << more;
    }
    // One accessible name joins all chip texts, so a screen reader hears the whole list at once.
    _chips->setAccessibleName(names.join(QStringLiteral(", ")));
    _chips->show();
}

// Reads the tooltips rather than the drawn text, so the full names come back and not the elided
// ones; any item that is not a label is skipped.
QStringList FileChips::chipTexts() const
{
    QStringList texts;
    for (int i = 0; i < _flow->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(_flow->itemAt(i)->widget()))
            texts << label->toolTip();
    return texts;
}

// ---- BatchResultsView ----

BatchResultsView::BatchResultsView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _counts = new QLabel;
    _counts->setObjectName(QStringLiteral("resultCounts"));
    _counts->setProperty("textStyle", "titleMedium");
    column->addWidget(_counts);
    _rows = new QVBoxLayout;
    _rows->setSpacing(4);
    column->addLayout(_rows);
}

// Anything that is not a success counts as an error, so the two numbers always add up to the
// list's size. Example: 4 results with 3 successes give 3 and 1.
QString BatchResultsView::countLine(const QList<BatchOperationResult>& results)
{
    int ok = 0;
    for (const BatchOperationResult& r : results)
        ok += r.success ? 1 : 0;
    return text("success") + QStringLiteral(": ") + QString::number(ok) + QStringLiteral(", ") + text("errors_count")
           + QStringLiteral(": ") + QString::number(results.size() - ok);
}

void BatchResultsView::setResults(const QList<BatchOperationResult>& results,
                                  std::function<void(const QString&)> onShare, std::function<void(int)> onOpen)
{
    // Rows from the last call are scheduled for deletion before the new ones are built.
    for (QWidget* w : std::as_const(_rowWidgets))
        w->deleteLater();
    _rowWidgets.clear();
    _counts->setText(results.isEmpty() ? text("no_results") : countLine(results));
    for (int i = 0; i < results.size(); ++i) {
        const BatchOperationResult& r = results[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("resultRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* mark = new QLabel;
        mark->setPixmap(appPixmap(r.success ? QStringLiteral("check") : QStringLiteral("info"), 18,
                                  r.success ? QColor(0x22, 0xC5, 0x5E) : QColor(0xEF, 0x44, 0x44)));
        line->addWidget(mark, 0, Qt::AlignTop);
        // A success shows the output file's name, or the generic success text when there is no
        // output path; a failure shows its error, or a fallback when it has none.
        const QString fullDetail = r.success ? (r.outputPath ? QFileInfo(*r.outputPath).fileName() : text("success"))
                                             : r.error.value_or(text("unknown_error"));
        // Long names without blanks cannot wrap: cut them in the middle.
        const QString detail =
            r.success ? QFontMetrics(font()).elidedText(fullDetail, Qt::ElideMiddle, 320) : fullDetail;
        // Without a display name, the base name of the source path is used.
        const QString name = r.fileName.isEmpty() ? QFileInfo(r.sourcePath).fileName() : r.fileName;
        auto* label = new QLabel(QFontMetrics(font()).elidedText(name, Qt::ElideMiddle, 320));
        label->setTextFormat(Qt::PlainText);
        label->setToolTip(name);
        auto* info = new QLabel(detail);
        info->setObjectName(QStringLiteral("resultDetail"));
        info->setTextFormat(Qt::PlainText);
        info->setWordWrap(true);
        // The textStyle property picks the style for success or error.
        info->setProperty("textStyle", r.success ? "muted" : "error");
        info->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->setToolTip(fullDetail);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(label);
        texts->addWidget(info);
        line->addLayout(texts, 1);
        row->setAccessibleName(name + QStringLiteral(": ") + fullDetail);
        // An open button carries its row's index, so onOpen gets the result's place in the list
        // passed to this call.
        if (r.success && onOpen) {
            auto* open = new QToolButton;
            open->setObjectName(QStringLiteral("openResult"));
            open->setIcon(themedIcon(QStringLiteral("eye"), QPalette::WindowText));
            const QString openName = text("batch_open_result") + QStringLiteral(": ") + name;
            open->setToolTip(openName);
            open->setAccessibleName(openName);
            connect(open, &QToolButton::clicked, this, [onOpen, i] { onOpen(i); });
            line->addWidget(open, 0, Qt::AlignTop);
        }
        // In-memory results have nothing on disk to share.
        if (r.success && r.outputPath && onShare && QFileInfo(*r.outputPath).isFile()) {
            auto* share = new QToolButton;
            share->setObjectName(QStringLiteral("shareResult"));
            share->setIcon(themedIcon(QStringLiteral("share"), QPalette::WindowText));
            const QString shareName = text("share_action_share") + QStringLiteral(": ") + QFileInfo(*r.outputPath).fileName();
            share->setToolTip(shareName);
            share->setAccessibleName(shareName);
            // The path is copied into the handler, so the button does not depend on the results
            // list living on.
            connect(share, &QToolButton::clicked, this, [onShare, path = *r.outputPath] { onShare(path); });
            line->addWidget(share, 0, Qt::AlignTop);
        }
        _rows->addWidget(row);
        _rowWidgets << row;
    }
}

} // namespace quillora
