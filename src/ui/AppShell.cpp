/*
 * Builds the common page pieces. AppShell stacks a bar (back button, title, actions), a one-pixel
 * divider and the body. After construction it decides through Navigation whether the back arrow
 * shows. scrollingColumn centres content in a width-limited column inside a scroll area, and a
 * viewport filter narrows the margins on small widths. TaskCard is a focusable frame that runs a
 * callback when tapped by mouse, keyboard or accessibility action, always through tap(), which
 * ignores disabled cards. makeCard gives a plain styled card.
 */
#include "ui/AppShell.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"
#include "ui/Navigation.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {

AppShell::AppShell(const QString& title, const QList<QWidget*>& actions, QWidget* body, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("appShellBar"));
    bar->setAutoFillBackground(true);
    // The bar fills itself with the palette's Base colour rather than the window colour.
    bar->setBackgroundRole(QPalette::Base);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("appShellBack"));
    back->setIcon(themedIcon(QStringLiteral("back"), QPalette::WindowText));
    back->setAccessibleName(L::get(QStringLiteral("back")));
    back->setToolTip(L::get(QStringLiteral("back")) + QStringLiteral(" (Esc)"));
    back->setVisible(false);
    // The navigator is looked up at click time; with none found, the click does nothing.
    connect(back, &QToolButton::clicked, this, [this] {
        if (Navigation* nav = Navigation::of(this))
            nav->back();
    });
    row->addWidget(back);
    _title = new QLabel(title);
    _title->setObjectName(QStringLiteral("appShellTitle"));
    _title->setProperty("textStyle", "titleLarge");
    row->addWidget(_title, 1);
    // Adding to the layout reparents each action widget into the bar.
    for (QWidget* action : actions)
        row->addWidget(action);
    outer->addWidget(bar);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: palette(mid); border: none;"));
    outer->addWidget(divider);
    // Stretch 1 gives the body all height left after the bar and divider.
    outer->addWidget(body, 1);

    // The back arrow shows once we know where the page sits.
    QMetaObject::invokeMethod(
        this,
        [this, back] {
            // Runs from the event loop, after the caller has had the chance to push this page. The
            // arrow shows only when the navigator can go back and its current screen is this shell
            // or contains it.
            Navigation* nav = Navigation::of(this);
            QWidget* top = nav ? nav->currentScreen() : nullptr;
            back->setVisible(nav && nav->canGoBack() && top && (top == this || top->isAncestorOf(this)));
        },
        Qt::QueuedConnection);
}

namespace {

// Watches the scroll viewport's resize events and switches margins at a 480 px viewport width. It
// remembers the content layout's original margins so it can restore them when the viewport widens
// again.
class NarrowMargins final : public QObject {
public:
    NarrowMargins(QBoxLayout* row, QWidget* content, QObject* parent)
        : QObject(parent), _row(row), _content(content),
          _wide(content->layout() ? content->layout()->contentsMargins() : QMargins())
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            // Example: a 400 px viewport gives row margins 8,20,8,20 and zero side margins on the
            // content. A 600 px viewport restores 20 on all sides and the remembered side margins.
            const bool narrow = static_cast<QResizeEvent*>(event)->size().width() < 480;
            _row->setContentsMargins(narrow ? 8 : 20, 20, narrow ? 8 : 20, 20);
            if (QLayout* column = _content ? _content->layout() : nullptr)
                column->setContentsMargins(narrow ? 0 : _wide.left(), _wide.top(), narrow ? 0 : _wide.right(),
                                           _wide.bottom());
        }
        // The event is passed on, not consumed.
        return QObject::eventFilter(watched, event);
    }

private:
    QBoxLayout* _row;
    QPointer<QWidget> _content;
    QMargins _wide;
};

} // namespace

