/*
 * Opens every registered route of the main window in turn and checks it as assistive tools and the
 * keyboard meet it: each enabled, visible control must expose an accessible name and role, Tab
 * must reach it, Escape must leave the screen, and at phone width no scroll area may scroll
 * sideways. Each test opens its screen through open(), which builds a fresh Navigator over one
 * shared TestApp, and cleanup waits for pooled work before that Navigator goes. Controls are what
 * controlsOf keeps: widgets interactive accepts and partOfAnother does not reject.
 */
#include "app/Navigator.h"
#include "app/Routes.h"
#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "core/trust/MapServices.h"
#include "support/app/TestApp.h"
#include "ui/AppShell.h"
#include "ui/AppThemes.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QButtonGroup>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

using namespace quillora;

namespace {

// What a keyboard or a screen reader must be able to reach and name.
bool interactive(QWidget* w)
{
    // Task cards count as controls the way buttons do; the name test also demands they offer a
    // press action.
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w)
        || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w) || qobject_cast<TaskCard*>(w))
        return true;
    // A read-only text view is reading matter, not a control.
    if (auto* text = qobject_cast<QTextEdit*>(w))
        return !text->isReadOnly();
    if (auto* text = qobject_cast<QPlainTextEdit*>(w))
        return !text->isReadOnly();
    return false;
}

// A scroll bar or a spin box's inner field belongs to its owner.
bool partOfAnother(QWidget* w)
{
    if (qobject_cast<QScrollBar*>(w))
        return true;
    // Any ancestor that is a spin box, combo box or line edit owns the widget, so an editable
    // combo's line edit is judged through the combo.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p) || qobject_cast<QLineEdit*>(p))
            return true;
    // Qt gives its own internal helper widgets object names with this prefix.
    return w->objectName().startsWith(QLatin1String("qt_"));
}

QList<QWidget*> controlsOf(QWidget* screen)
{
    QList<QWidget*> found;
    // Visibility is judged relative to the screen, so only widgets hidden inside it are dropped,
    // along with disabled ones.
    for (QWidget* w : screen->findChildren<QWidget*>())
        if (interactive(w) && !partOfAnother(w) && w->isVisibleTo(screen) && w->isEnabled())
            found << w;
    return found;
}

// "name:Class min-width" of each child, to find what makes a row wide.
QString childrenWidths(QWidget* w)
{
    QStringList parts;
    // Only direct children, each as name, class and minimum width; a row holding two buttons gives
    // something like "r1:QPushButton 120 r2:QPushButton 180".
    for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        parts << QStringLiteral("%1:%2 %3")
                     .arg(c->objectName(), QString::fromLatin1(c->metaObject()->className()))
                     .arg(c->minimumSizeHint().width());
    return parts.join(QLatin1Char(' '));
}

// Tab stops at the chosen one of a set of exclusive choices; the arrow keys
// move between them.
bool reachedByArrows(QWidget* w)
{
    auto* b = qobject_cast<QAbstractButton*>(w);
    // A checked button is where Tab lands in its set, so it stays in the Tab order checks.
    if (!b || b->isChecked())
        return false;
    // Buttons that are exclusive by themselves or through an exclusive QButtonGroup are reached
    // with the arrow keys instead.
    return b->autoExclusive() || (b->group() && b->group()->exclusive());
}

QString describe(QWidget* w)
{
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(w))
        shown = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        shown = button->text();
    // Shown text is cut to 40 characters to keep failure messages short; the result reads like
    // QPushButton "save" (Save).
    shown = shown.left(40);
    return QStringLiteral("%1 \"%2\"%3")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
             shown.isEmpty() ? QString() : QStringLiteral(" (") + shown + QLatin1Char(')'));
}

} // namespace

