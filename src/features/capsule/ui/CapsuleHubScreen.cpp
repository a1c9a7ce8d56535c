/*
 * Shows the capsule hub: two tabs, each a list view of the repository's records for one direction,
 * with a preview icon, several text lines per entry and a selection mode for deleting several
 * entries at once. Each list view keeps its records and a set of selected file paths. reload
 * re-reads the repository and drops selections that no longer match, then _render and _refreshBars
 * rebuild the widgets from that state. The hub connects the views' signals to navigation (open,
 * create), to import (file picker or a dropped file) and to deletion through the capsule service
 * after a confirmation. Navigation callbacks reload the affected view when the opened screen
 * returns, and hold it through QPointer so a destroyed widget is skipped.
 */
#include "features/capsule/ui/CapsuleHubScreen.h"

#include "core/platform/Clock.h"
#include "core/platform/FilePicker.h"
#include "core/settings/SecureSettingsService.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "features/capsule/CapsuleRepository.h"
#include "features/capsule/CapsuleScreenRules.h"
#include "features/capsule/CapsuleService.h"
#include "features/capsule/ui/OpenCapsuleScreen.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BottomNotice.h"
#include "ui/Navigation.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Edge in pixels of every entry icon: the emoji tiles, the scaled covers and the list's icon size.
constexpr int kPreview = 48;
// A cover larger than this when decoded is not shown.
constexpr int kCoverAllocationMiB = 8;

// Draws a 48 px rounded tile in the palette's highlight colour at alpha 40 of 255, then either the
// emoji at 28 px or the tinted lock mark.
QIcon emojiIcon(const QString& emoji, const QPalette& palette)
{
    QPixmap pixmap(kPreview, kPreview);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor tile = palette.color(QPalette::Highlight);
    tile.setAlpha(40);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(pixmap.rect()), 10, 10);
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    // Without an emoji font the desktop would draw an empty box: show the
    // program's own mark instead.
    const QFontMetrics metrics(font);
    // Only the first code point is checked against the font. The isEmpty test comes first, so
    // first() never runs on an empty list and an empty emoji goes straight to the mark.
    if (!emoji.isEmpty() && metrics.inFontUcs4(emoji.toUcs4().first())) {
        painter.setPen(palette.color(QPalette::WindowText));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, emoji);
    } else {
        const QPixmap mark = appPixmap(QStringLiteral("lock"), 26, palette.color(QPalette::Highlight));
        // Centres the mark: a 26 px wide mark gets an offset of (48 - 26) / 2 = 11 on that axis.
        painter.drawPixmap((kPreview - mark.width()) / 2, (kPreview - mark.height()) / 2, mark);
    }
    return QIcon(pixmap);
}

bool isCapsuleFile(const QString& path)
{
    // Only the extension is compared, case-insensitively, so "note.QZCAPS" passes and the file's
    // content is not looked at.
    return QFileInfo(path).suffix().compare(QLatin1String("qzcaps"), Qt::CaseInsensitive) == 0;
}

} // namespace

