/*
 * Shows the picker as three tabs (private storage, Downloads, free browsing) over a filter box and
 * a three-column list of name, size and delete button. Tab, filter and folder changes all go
 * through _reload, which rebuilds the list from scratch. Each row keeps its absolute path and a
 * folder flag in column 0. Activating a row opens the folder or hands the file back through
 * choose(), which emits chosen once and then steps back in the navigation. Deletion always goes
 * through a confirmation dialog.
 */
#include "features/storage_picker/ui/StorageFilePickerScreen.h"

#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BottomNotice.h"
#include "ui/Navigation.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Data roles on column 0 of each row: the absolute path, and whether the row opens a folder or is
// a file.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;

QToolButton* iconButton(const char* icon, const char* nameKey, const char* objectName)
{
    // The tooltip and the accessible name share the same localized text.
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(objectName));
    b->setIcon(themedIcon(QString::fromLatin1(icon), QPalette::WindowText));
    b->setToolTip(text(nameKey));
    b->setAccessibleName(text(nameKey));
    return b;
}

} // namespace

StorageFilePickerScreen::StorageFilePickerScreen(Navigation& navigation, StorageService storage, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _storage(std::move(storage))
{
    setObjectName(QStringLiteral("storageFilePickerScreen"));
    // If the system folders cannot be read, the list stays empty and the file-system tab shows no
    // folders.
    try {
        _systemFolders = _storage.getSystemFolders();
    } catch (...) {
        // The browser then starts with its header alone.
    }
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    _tabs = new QTabBar;
    _tabs->setObjectName(QStringLiteral("pickerTabs"));
    _tabs->setExpanding(true);
    _tabs->addTab(text("picker_application"));
    _tabs->addTab(text("picker_downloads"));
    _tabs->addTab(text("picker_file_system"));
    _tabs->setAccessibleName(text("picker_folders"));
    // User tab switches go through selectTab, the same path used when the program calls it
    // directly.
    connect(_tabs, &QTabBar::currentChanged, this, &StorageFilePickerScreen::selectTab);
    column->addWidget(_tabs);

    _pathBar = new QWidget;
    auto* pathRow = new QHBoxLayout(_pathBar);
    pathRow->setContentsMargins(0, 0, 0, 0);
    _backButton = iconButton("back", "picker_back", "pickerBack");
    connect(_backButton, &QToolButton::clicked, this, &StorageFilePickerScreen::back);
    _homeButton = iconButton("folder", "picker_home", "pickerHome");
    connect(_homeButton, &QToolButton::clicked, this, &StorageFilePickerScreen::home);
    _path = new QLabel;
    _path->setObjectName(QStringLiteral("pickerPath"));
    _path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _path->setMinimumWidth(0);
    // Ignored horizontal sizing lets a long path shrink with the window. The tooltip set in
    // _reload still shows the whole path.
    _path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pathRow->addWidget(_backButton);
    pathRow->addWidget(_path, 1);
    pathRow->addWidget(_homeButton);
    column->addWidget(_pathBar);

    _filterEdit = new QLineEdit;
    _filterEdit->setObjectName(QStringLiteral("pickerFilter"));
    _filterEdit->setPlaceholderText(text("picker_filter"));
    _filterEdit->setAccessibleName(text("picker_filter"));
    _filterEdit->setClearButtonEnabled(true);
    connect(_filterEdit, &QLineEdit::textChanged, this, &StorageFilePickerScreen::setFilter);
    column->addWidget(_filterEdit);

    _status = new QLabel;
    _status->setObjectName(QStringLiteral("pickerStatus"));
    _status->setWordWrap(true);
    column->addWidget(_status);

    _list = new QTreeWidget;
    _list->setObjectName(QStringLiteral("pickerList"));
    _list->setAccessibleName(text("picker_files"));
    _list->setColumnCount(3);
    // The third column has no header because it holds only the delete button.
    _list->setHeaderLabels({text("picker_name"), text("picker_size"), QString()});
    _list->setRootIsDecorated(false);
    _list->setUniformRowHeights(true);
    _list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    _list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    _list->header()->setStretchLastSection(false);
    connect(_list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { _activate(item); });
    column->addWidget(_list, 1);
    auto* keys = new QLabel(text("picker_keys_hint"));
    keys->setWordWrap(true);
    column->addWidget(keys);

    auto* shell = new AppShell(text("picker_title"), {}, body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // WidgetShortcut limits the Delete key to the list, so Delete inside the filter box still
    // edits text.
    auto* remove = new QShortcut(QKeySequence(QKeySequence::Delete), _list);
    remove->setContext(Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, [this] {
        QTreeWidgetItem* item = _list->currentItem();
        // Only file rows with a path can be deleted this way. Folder rows and system-folder rows
        // are skipped.
        if (item && !item->data(0, kFolderRole).toBool() && !item->data(0, kPathRole).toString().isEmpty())
            askDelete(item->data(0, kPathRole).toString());
    });
    // Fills the list for the first time. It is called last because _reload uses every widget made
    // above.
    selectTab(application);
}

void StorageFilePickerScreen::selectTab(int tab)
{
    // Out-of-range values are clamped, e.g. 5 becomes fileSystem (2) and -1 becomes application
    // (0).
    _tab = std::clamp(tab, 0, 2);
    if (_tabs->currentIndex() != _tab) {
        // Signals are blocked so setCurrentIndex does not emit currentChanged and call selectTab
        // again. The list is then reloaded once, below.
        const QSignalBlocker block(_tabs);
        _tabs->setCurrentIndex(_tab);
    }
    _reload();
}

void StorageFilePickerScreen::setFilter(const QString& text)
{
    _filter = text;
    // The text is written only when it differs. When the call comes from the edit's own
    // textChanged the texts match, so nothing is written and there is no signal loop.
    if (_filterEdit->text() != text)
        _filterEdit->setText(text);
    _reload();
}

QString StorageFilePickerScreen::statusText() const
{
    return _status->text();
}

QStringList StorageFilePickerScreen::rowNames() const
{
    QStringList names;
    // Reads the name column (column 0) of the top-level rows in their display order.
    for (int i = 0; i < _list->topLevelItemCount(); ++i)
        names << _list->topLevelItem(i)->text(0);
    return names;
}

void StorageFilePickerScreen::openFolder(const QString& folder)
{
    // The folder is pushed onto the history, so back() returns to the folder shown before it.
    _place.open(folder);
    _reload();
}

void StorageFilePickerScreen::back()
{
    _place.back();
    _reload();
}

void StorageFilePickerScreen::home()
{
    _place.home();
    _reload();
}

void StorageFilePickerScreen::_reload()
{
    // Everything is cleared first, so a failed load leaves an empty list that shows only the
    // status message.
    _list->clear();
    _status->clear();
    const bool browsing = _tab == fileSystem;
    // The back/home bar appears only while browsing inside a folder. On the system-folder list it
    // is hidden.
    _pathBar->setVisible(browsing && !_place.current().isEmpty());
    _path->setText(_place.current());
    _path->setToolTip(_place.current());
    // On the root of the file-system tab, the system folders are listed with their directory in
    // the size column. The filter is not applied to them.
    if (browsing && _place.current().isEmpty()) {
        _status->setText(text("picker_select_folder"));
        for (const SystemFolder& folder : std::as_const(_systemFolders)) {
            auto* item = new QTreeWidgetItem(_list, {folder.name, folder.directory});
            item->setIcon(0, themedIcon(QStringLiteral("folder"), QPalette::WindowText));
            item->setData(0, kPathRole, folder.directory);
            item->setData(0, kFolderRole, true);
            item->setData(0, Qt::AccessibleTextRole, folder.name + QStringLiteral(", ") + folder.directory);
        }
        return;
    }
    QList<QFileInfo> entries;
    try {
        // The application and Downloads tabs list plain files only. The file-system tab uses
        // browseEntries, which includes folders.
        if (_tab == application)
            entries = storage_picker::filesIn(_storage.getStorageDirectory());
        else if (_tab == downloads)
            entries = storage_picker::filesIn(_storage.getDownloadsDirectory());
        else
            entries = storage_picker::browseEntries(_place.current());
    } catch (const std::exception& e) {
        // A listing error, such as a missing folder, is shown as a localized message instead of
        // the rows.
        _status->setText(text("error") + QStringLiteral(": ") + ErrorHandler::getUserFriendlyError(e));
        return;
    }
    // The filter is applied after loading. So an empty result shows the same "folder empty"
    // message whether the folder has no entries or the filter matched none.
    entries = storage_picker::filtered(entries, _filter);
    if (entries.isEmpty()) {
        _status->setText(text("picker_folder_empty"));
        return;
    }
    for (const QFileInfo& info : std::as_const(entries)) {
        if (info.isDir()) {
            auto* item = new QTreeWidgetItem(_list, {info.fileName(), text("picker_folder")});
            item->setIcon(0, themedIcon(QStringLiteral("folder"), QPalette::WindowText));
            item->setData(0, kPathRole, info.absoluteFilePath());
            item->setData(0, kFolderRole, true);
            item->setData(0, Qt::AccessibleTextRole, info.fileName() + QStringLiteral(", ") + text("picker_folder"));
        } else {
            _addFileRow(info);
        }
    }
    // The first row becomes current so that the keyboard and the Delete shortcut have a row to act
    // on right away.
    _list->setCurrentItem(_list->topLevelItem(0));
}

void StorageFilePickerScreen::_addFileRow(const QFileInfo& info)
{
    // The container test only picks the lock icon and the accessible wording. Column 1 also stores
    // it under UserRole.
    const bool container = storage_picker::looksLikeContainer(info.absoluteFilePath());
    auto* item = new QTreeWidgetItem(_list, {info.fileName(), storage_picker::sizeText(info.size())});
    item->setIcon(0, themedIcon(container ? QStringLiteral("lock") : QStringLiteral("file"), QPalette::WindowText));
    item->setData(0, kPathRole, info.absoluteFilePath());
    item->setData(0, kFolderRole, false);
    item->setData(0, Qt::AccessibleTextRole,
                  info.fileName() + QStringLiteral(", ") + (container ? text("picker_container") : text("picker_file"))
                      + QStringLiteral(", ") + storage_picker::sizeText(info.size()));
    item->setData(1, Qt::UserRole, container);
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("deleteFile"));
    remove->setIcon(appIcon(QStringLiteral("trash"), QColor(0xEF, 0x44, 0x44)));
    const QString name = text("picker_delete") + QStringLiteral(": ") + info.fileName();
    remove->setToolTip(name);
    remove->setAccessibleName(name);
    remove->setAutoRaise(true);
    // The lambda captures the path by value, so the button deletes the right file even after the
    // list is rebuilt.
    connect(remove, &QToolButton::clicked, this, [this, path = info.absoluteFilePath()] { askDelete(path); });
    _list->setItemWidget(item, 2, remove);
}

void StorageFilePickerScreen::_activate(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const QString path = item->data(0, kPathRole).toString();
    // Folder rows open in place. File rows end the picker through choose().
    if (item->data(0, kFolderRole).toBool())
        openFolder(path);
    else
        choose(path);
}

void StorageFilePickerScreen::choose(const QString& path)
{
    // Only the first visible choice counts. Later calls, or calls while the screen is hidden, do
    // nothing.
    if (_resultGiven || !isVisible())
        return;
    _resultGiven = true;
    emit chosen(path);
    // After the current event: the row that was activated must not go away under it.
    QTimer::singleShot(0, this, [this, path] {
        // The path goes back as a one-element QStringList. If there is nothing to go back to, the
        // screen stays open even though chosen was emitted.
        if (_navigation.canGoBack())
            _navigation.back(QVariant(QStringList{path}));
    });
}

void StorageFilePickerScreen::askDelete(const QString& path)
{
    auto* box = new QMessageBox(QMessageBox::Warning, text("picker_delete"),
                                L::fmt(QStringLiteral("picker_delete_confirm"), {{QStringLiteral("name"), QFileInfo(path).fileName()}}),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("confirmDelete"));
    // The dialog is opened non-modally with open() and deletes itself when closed, so no pointer
    // to it is kept.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* cancel = box->addButton(text("cancel"), QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton(text("picker_delete"), QMessageBox::DestructiveRole);
    // Cancel is the default button, so pressing Enter does not delete.
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm, path](QAbstractButton* clicked) {
        // Only the Delete button counts as a confirmation. Cancel and closing the dialog leave the
        // file alone.
        if (clicked != confirm)
            return;
        QFile file(path);
        // On failure the list is not reloaded and the system's error text is shown.
        if (!file.remove()) {
            showBottomNotice(this, text("picker_delete_error") + QStringLiteral(": ") + file.errorString(), true);
            return;
        }
        // The list is rebuilt before deleted is emitted, so listeners see the row already gone.
        _reload();
        showBottomNotice(this, text("picker_file_deleted"));
        emit deleted(path);
    });
    box->open();
}

} // namespace quillora