QWidget* AppShell::scrollingColumn(QWidget* content, int maxWidth)
{
    auto* scroll = new QScrollArea;
    // The holder follows the viewport width, which the centring and the narrowing filter both rely
    // on.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it scrolls to whichever control has focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(20, 20, 20, 20);
    // Wide margins would cost a phone-width window its last columns.
    scroll->viewport()->installEventFilter(new NarrowMargins(row, content, scroll));
    content->setMaximumWidth(maxWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Equal zero-stretch spacers on both sides of a stretch-1 content: the content grows up to
    // maxWidth, and any width beyond that is split evenly, which centres it.
    row->addStretch(0);
    row->addWidget(content, 1);
    row->addStretch(0);
    scroll->setWidget(holder);
    return scroll;
}

namespace {

// What a screen reader needs of a card: a button named by its title that
// can be pressed, like the mouse and the keyboard do.
class TaskCardAccessible : public QAccessibleWidget {
public:
    // Reported to assistive tools with the Button role.
    explicit TaskCardAccessible(TaskCard* card) : QAccessibleWidget(card, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        // The factory creates this interface only for TaskCard objects, so the cast matches the
        // widget.
        const auto* card = static_cast<const TaskCard*>(widget());
        switch (t) {
        case QAccessible::Name:
            return card->title();
        case QAccessible::Description:
            // A disabled card adds the unavailable text to its subtitle, so the reason is read
            // aloud too.
            return card->isEnabled() ? card->subtitle()
                                     : card->subtitle() + QStringLiteral(" ") + L::get(QStringLiteral("card_unavailable"));
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override
    {
        // Pressing goes through tap(), so a disabled card ignores it just as it ignores the mouse
        // and the keyboard.
        if (name == pressAction())
            static_cast<TaskCard*>(widget())->tap();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* taskCardInterface(const QString& className, QObject* object)
{
    // Returning nullptr lets Qt fall back to its other factories for every other class.
    if (className == QLatin1String(TaskCard::staticMetaObject.className()) && object && object->isWidgetType())
        return new TaskCardAccessible(static_cast<TaskCard*>(object));
    return nullptr;
}

} // namespace

TaskCard::TaskCard(const QString& title, const QString& subtitle, const QString& icon, const QColor& accent,
                   bool primary, std::function<void()> onTap, QWidget* parent)
    : QFrame(parent), _title(title), _subtitle(subtitle), _onTap(std::move(onTap))
{
    // The static is initialised once, so the factory is installed on the first card's construction
    // only; the comma expression turns the call into a value.
    static const bool factoryInstalled = (QAccessible::installFactory(taskCardInterface), true);
    Q_UNUSED(factoryInstalled);
    setProperty("card", true);
    setProperty("primary", primary);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Only a primary card is tinted, with the accent at alpha 40 as #AARRGGBB. For example, accent
    // rgb(10,20,30) gives background #280a141e and border #0a141e.
    if (primary)
        setStyleSheet(QStringLiteral("QFrame[primary=\"true\"] { background: %1; border: 1px solid %2; }")
                          .arg(QColor(accent.red(), accent.green(), accent.blue(), 40).name(QColor::HexArgb),
                               accent.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(primary ? 22 : 16, primary ? 20 : 14, 16, primary ? 20 : 14);
    row->setSpacing(16);
    auto* iconBox = new QLabel;
    // Icon and box colours are taken from the accent once, at construction.
    iconBox->setPixmap(appPixmap(icon, primary ? 32 : 24, accent));
    iconBox->setObjectName(QStringLiteral("taskCardIcon"));
    const int box = primary ? 64 : 48;
    iconBox->setFixedSize(box, box);
    iconBox->setAlignment(Qt::AlignCenter);
    iconBox->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;")
                               .arg(QColor(accent.red(), accent.green(), accent.blue(), 50).name(QColor::HexArgb)));
    row->addWidget(iconBox, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // Stretches above and below centre the title and subtitle vertically within the row.
    texts->addStretch(1);
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("taskCardTitle"));
    titleLabel->setProperty("textStyle", primary ? "titleLarge" : "titleMedium");
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    auto* sub = new QLabel(subtitle);
    sub->setObjectName(QStringLiteral("taskCardSubtitle"));
    sub->setProperty("textStyle", "muted");
    sub->setWordWrap(true);
    texts->addWidget(sub);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    auto* chevron = new QLabel;
    // The chevron's colour is read from the card's palette once, at construction.
    chevron->setPixmap(appPixmap(QStringLiteral("chevron"), 18, palette().color(QPalette::PlaceholderText)));
    row->addWidget(chevron);
}

void TaskCard::tap()
{
    if (isEnabled() && _onTap)
        _onTap();
}

void TaskCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a release inside the card counts, so pressing and then dragging off cancels the tap.
    // The event still reaches the base class.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
    QFrame::mouseReleaseEvent(event);
}

void TaskCard::keyPressEvent(QKeyEvent* event)
{
    // Return, Enter and Space are taken as a tap and not forwarded; other keys go to the base
    // class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        tap();
    else
        QFrame::keyPressEvent(event);
}

void TaskCard::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // A card whose screen is not there yet reads as faded.
        setToolTip(isEnabled() ? QString() : L::get(QStringLiteral("card_unavailable")));
        if (isEnabled()) {
            // Replacing the effect, or clearing it with nullptr, deletes the previous effect, so
            // toggling does not pile them up.
            setGraphicsEffect(nullptr);
        } else {
            auto* fade = new QGraphicsOpacityEffect(this);
            fade->setOpacity(0.45);
            setGraphicsEffect(fade);
        }
    }
    QFrame::changeEvent(event);
}

// The card's layout is handed back through `layout` when it is non-null, so callers can fill the
// card.
QFrame* makeCard(QVBoxLayout** layout, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);
    if (layout)
        *layout = column;
    return card;
}

} // namespace quillora