QIcon capsule_ui::coverIcon(const QByteArray& bytes)
{
    // QBuffer needs a non-const byte array, hence the local copy of the bytes.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A second guard: the reader itself refuses a decode that would allocate more than 8 MiB.
    reader.setAllocationLimit(kCoverAllocationMiB);
    const QSize size = reader.size();
    // Judged from the header before anything is decoded: a few bytes may
    // announce a picture of gigabytes.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() * 4 > kCoverAllocationMiB * 1048576LL)
        return {};
    // Fits the image inside 48 x 48 and keeps its aspect, so a 200 x 100 cover is decoded directly
    // at 48 x 24.
    reader.setScaledSize(size.scaled(kPreview, kPreview, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// ---- one direction ----

CapsuleListView::CapsuleListView(CapsuleDirection direction, CapsuleRepository& repository, const Clock& clock,
                                 QWidget* parent)
    : QWidget(parent), _direction(direction), _repository(repository), _clock(clock)
{
    // Builds three parts top to bottom: the selection bar, shown only in selection mode; a stack
    // that switches between the empty text and the list; and the row with Select and the primary
    // button.
    const bool outbox = direction == CapsuleDirection::outbox;
    setObjectName(outbox ? QStringLiteral("capsuleOutbox") : QStringLiteral("capsuleInbox"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);

    _selectionBar = new QWidget;
    _selectionBar->setObjectName(QStringLiteral("selectionBar"));
    auto* bar = new QHBoxLayout(_selectionBar);
    bar->setContentsMargins(0, 0, 0, 0);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("selectionClose"));
    close->setIcon(themedIcon(QStringLiteral("back"), QPalette::WindowText));
    close->setAccessibleName(text("cancel"));
    close->setToolTip(text("cancel"));
    connect(close, &QToolButton::clicked, this, &CapsuleListView::leaveSelection);
    bar->addWidget(close);
    _count = new QLabel;
    _count->setObjectName(QStringLiteral("selectionCount"));
    bar->addWidget(_count, 1);
    _selectAll = new QPushButton;
    _selectAll->setObjectName(QStringLiteral("selectAll"));
    connect(_selectAll, &QPushButton::clicked, this, &CapsuleListView::selectAllOrClear);
    bar->addWidget(_selectAll);
    _delete = new QPushButton(text("capsule_delete"));
    _delete->setObjectName(QStringLiteral("deleteSelected"));
    connect(_delete, &QPushButton::clicked, this, &CapsuleListView::deleteRequested);
    bar->addWidget(_delete);
    column->addWidget(_selectionBar);

    _pages = new QStackedWidget;
    _empty = new QLabel(outbox ? text("capsule_outbox_empty") : text("capsule_inbox_empty"));
    _empty->setObjectName(QStringLiteral("emptyText"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _pages->addWidget(_empty);
    _list = new QListWidget;
    _list->setObjectName(QStringLiteral("capsuleList"));
    _list->setAccessibleName(outbox ? text("capsule_outbox") : text("capsule_inbox"));
    _list->setIconSize(QSize(kPreview, kPreview));
    _list->setSpacing(4);
    _list->setWordWrap(true);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Both are filtered: key presses and context menus arrive at the list, while mouse releases
    // arrive at its viewport.
    _list->installEventFilter(this);
    _list->viewport()->installEventFilter(this);
    // Activation goes through activate, which toggles the entry in selection mode and opens it
    // otherwise.
    connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { activate(_list->row(item)); });
    _pages->addWidget(_list);
    column->addWidget(_pages, 1);

    auto* actions = new QHBoxLayout;
    _select = new QPushButton(text("capsule_select"));
    _select->setObjectName(QStringLiteral("selectButton"));
    connect(_select, &QPushButton::clicked, this, [this] { enterSelection(); });
    actions->addWidget(_select);
    actions->addStretch(1);
    _primary = new QPushButton(outbox ? text("capsule_create") : text("capsule_import"));
    _primary->setObjectName(outbox ? QStringLiteral("createButton") : QStringLiteral("importButton"));
    _primary->setProperty("variant", "filled");
    // The primary button means create in the outbox and import in the inbox; the hub handles both
    // signals.
    connect(_primary, &QPushButton::clicked, this, outbox ? &CapsuleListView::createRequested
                                                          : &CapsuleListView::importRequested);
    actions->addWidget(_primary);
    column->addLayout(actions);

    // The countdown lines read to the second.
    _ticker = new QTimer(this);
    // Each tick rewrites only the item texts, so icons and check states are kept. _render starts
    // the timer only while some entry shows a countdown.
    _ticker->setInterval(1000);
    connect(_ticker, &QTimer::timeout, this, [this] {
        for (int row = 0; row < _list->count(); ++row)
            _list->item(row)->setText(entryLines(row).join(QLatin1Char('\n')));
    });
    reload();
}

void CapsuleListView::reload()
{
    try {
        // A repository exception leaves the list empty rather than propagating out of the
        // constructor or a reload.
        _records = _repository.list(_direction);
    } catch (const std::exception&) {
        _records.clear();  // an unreadable list shows as empty
    }
    // Selection is keyed by file path, so after a reload only paths that are still listed stay
    // checked.
    QSet<QString> still;
    for (const CapsuleRecord& r : _records)
        if (_selected.contains(r.filePath))
            still.insert(r.filePath);
    _selected = still;
    // With no entries left, selection mode cannot continue and is left.
    if (_records.isEmpty())
        _selecting = false;
    _render();
}

// Builds the lines for one entry. The first line is the trimmed label, else the snippet, else a
// "no preview" text; the snippet is added as a second line only when the label was shown and the
// snippet is not blank. Then come attachment count and size, the creation time, an optional
// countdown and optional policy chips. Example: label "Trip", empty snippet, 2 attachments gives
// "Trip", "2 <attachments> | <size>", "<created_at>: yyyy-MM-dd HH:mm".
QStringList CapsuleListView::entryLines(int row) const
{
    if (row < 0 || row >= _records.size())
        return {};
    const CapsuleRecord& r = _records.at(row);
    const QString label = r.visualLabel ? r.visualLabel->trimmed() : QString();
    const QString snippet = r.snippet.value_or(QString());
    QStringList lines;
    lines << (!label.isEmpty() ? label : !snippet.isEmpty() ? snippet : text("capsule_no_preview"));
    if (!label.isEmpty() && !snippet.trimmed().isEmpty())
        lines << snippet;
    lines << QString::number(r.attachmentsCount) + QLatin1Char(' ') + text("capsule_attachments") + QStringLiteral(" | ")
                 + capsule_ui::formatSize(r.sizeBytes);
    lines << text("created_at") + QStringLiteral(": ")
                 + QDateTime::fromMSecsSinceEpoch(r.createdAtMs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (r.showUnlockTimer && r.unlockAtMs)
        lines << text("capsule_unlock_countdown_prefix") + QStringLiteral(": ")
                     + capsule_ui::countdownText(*r.unlockAtMs - _clock.nowMillis());
    QStringList chips;
    for (const QString& key : capsule_ui::policyChipKeys(r.policyMask, r.policyOp))
        chips << L::get(key);
    if (!chips.isEmpty())
        lines << QStringLiteral("[") + chips.join(QStringLiteral("] [")) + QStringLiteral("]");
    return lines;
}

QString CapsuleListView::selectAllText() const
{
    return _selectAll->text();
}

// Rebuilds every item in record order, so list row n always matches _records[n]; _refreshBars and
// the event handlers rely on that.
void CapsuleListView::_render()
{
    _list->clear();
    bool anyCountdown = false;
    for (int row = 0; row < _records.size(); ++row) {
        const CapsuleRecord& r = _records.at(row);
        auto* item = new QListWidgetItem(entryLines(row).join(QLatin1Char('\n')));
        QIcon icon;
        // Icon order: decodable cover, then the trimmed emoji, then the emoji for the capsule's
        // type.
        if (r.visualCover && !r.visualCover->isEmpty())
            icon = capsule_ui::coverIcon(*r.visualCover);
        if (icon.isNull()) {
            const QString emoji = r.visualEmoji ? r.visualEmoji->trimmed() : QString();
            icon = emojiIcon(emoji.isEmpty() ? capsule_ui::emojiForType(r.visualType) : emoji, palette());
        }
        item->setIcon(icon);
        _list->addItem(item);
        anyCountdown = anyCountdown || (r.showUnlockTimer && r.unlockAtMs);
    }
    if (anyCountdown)
        _ticker->start();
    else
        _ticker->stop();
    // The cast gives both branches of the conditional one pointer type.
    _pages->setCurrentWidget(_records.isEmpty() ? static_cast<QWidget*>(_empty) : _list);
    _refreshBars();
}

// Check boxes exist only in selection mode; clearing CheckStateRole removes the box entirely
// instead of leaving it unchecked.
void CapsuleListView::_refreshBars()
{
    for (int row = 0; row < _list->count(); ++row) {
        QListWidgetItem* item = _list->item(row);
        if (_selecting) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(_selected.contains(_records.at(row).filePath) ? Qt::Checked : Qt::Unchecked);
        } else {
            item->setData(Qt::CheckStateRole, QVariant());
        }
    }
    _selectionBar->setVisible(_selecting);
    _count->setText(L::fmt(QStringLiteral("capsule_selected_count"),
                           {{QStringLiteral("count"), QString::number(_selected.size())}}));
    // When every entry is selected, the button switches to "clear selection" and selectAllOrClear
    // then leaves selection mode.
    const bool all = !_records.isEmpty() && _selected.size() == _records.size();
    _selectAll->setText(all ? text("capsule_clear_selection") : text("capsule_select_all"));
    _delete->setEnabled(!_selected.isEmpty());
    _select->setVisible(!_selecting && !_records.isEmpty());
    _primary->setVisible(!_selecting);
    // Emitted on every refresh, whether or not the selection actually changed.
    emit selectionChanged();
}

void CapsuleListView::activate(int row)
{
    // Also absorbs the -1 that row() returns for a null item.
    if (row < 0 || row >= _records.size())
        return;
    if (_selecting) {
        toggle(row);
        return;
    }
    emit openRequested(_records.at(row));
}

void CapsuleListView::toggle(int row)
{
    if (row < 0 || row >= _records.size())
        return;
    const QString key = _records.at(row).filePath;
    if (_selected.contains(key))
        _selected.remove(key);
    else
        _selected.insert(key);
    // Unchecking the last entry ends selection mode: with one entry checked, a toggle hides the
    // bar and shows Select and the primary button again.
    if (_selected.isEmpty())
        _selecting = false;
    _refreshBars();
}

void CapsuleListView::enterSelection(int row)
{
    // Does nothing on an empty list. The default row of -1 enters the mode with nothing checked.
    if (_records.isEmpty())
        return;
    _selecting = true;
    _selected.clear();
    if (row >= 0 && row < _records.size())
        _selected.insert(_records.at(row).filePath);
    _refreshBars();
}

void CapsuleListView::leaveSelection()
{
    _selecting = false;
    _selected.clear();
    _refreshBars();
}

void CapsuleListView::selectAllOrClear()
{
    // When everything is already selected, leaves selection mode entirely instead of only
    // unchecking.
    if (!_records.isEmpty() && _selected.size() == _records.size()) {
        leaveSelection();
        return;
    }
    for (const CapsuleRecord& r : _records)
        _selected.insert(r.filePath);
    _refreshBars();
}

// Returns the records in list order, not in the order they were checked.
QList<CapsuleRecord> CapsuleListView::selectedRecords() const
{
    QList<CapsuleRecord> out;
    for (const CapsuleRecord& r : _records)
        if (_selected.contains(r.filePath))
            out << r;
    return out;
}

bool CapsuleListView::eventFilter(QObject* watched, QEvent* event)
{
    // A menu opened with the mouse maps its position from the watched widget into the viewport to
    // find the row; a blank spot gives -1. toggle ignores -1, and enterSelection then starts with
    // nothing checked. Returning true consumes the event, so no other menu appears.
    if (event->type() == QEvent::ContextMenu && (watched == _list || watched == _list->viewport())) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        // From the keyboard the menu key acts on the current entry.
        const int row = menu->reason() == QContextMenuEvent::Mouse
                          ? _list->row(_list->itemAt(_list->viewport()->mapFrom(
                                static_cast<QWidget*>(watched), menu->pos())))
                          : _list->currentRow();
        if (_selecting)
            toggle(row);
        else
            enterSelection(row);
        return true;
    }
    // In selection mode, Space toggles the current entry.
    if (event->type() == QEvent::KeyPress && watched == _list && _selecting) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space) {
            toggle(_list->currentRow());
            return true;
        }
    }
    // A click in selection mode toggles rather than opens.
    if (event->type() == QEvent::MouseButtonRelease && watched == _list->viewport() && _selecting) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The position is already in viewport coordinates. A release on blank space yields -1,
            // which toggle ignores, and the release is still consumed.
            toggle(_list->row(_list->itemAt(mouse->position().toPoint())));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- hub ----

CapsuleHubScreen::CapsuleHubScreen(Navigation& navigation, CapsuleHubServices services, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _services(std::move(services))
{
    // Drops are accepted; dragEnterEvent decides which ones.
    setObjectName(QStringLiteral("capsuleHubScreen"));
    setAcceptDrops(true);

    // Old entries go first, as the settings ask; any failure is ignored.
    try {
        SecureSettingsService s(_services.settings);
        // Cleanup runs only when it is enabled and the age limit is positive: with 0 days nothing
        // is removed.
        const int ttl = s.capsuleHistoryTtlDays();
        if (s.isCapsuleAutoCleanupEnabled() && ttl > 0)
            _services.capsules->cleanupOldCapsules(s.capsuleDeleteFiles(), s.capsuleDeleteTemp(), ttl);
    } catch (...) {
    }

    // Both views share the repository and the clock held by the services.
    _outbox = new CapsuleListView(CapsuleDirection::outbox, _services.repository, _services.clock);
    _inbox = new CapsuleListView(CapsuleDirection::inbox, _services.repository, _services.clock);
    _tabs = new QTabWidget;
    _tabs->setObjectName(QStringLiteral("capsuleTabs"));
    _tabs->addTab(_outbox, text("capsule_outbox"));
    _tabs->addTab(_inbox, text("capsule_inbox"));
    for (CapsuleListView* view : {_outbox, _inbox}) {
        connect(view, &CapsuleListView::openRequested, this,
                [this, view](const CapsuleRecord& record) { _open(record, view); });
        connect(view, &CapsuleListView::deleteRequested, this, [this, view] { deleteSelection(view); });
        connect(view, &CapsuleListView::importRequested, this, &CapsuleHubScreen::importCapsule);
        connect(view, &CapsuleListView::createRequested, this, [this] {
            // After the creation screen returns, the outbox is reloaded if the hub still exists.
            _navigation.open(Place::CreateCapsule, {}, [self = QPointer<CapsuleHubScreen>(this)](const QVariant&) {
                if (self)
                    self->_outbox->reload();
            });
        });
    }

    auto* importButton = new QToolButton;
    importButton->setObjectName(QStringLiteral("hubImportButton"));
    importButton->setIcon(themedIcon(QStringLiteral("download"), QPalette::WindowText));
    importButton->setAccessibleName(text("capsule_import"));
    importButton->setToolTip(text("capsule_import"));
    connect(importButton, &QToolButton::clicked, this, &CapsuleHubScreen::importCapsule);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    column->addWidget(_tabs);
    auto* shell = new AppShell(text("mode_capsule_title"), {importButton}, body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

}

void CapsuleHubScreen::_open(const CapsuleRecord& record, CapsuleListView* view)
{
    OpenCapsuleArguments args{record.filePath, record.direction, record.policyMask, record.policyOp};
    // Only the record's view is reloaded when the opened screen returns; a destroyed view is
    // skipped.
    _navigation.open(Place::OpenCapsule, args.toVariant(), [self = QPointer<CapsuleListView>(view)](const QVariant&) {
        if (self)
            self->reload();
    });
}

void CapsuleHubScreen::importCapsule()
{
    std::optional<QString> chosen;
    try {
        // A picker exception becomes a user message; a cancel (no value or an empty path) returns
        // quietly.
        chosen = _services.picker.pickFile(text("capsule_import"), {text("capsule_file_filter") + QStringLiteral(" (*.qzcaps)")});
    } catch (const std::exception& e) {
        _showMessage(ErrorHandler::getUserFriendlyError(e));
        return;
    }
    if (chosen && !chosen->isEmpty())
        importPath(*chosen);
}

bool CapsuleHubScreen::importPath(const QString& picked)
{
    // Anything that is not an existing file returns false without a message; a file with the wrong
    // extension gets one.
    if (!QFileInfo(picked).isFile())
        return false;
    if (!isCapsuleFile(picked)) {
        _showMessage(text("invalid_capsule_format"));
        return false;
    }
    QString path = picked;
    try {
        // The service may return another path for the file to use. If it fails, the picked file is
        // kept and opened in place.
        path = _services.capsules->ensureLocalCapsuleFile(picked);
    } catch (...) {
        path = picked;  // the picked file is opened where it is
    }
    std::optional<CapsulePublicInfo> info;
    try {
        // Public info is optional: on failure the record keeps its defaults, with the clock's time
        // as its creation time.
        info = _services.capsules->readCapsulePublicInfo(path);
    } catch (...) {
    }
    CapsuleRecord record;
    record.id = path;
    record.direction = CapsuleDirection::inbox;
    // Capsule times are in microseconds and records in milliseconds: 1,500,000 µs becomes 1,500
    // ms.
    record.createdAtMs = info && info->createdAt ? info->createdAt->microsSinceEpoch() / 1000 : _services.clock.nowMillis();
    record.showUnlockTimer = info && info->showUnlockTimer;
    if (info && info->notBefore)
        record.unlockAtMs = info->notBefore->microsSinceEpoch() / 1000;
    record.sizeBytes = QFileInfo(path).size();
    record.filePath = path;
    if (info && info->title)
        record.visualLabel = info->title;
    try {
        // An upsert failure is reported, but the inbox is still reloaded and the file still
        // opened.
        _services.repository.upsert(record);
    } catch (const std::exception& e) {
        _showMessage(ErrorHandler::getUserFriendlyError(e));
    }
    _inbox->reload();
    _tabs->setCurrentWidget(_inbox);
    _open(record, _inbox);
    return true;
}

void CapsuleHubScreen::deleteSelection(CapsuleListView* view)
{
    const QList<CapsuleRecord> chosen = view->selectedRecords();
    if (chosen.isEmpty())
        return;
    std::optional<bool> deleteFiles;
    // The injected confirmDelete takes precedence; otherwise a modal dialog asks, and its check
    // box chooses whether the files go too. A cancel leaves deleteFiles empty and nothing is
    // deleted.
    if (_services.confirmDelete) {
        deleteFiles = _services.confirmDelete(this);
    } else {
        QDialog dialog(this);
        dialog.setObjectName(QStringLiteral("deleteConfirm"));
        dialog.setWindowTitle(text("capsule_delete_confirm_title"));
        auto* layout = new QVBoxLayout(&dialog);
        auto* body = new QLabel(text("capsule_delete_confirm_body"));
        body->setWordWrap(true);
        layout->addWidget(body);
        auto* files = new QCheckBox(text("capsule_delete_files_toggle"));
        layout->addWidget(files);
        auto* buttons = new QDialogButtonBox;
        buttons->addButton(text("cancel"), QDialogButtonBox::RejectRole);
        buttons->addButton(text("capsule_delete"), QDialogButtonBox::AcceptRole);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        if (dialog.exec() == QDialog::Accepted)
            deleteFiles = files->isChecked();
    }
    if (!deleteFiles)
        return;
    try {
        const CapsuleCleanupStats stats = _services.capsules->deleteCapsules(chosen, *deleteFiles);
        // Selection mode is left before the reload, so the view comes back in normal mode whatever
        // the reload finds.
        view->leaveSelection();
        view->reload();
        // The notice reports the counts returned by the service, records and files separately.
        _showMessage(L::fmt(QStringLiteral("capsule_delete_done"),
                            {{QStringLiteral("count"), QString::number(stats.records)},
                             {QStringLiteral("files"), QString::number(stats.files)}}));
    } catch (const std::exception& e) {
        _showMessage(ErrorHandler::getUserFriendlyError(e));
    }
}

void CapsuleHubScreen::_showMessage(const QString& message)
{
    // Kept for lastMessage, shown as a bottom notice and emitted to listeners.
    _lastMessage = message;
    showBottomNotice(this, message);
    emit messageShown(message);
}

void CapsuleHubScreen::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only a drag of exactly one local file with the capsule extension is accepted; anything else
    // is not offered a drop.
    if (urls.size() == 1 && urls.first().isLocalFile() && isCapsuleFile(urls.first().toLocalFile()))
        event->acceptProposedAction();
}

void CapsuleHubScreen::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // The drop is accepted only when importPath succeeded.
    if (urls.size() == 1 && urls.first().isLocalFile() && importPath(urls.first().toLocalFile()))
        event->acceptProposedAction();
}

} // namespace quillora