// Every screen of the main window, as a screen reader and a keyboard see it.
class TstAccessibility : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<test::TestApp> _app;
    std::unique_ptr<Navigator> _nav;

    // Routes that need more than a screen (a file, a result) are built with
    // what they ask for; the rest open bare.
    QStringList routes()
    {
        // A throwaway Navigator only lists the route names; sorting keeps the data rows in the
        // same order on every run.
        Navigator probe;
        registerAppRoutes(probe, _app->context);
        QStringList names = probe.routeNames();
        names.sort();
        return names;
    }

    QWidget* open(const QString& route)
    {
        // Each call replaces the previous Navigator, which destroys the screens it held.
        _nav = std::make_unique<Navigator>();
        registerAppRoutes(*_nav, _app->context);
        _nav->resize(1000, 750);
        _nav->show();
        // Other routes are pushed on top of the home screen, so going back from them has a screen
        // to return to.
        if (route != QLatin1String(routes::kRoot))
            _nav->push(QString::fromLatin1(routes::kHome));
        // A route that refuses the push gives nullptr, which the caller's QVERIFY reports.
        if (!_nav->push(route))
            return nullptr;
        QApplication::setActiveWindow(_nav.get());
        // What a screen starts on its own (asking the clock, reading a file)
        // has answered, so the screen is measured as a user sees it.
        QCoreApplication::processEvents();
        // The second processEvents delivers what the pooled work posted back to the GUI thread
        // when it finished.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        return _nav->currentScreen();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // One TestApp, with its storage in the temporary directory, serves every test and every
        // route.
        _app = std::make_unique<test::TestApp>(_dir.path());
        // The map asks only a server that is not there.
        _app->preferences.setValue(QString::fromLatin1(MapSettings::kTileUrlKey),
                                    QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
        _app->preferences.setValue(QString::fromLatin1(MapSettings::kGeocoderUrlKey),
                                    QStringLiteral("http://127.0.0.1:9/"));
        // Localization is set up before the language is fixed to English, the language the other
        // tests return to.
        initializeLocalization(_app->preferences);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    void everyControlHasANameAndARole_data()
    {
        QTest::addColumn<QString>("route");
        for (const QString& r : routes())
            QTest::newRow(qPrintable(r)) << r;
    }

    void everyControlHasANameAndARole()
    {
        QFETCH(QString, route);
        QWidget* screen = open(route);
        QVERIFY(screen);
        const QList<QWidget*> controls = controlsOf(screen);
        // The root shows the start animation before the main screen.
        QVERIFY(!controls.isEmpty() || route == QLatin1String(routes::kRoot));
        QStringList problems;
        for (QWidget* w : controls) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            if (!a) {
                problems << describe(w) + QStringLiteral(": no interface");
                continue;
            }
            if (a->text(QAccessible::Name).trimmed().isEmpty())
                problems << describe(w) + QStringLiteral(": no name");
            const QAccessible::Role role = a->role();
            // These generic roles say nothing about what the control does, so they count as no
            // role.
            if (role == QAccessible::NoRole || role == QAccessible::Client || role == QAccessible::Pane)
                problems << describe(w) + QStringLiteral(": no role");
            if (qobject_cast<TaskCard*>(w)) {
                QAccessibleActionInterface* act = a->actionInterface();
                if (!act || !act->actionNames().contains(QAccessibleActionInterface::pressAction()))
                    problems << describe(w) + QStringLiteral(": cannot be pressed");
            }
            // A push or tool button without text, such as one showing only an icon, must explain
            // itself through its tooltip.
            const bool iconOnly = (qobject_cast<QToolButton*>(w) || qobject_cast<QPushButton*>(w))
                                  && static_cast<QAbstractButton*>(w)->text().trimmed().isEmpty();
            if (iconOnly && w->toolTip().isEmpty())
                problems << describe(w) + QStringLiteral(": icon only, no tooltip");
        }
        // All of a screen's problems are gathered into one failure, one per line.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void tabReachesEveryControl_data() { everyControlHasANameAndARole_data(); }

    void tabReachesEveryControl()
    {
        QFETCH(QString, route);
        QWidget* screen = open(route);
        QVERIFY(screen);
        // Controls that Tab must visit; unchecked members of an exclusive set are left out because
        // the arrow keys reach them.
        QSet<QWidget*> missing;
        for (QWidget* w : controlsOf(screen))
            if ((w->focusPolicy() & Qt::TabFocus) && !reachedByArrows(w))
                missing.insert(w);
        QList<QWidget*> untabbable;
        // Sliders may stay out of the Tab order; any other control that refuses Tab focus fails
        // the test before the walk starts.
        for (QWidget* w : controlsOf(screen))
            if (!(w->focusPolicy() & Qt::TabFocus) && !qobject_cast<QAbstractSlider*>(w))
                untabbable << w;
        QStringList notFocusable;
        for (QWidget* w : untabbable)
            notFocusable << describe(w);
        QVERIFY2(notFocusable.isEmpty(), qPrintable(QStringLiteral("not in the Tab order: ") + notFocusable.join(", ")));

        // The walk starts from the screen, and each widget that takes focus is struck off missing.
        screen->setFocus(Qt::TabFocusReason);
        QWidget* first = nullptr;
        // Twice round at most: a chain that never comes back is a fault too.
        for (int step = 0; step < 2 * int(screen->findChildren<QWidget*>().size()) + 2; ++step) {
            QWidget* current = QApplication::focusWidget();
            if (current && !missing.isEmpty())
                missing.remove(current);
            if (missing.isEmpty())
                break;
            // Focus back on the first widget means a full cycle has passed, so whatever is still
            // missing is never reached.
            if (current && current == first)
                break;
            if (!first)
                first = current;
            // Text editors keep Tab for themselves; Ctrl+Tab leaves them.
            const bool keepsTab = qobject_cast<QPlainTextEdit*>(current) || qobject_cast<QTextEdit*>(current);
            // Without a focus widget the key goes to the screen itself.
            QTest::keyClick(current ? current : screen, Qt::Key_Tab, keepsTab ? Qt::ControlModifier : Qt::NoModifier);
        }
        QStringList unreached;
        for (QWidget* w : missing)
            unreached << describe(w);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("Tab never reaches: ") + unreached.join(", ")));
    }

    // Escape leaves any screen that is not the first.
    void escapeGoesBack_data() { everyControlHasANameAndARole_data(); }

    void escapeGoesBack()
    {
        QFETCH(QString, route);
        if (route == QLatin1String(routes::kRoot) || route == QLatin1String(routes::kHome))
            QSKIP("the first screen has nowhere to go back to");
        QWidget* screen = open(route);
        QVERIFY(screen);
        // QPointer turns null when the screen is deleted, so the test passes whether the screen is
        // destroyed or is just no longer current.
        const QPointer<QWidget> top(screen);
        screen->setFocus();
        // Escape goes to whatever took the focus, falling back to the screen.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : screen, Qt::Key_Escape);
        QTRY_VERIFY(top.isNull() || _nav->currentScreen() != top);
    }

    // At phone width rows stack instead of pushing the page sideways.
    // Russian and German carry the longest labels.
    void noSidewaysScrollingWhenNarrow_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("language");
        // Each language is crossed with every route, and each row is named by its language and
        // route.
        for (const char* language : {"en", "ru", "de"})
            for (const QString& r : routes())
                QTest::addRow("%s %s", language, qPrintable(r)) << r << QString::fromLatin1(language);
    }

    void noSidewaysScrollingWhenNarrow()
    {
        QFETCH(QString, route);
        QFETCH(QString, language);
        LanguageNotifier::instance().setLanguage(language);
        // Measured as drawn: the theme's paddings and fonts count.
        AppThemes::apply(*qApp, false);
        // The guard returns to English even when a failed check leaves the test early.
        const auto backToEnglish = qScopeGuard([] { LanguageNotifier::instance().setLanguage(QStringLiteral("en")); });
        QWidget* screen = open(route);
        QVERIFY(screen);
        // The narrow size is set after the screen is built, and processEvents lets the layouts
        // settle at it.
        _nav->resize(360, 800);
        QCoreApplication::processEvents();
        QStringList wide;
        for (QScrollArea* area : screen->findChildren<QScrollArea*>()) {
            // A scroll area whose horizontal bar has no range does not scroll sideways.
            if (!area->isVisibleTo(screen) || area->horizontalScrollBar()->maximum() == 0)
                continue;
            // Name the innermost widgets that ask for more than the page has.
            const int room = area->viewport()->width();
            for (QWidget* w : area->widget()->findChildren<QWidget*>()) {
                // A widget is flagged when it needs more than the viewport minus 40 pixels: with a
                // 344-pixel viewport, anything needing 305 or more.
                if (!w->isVisibleTo(screen) || w->minimumSizeHint().width() <= room - 40)
                    continue;
                // Only the innermost flagged widget is named; a widget with a visible child that
                // is itself too wide is skipped, so one culprit is not reported once for each of
                // its ancestors.
                bool inner = true;
                for (QWidget* c : w->findChildren<QWidget*>())
                    if (c->isVisibleTo(screen) && c->minimumSizeHint().width() > room - 40)
                        inner = false;
                if (inner)
                    wide << describe(w) + QStringLiteral(" needs %1 for: ").arg(w->minimumSizeHint().width())
                                + childrenWidths(w);
            }
            // When nothing has been named yet, the scrolling area itself is reported, so the test
            // still fails.
            if (wide.isEmpty())
                wide << QStringLiteral("something in ") + describe(area);
        }
        QVERIFY2(wide.isEmpty(), qPrintable(wide.join(QStringLiteral(", "))));
    }

    // Pictures of every screen with keyboard focus on its first control, in
    // two languages, both themes, narrow and wide, for a person to look at
    // (QUILLORA_SCREENSHOT_DIR).
    void screenshots()
    {
        const QString out = qEnvironmentVariable("QUILLORA_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("QUILLORA_SCREENSHOT_DIR is not set");
        // Every route is drawn in 2 languages, 2 themes and 2 widths, eight pictures per route.
        QDir().mkpath(out);
        for (const char* language : {"en", "ru"}) {
            LanguageNotifier::instance().setLanguage(QString::fromLatin1(language));
            for (const bool dark : {false, true}) {
                AppThemes::apply(*qApp, dark);
                for (const int width : {360, 1400}) {
                    for (const QString& route : routes()) {
                        QWidget* screen = open(route);
                        QVERIFY(screen);
                        _nav->resize(width, 800);
                        QCoreApplication::processEvents();
                        const QList<QWidget*> controls = controlsOf(screen);
                        if (!controls.isEmpty())
                            controls.first()->setFocus(Qt::TabFocusReason);
                        QCoreApplication::processEvents();
                        // The route without its first character names the file, and the root, left
                        // empty, becomes "root"; the first arg fills %1 to %4 and the width fills
                        // %5, as in root_en_light_360.png.
                        QString name = route.mid(1);
                        if (name.isEmpty())
                            name = QStringLiteral("root");
                        QVERIFY(_nav->grab().save(QStringLiteral("%1/%2_%3_%4_%5.png")
                                                      .arg(out, name, QString::fromLatin1(language),
                                                           dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                                      .arg(width)));
                    }
                }
            }
        }
        // Afterwards the English language and light theme that the other tests assume are put
        // back.
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
        AppThemes::apply(*qApp, false);
    }

    void cleanup()
    {
        // Work a screen started ends before the screen and its services go.
        QThreadPool::globalInstance()->waitForDone();
        // The Navigator is destroyed only after the pooled work ends, so no task outlives the
        // screen it reports to.
        _nav.reset();
    }
};

QTEST_MAIN(TstAccessibility)
#include "tst_accessibility.moc"
