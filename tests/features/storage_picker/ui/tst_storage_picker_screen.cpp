/*
 * Exercises the storage file picker screen through a real Navigator. It covers the application tab
 * listing app storage, deleting with confirmation, returning a pick only once, and browsing system
 * folders with back. The screen is opened through Navigator::open with a callback that appends
 * each returned value to _results, which tests read to count returns. init empties and recreates
 * the storage folder before each test, so only files written by that test are listed.
 */
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/storage/StorageService.h"
#include "core/text/Localization.h"
#include "features/storage_picker/ui/StorageFilePickerScreen.h"
#include "support/app/TestApp.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace quillora;

class TstStoragePickerScreen : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<test::TestApp> _app;
    std::unique_ptr<Navigator> _nav;
    // Every value the picker hands back, in order; cleared by init.
    QList<QVariant> _results;

    // Opens the picker place and returns its screen, or null if the current screen is of another
    // type.
    StorageFilePickerScreen* open()
    {
        _nav->open(Place::StorageFilePicker, {}, [this](const QVariant& r) { _results << r; });
        return qobject_cast<StorageFilePickerScreen*>(_nav->currentScreen());
    }
    // Resolves the storage folder through StorageService from the shared app folders: the same
    // place the application tab lists.
    QString storage() const { return StorageService(_app->folders).getStorageDirectory(); }
    void write(const QString& path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Only a visible confirmDelete box counts, so a box that was already answered and hidden is
    // not picked up again.
    QMessageBox* confirmation(QWidget* screen)
    {
        for (QMessageBox* box : screen->findChildren<QMessageBox*>(QStringLiteral("confirmDelete")))
            if (box->isVisible())
                return box;
        return nullptr;
    }
    QAbstractButton* buttonWithText(QMessageBox* box, const QString& text)
    {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // Qt's test mode points standard locations at test folders, keeping the user's real
        // folders untouched.
        QStandardPaths::setTestModeEnabled(true);
        _app = std::make_unique<test::TestApp>(_dir.path());
        initializeLocalization(_app->preferences);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        _results.clear();
        _nav = std::make_unique<Navigator>();
        registerAppRoutes(*_nav, _app->context);
        _nav->registerRoute(QStringLiteral("/start"), [](Navigator&, const QVariant&) { return new QWidget; });
        _nav->push(QStringLiteral("/start"));
        _nav->resize(900, 700);
        _nav->show();
        // Emptying storage before each test keeps the row counts exact.
        QDir(storage()).removeRecursively();
        QDir().mkpath(storage());
    }

    void cleanup() { _nav.reset(); }

    // The screen opens while storage holds only a folder, so it reports an empty folder; the files
    // are written afterwards and selectTab re-reads them. Column 1 carries the lock flag in
    // UserRole, set for every row except report.zip, and a one-byte file prints 0.00 MB. The ZIP
    // filter ignores case and keeps the two zips.
    void applicationTabShowsFilesWithTheLockOnContainers()
    {
        QDir(storage()).mkdir(QStringLiteral("only_a_folder"));
        StorageFilePickerScreen* screen = open();
        QVERIFY(screen);
        QCOMPARE(screen->statusText(), L::get(QStringLiteral("picker_folder_empty")));
        write(storage() + QStringLiteral("/a.combined"));
        write(storage() + QStringLiteral("/report.zip"));
        write(storage() + QStringLiteral("/secure_box.zip"));
        screen->selectTab(StorageFilePickerScreen::application);
        QCOMPARE(screen->list()->topLevelItemCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QTreeWidgetItem* item = screen->list()->topLevelItem(i);
            const bool locked = item->data(1, Qt::UserRole).toBool();
            QCOMPARE(locked, item->text(0) != QLatin1String("report.zip"));
            QCOMPARE(item->text(1), QStringLiteral("0.00 MB"));
            // Column 2 holds the delete button, which must carry an accessible name and a tooltip.
            auto* remove = qobject_cast<QToolButton*>(screen->list()->itemWidget(item, 2));
            QVERIFY(!remove->accessibleName().isEmpty());
            QVERIFY(!remove->toolTip().isEmpty());
        }
        screen->setFilter(QStringLiteral("ZIP"));
        QCOMPARE(screen->list()->topLevelItemCount(), 2);
    }

    // Delete opens a confirmation naming the file. Cancel keeps both the file and the row, while
    // the box's delete button removes the file, emits deleted once and shows the empty status.
    void deleteAsksFirst()
    {
        const QString file = storage() + QStringLiteral("/keep.combined");
        write(file);
        StorageFilePickerScreen* screen = open();
        auto* remove = qobject_cast<QToolButton*>(screen->list()->itemWidget(screen->list()->topLevelItem(0), 2));
        remove->click();
        QMessageBox* box = confirmation(screen);
        QVERIFY(box);
        QVERIFY(box->text().contains(QStringLiteral("keep.combined")));
        buttonWithText(box, L::get(QStringLiteral("cancel")))->click();
        // Processes pending events so anything queued by the cancel is handled before the checks.
        QCoreApplication::processEvents();
        QVERIFY(QFile::exists(file));
        QCOMPARE(screen->list()->topLevelItemCount(), 1);

        QSignalSpy deleted(screen, &StorageFilePickerScreen::deleted);
        remove = qobject_cast<QToolButton*>(screen->list()->itemWidget(screen->list()->topLevelItem(0), 2));
        remove->click();
        buttonWithText(confirmation(screen), L::get(QStringLiteral("picker_delete")))->click();
        QCOMPARE(deleted.size(), 1);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(screen->statusText(), L::get(QStringLiteral("picker_folder_empty")));
    }

    // Clicks and double-clicks both rows in turn. Only the first pick comes back, as a one-item
    // string list holding the path from column 0's UserRole. The extra processEvents makes sure no
    // later event adds a second result.
    void doubleClickReturnsOnce()
    {
        write(storage() + QStringLiteral("/first.combined"));
        write(storage() + QStringLiteral("/second.combined"));
        StorageFilePickerScreen* screen = open();
        QTreeWidget* list = screen->list();
        const QString first = list->topLevelItem(0)->data(0, Qt::UserRole).toString();
        for (int i = 0; i < 2; ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            const QPoint at = list->visualItemRect(item).center();
            QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }
        QTRY_COMPARE(_results.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(_results.size(), 1);
        QCOMPARE(_results.first().toStringList(), QStringList{first});
    }

    // The file system tab starts on the list of system folders, whose first row the test expects
    // to be Documents. Activating that row, as Enter does, opens it. back goes from inner to
    // Documents and then to the empty list, and opening a folder that does not exist puts an error
    // sentence in the status.
    void browserGoesInAndBackOut()
    {
        QDir(_app->folders.documents).mkpath(QStringLiteral("inner/deeper"));
        StorageFilePickerScreen* screen = open();
        screen->selectTab(StorageFilePickerScreen::fileSystem);
        QCOMPARE(screen->statusText(), L::get(QStringLiteral("picker_select_folder")));
        QVERIFY(screen->list()->topLevelItemCount() >= 1);
        // Enter opens a folder, as a double click does.
        screen->list()->setCurrentItem(screen->list()->topLevelItem(0));
        screen->list()->setFocus();
        emit screen->list()->itemActivated(screen->list()->topLevelItem(0), 0);
        QCOMPARE(screen->currentFolder(), _app->folders.documents);
        QVERIFY(screen->rowNames().contains(QStringLiteral("inner")));
        screen->openFolder(_app->folders.documents + QStringLiteral("/inner"));
        screen->back();
        QCOMPARE(screen->currentFolder(), _app->folders.documents);
        screen->back();
        QVERIFY(screen->currentFolder().isEmpty());
        QCOMPARE(screen->statusText(), L::get(QStringLiteral("picker_select_folder")));
        screen->openFolder(_app->folders.documents + QStringLiteral("/gone"));
        QVERIFY(screen->statusText().startsWith(L::get(QStringLiteral("error"))));
    }
};

// A QApplication is needed because the screen creates widgets.
QTEST_MAIN(TstStoragePickerScreen)
#include "tst_storage_picker_screen.moc"
