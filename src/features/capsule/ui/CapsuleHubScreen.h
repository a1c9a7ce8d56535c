#pragma once

#include "features/capsule/CapsuleTypes.h"

#include <QIcon>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QToolButton;

namespace quillora {

class CapsuleRepository;
class CapsuleService;
class Clock;
class FilePicker;
class Navigation;
class CredentialStore;

namespace capsule_ui {
// The 48 x 48 preview of a cover; empty when the bytes are not an image or
// would need more than a few megabytes to decode.
QIcon coverIcon(const QByteArray& bytes);
}

// One tab of the hub: the entries of one direction, newest first, with a
// selection mode for deleting several at once.
class CapsuleListView : public QWidget {
    Q_OBJECT
public:
    CapsuleListView(CapsuleDirection direction, CapsuleRepository& repository, const Clock& clock,
                    QWidget* parent = nullptr);

    CapsuleDirection direction() const { return _direction; }
    const QList<CapsuleRecord>& records() const { return _records; }
    QListWidget* list() const { return _list; }
    bool selecting() const { return _selecting; }
    QSet<QString> selected() const { return _selected; }
    // The visible texts of an entry, one line each.
    QStringList entryLines(int row) const;
    QString selectAllText() const;

    void reload();
    void activate(int row);
    void toggle(int row);
    void enterSelection(int row = -1);
    void leaveSelection();
    void selectAllOrClear();
    QList<CapsuleRecord> selectedRecords() const;

signals:
    void openRequested(const CapsuleRecord& record);
    void deleteRequested();
    void createRequested();
    void importRequested();
    void selectionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _render();
    void _refreshBars();

    CapsuleDirection _direction;
    CapsuleRepository& _repository;
    const Clock& _clock;
    QList<CapsuleRecord> _records;
    bool _selecting = false;
    QSet<QString> _selected;

    QStackedWidget* _pages;
    QLabel* _empty;
    QListWidget* _list;
    QWidget* _selectionBar;
    QLabel* _count;
    QPushButton* _selectAll;
    QPushButton* _delete;
    QPushButton* _select;
    QPushButton* _primary;
    QTimer* _ticker;
};

struct CapsuleHubServices {
    std::shared_ptr<CapsuleService> capsules;
    CapsuleRepository& repository;
    // The secure settings' store (cleanup at opening).
    CredentialStore& settings;
    FilePicker& picker;
    const Clock& clock;
    // Asks "delete?"; nothing on cancel, else whether files go too. Tests
    // replace it.
    std::function<std::optional<bool>(QWidget* parent)> confirmDelete;
};

// The capsules the user created and received, with create, import (also by
// dropping a file on it), open and delete. Old entries are cleaned up once,
// when the hub opens, as the settings ask.
class CapsuleHubScreen : public QWidget {
    Q_OBJECT
public:
    CapsuleHubScreen(Navigation& navigation, CapsuleHubServices services, QWidget* parent = nullptr);

    CapsuleListView* outbox() const { return _outbox; }
    CapsuleListView* inbox() const { return _inbox; }
    QTabWidget* tabs() const { return _tabs; }
    QString lastMessage() const { return _lastMessage; }

    void importCapsule();
    // Adds `path` to the inbox and opens it; false when it is no capsule file.
    bool importPath(const QString& path);
    void deleteSelection(CapsuleListView* view);

signals:
    void messageShown(const QString& text);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _open(const CapsuleRecord& record, CapsuleListView* view);
    void _showMessage(const QString& text);

    Navigation& _navigation;
    CapsuleHubServices _services;
    QTabWidget* _tabs;
    CapsuleListView* _outbox;
    CapsuleListView* _inbox;
    QString _lastMessage;
};

} // namespace quillora
