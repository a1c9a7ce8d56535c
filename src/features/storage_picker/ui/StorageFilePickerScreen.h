#pragma once

#include "core/storage/StorageService.h"
#include "features/storage_picker/StoragePicker.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QTabBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillora {

class Navigation;

// A small explorer over the program's folders: the private storage, the
// Downloads folder and the file system from the system folders. Choosing a
// file closes the screen with a list holding its path (once, however often
// it is chosen); deleting a file asks first.
class StorageFilePickerScreen : public QWidget {
    Q_OBJECT
public:
    enum Tab { application = 0, downloads = 1, fileSystem = 2 };

    StorageFilePickerScreen(Navigation& navigation, StorageService storage, QWidget* parent = nullptr);

    void selectTab(int tab);
    int tab() const { return _tab; }
    void setFilter(const QString& text);
    // The list as shown: names, and whether each row is a folder.
    QStringList rowNames() const;
    QTreeWidget* list() const { return _list; }
    QString currentFolder() const { return _place.current(); }
    QString statusText() const;

    void openFolder(const QString& folder);
    void back();
    void home();
    // Hands the file back to the screen beneath; the first call only.
    void choose(const QString& path);
    // Asks, then deletes and lists again.
    void askDelete(const QString& path);

signals:
    void chosen(const QString& path);
    void deleted(const QString& path);

private:
    void _reload();
    void _addFileRow(const QFileInfo& info);
    void _activate(QTreeWidgetItem* item);

    Navigation& _navigation;
    StorageService _storage;
    QList<SystemFolder> _systemFolders;
    storage_picker::BrowserPlace _place;
    int _tab = application;
    bool _resultGiven = false;
    QString _filter;

    QTabBar* _tabs;
    QWidget* _pathBar;
    QToolButton* _backButton;
    QToolButton* _homeButton;
    QLabel* _path;
    QLineEdit* _filterEdit;
    QLabel* _status;
    QTreeWidget* _list;
};

} // namespace quillora
