#include "app/Navigator.h"
#include "app/RootWindow.h"
#include "core/text/Localization.h"
#include "features/home/ui/AppHome.h"
#include "support/app/TestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

class Page : public QWidget {
public:
    explicit Page(QString name) { setObjectName(std::move(name)); }
};

class TstRootWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    test::TestApp _app{_dir.path()};

private slots:
    void initTestCase()
    {
        initializeLocalization(_app.preferences);
        LanguageNotifier::instance().initialize();
    }

    void startsDarkWithTheHome()
    {
        ThemeManager& themes = _app.themes;
        RootWindow root(*qApp, _app.context);
        root.show();
        QCOMPARE(root.windowTitle(), QStringLiteral("Quillora"));
        QVERIFY(themes.isDarkMode());
        QCOMPARE(qApp->palette().color(QPalette::Window), QColor(0x0C, 0x10, 0x16));
        QCOMPARE(root.navigator()->currentRoute(), QStringLiteral("/"));
        QVERIFY(root.findChild<QWidget*>(QStringLiteral("appHome")));
    }

    void languageRebuildsFromTheRootOnTheNextTurn()
    {
        RootWindow root(*qApp, _app.context);
        root.show();
        QPointer<Navigator> before = root.navigator();
        const int builds = root.buildCount();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        QCOMPARE(root.buildCount(), builds);  // not under the caller's feet
        QTRY_COMPARE(root.buildCount(), builds + 1);
        QVERIFY(root.navigator() != before.data());
        QCOMPARE(root.navigator()->objectName(), QStringLiteral("app-en"));
        root.findChild<AppHome*>()->finishSplash();
        const auto labels = root.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QStringLiteral("Choose a task"); }));
        LanguageNotifier::instance().setLanguage(QStringLiteral("ru"));
        QTRY_COMPARE(root.buildCount(), builds + 2);
    }

    void themeChangeKeepsTheScreen()
    {
        ThemeManager& themes = _app.themes;
        RootWindow root(*qApp, _app.context);
        root.show();
        Navigator* nav = root.navigator();
        nav->registerRoute(QStringLiteral("/page"), [](Navigator&, const QVariant&) { return new Page(QStringLiteral("page")); });
        QVERIFY(nav->push(QStringLiteral("/page")));
        themes.setThemeMode(ThemeMode::Light);
        QCoreApplication::processEvents();
        QCOMPARE(root.navigator(), nav);
        QCOMPARE(nav->currentRoute(), QStringLiteral("/page"));
        QCOMPARE(qApp->palette().color(QPalette::Window), QColor(0xF6, 0xF7, 0xF9));
        themes.setThemeMode(ThemeMode::Dark);
    }

    void navigatorRoutesAndResults()
    {
        Navigator nav;
        nav.registerRoute(QStringLiteral("/a"), [](Navigator&, const QVariant& arg) { return new Page(arg.toString()); });
        nav.registerRoute(QStringLiteral("/b"), [](Navigator&, const QVariant&) { return new Page(QStringLiteral("b")); });
        QVERIFY(!nav.push(QStringLiteral("/unknown")));
        QVERIFY(nav.push(QStringLiteral("/a"), QStringLiteral("first")));
        QCOMPARE(nav.currentScreen()->objectName(), QStringLiteral("first"));
        std::optional<int> got;
        bool called = false;
        QVERIFY(nav.pushForResult<int>(QStringLiteral("/b"), {}, [&](std::optional<int> r) {
            called = true;
            got = r;
        }));
        QCOMPARE(nav.depth(), 2);
        nav.pop(42);
        QVERIFY(called);
        QCOMPARE(got, std::optional<int>(42));
        QCOMPARE(nav.currentRoute(), QStringLiteral("/a"));

        called = false;
        QVERIFY(nav.pushForResult<int>(QStringLiteral("/b"), {}, [&](std::optional<int> r) {
            called = true;
            got = r;
        }));
        nav.pop();  // closed without a result
        QVERIFY(called);
        QCOMPARE(got, std::nullopt);

        QVERIFY(nav.pushReplacement(QStringLiteral("/b")));
        QCOMPARE(nav.depth(), 1);
        QCOMPARE(nav.currentRoute(), QStringLiteral("/b"));
        nav.pop();  // the last screen stays
        QCOMPARE(nav.depth(), 1);
        QVERIFY(nav.push(QStringLiteral("/a"), QStringLiteral("x")));
        QVERIFY(nav.pushAndRemoveAll(QStringLiteral("/a"), QStringLiteral("only")));
        QCOMPARE(nav.depth(), 1);
        QCOMPARE(Navigation::of(nav.currentScreen()), &nav);
    }
};

QTEST_MAIN(TstRootWindow)
#include "tst_root_window.moc"
