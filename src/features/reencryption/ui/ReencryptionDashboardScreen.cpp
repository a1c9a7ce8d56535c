/*
 * Builds a scrolling screen that shows the watcher's state, the re-encryption and watching
 * counters, and the scheduled re-encryptions. From it the user can start or stop monitoring, clear
 * watched files and cancel a schedule. Every figure comes from reload, which reads stats and the
 * schedule list from the two services and writes them into labels kept by object name in
 * _counters. reload runs at construction, on each show, on the refresh button, every kRefreshMs
 * while shown, and after each action; the scheduled rows are rebuilt only when their content or
 * the language changed. Destructive actions go through a window-modal confirmation box.
 */
#include "features/reencryption/ui/ReencryptionDashboardScreen.h"

#include "core/codec/IsoTime.h"
#include "core/text/Localization.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/AppThemes.h"
#include "ui/BottomNotice.h"
#include "ui/Navigation.h"
#include "ui/ScreenParts.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillora {
namespace {

// The translation is looked up when called, so every text built here is in the language current at
// that moment.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

QPushButton* button(const char* key, const char* objectName)
{
    auto* b = new QPushButton(text(key));
    b->setObjectName(QString::fromLatin1(objectName));
    return b;
}

// The file name after the last slash, and of that after the last backslash.
QString fileNameOf(const QString& path)
{
    // For "/x/a\b.bin", the first step gives "a\b.bin" and the second gives "b.bin". With no
    // separator, lastIndexOf returns -1 and mid(0) keeps the whole text.
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    return name.mid(name.lastIndexOf(u'\\') + 1);
}

ThemeColors colorsFor(const QWidget* widget)
{
    // A window colour with lightness below 128 (out of 255) picks the dark colours, so icon tints
    // follow the palette in use when reload runs.
    return widget->palette().color(QPalette::Window).lightness() < 128 ? AppThemes::darkColors()
                                                                         : AppThemes::lightColors();
}

} // namespace

ReencryptionDashboardScreen::ReencryptionDashboardScreen(Navigation& navigation,
                                                         ReencryptionDashboardServices services, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _services(services)
{
    setObjectName(QStringLiteral("reencryptionDashboardScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);

    // Watcher and controls.
    QVBoxLayout* watcherLayout = nullptr;
    // makeCard sets watcherLayout to the card's inner layout, which the lines below fill.
    column->addWidget(makeCard(&watcherLayout));
    watcherLayout->addWidget(cardHeading(text("surveillance_system")));
    _watcherStatus = new StatusCard;
    _watcherStatus->setObjectName(QStringLiteral("watcherStatus"));
    _watcherStatus->setProperty("card", false);
    watcherLayout->addWidget(_watcherStatus);
    // One above the other: they fit the narrowest window without a stacking row's reserved height.
    auto* controls = new QVBoxLayout;
    controls->setSpacing(8);
    QPushButton* start = button("start_monitoring", "startMonitoring");
    QPushButton* stop = button("stop_monitoring", "stopMonitoring");
    QPushButton* clear = button("clear_all_files", "clearFiles");
    connect(start, &QPushButton::clicked, this, &ReencryptionDashboardScreen::startMonitoring);
    connect(stop, &QPushButton::clicked, this, &ReencryptionDashboardScreen::stopMonitoring);
    connect(clear, &QPushButton::clicked, this, &ReencryptionDashboardScreen::askClearFiles);
    // With left alignment, each button keeps its own width instead of spanning the card.
    for (QPushButton* b : {start, stop, clear})
        controls->addWidget(b, 0, Qt::AlignLeft);
    watcherLayout->addLayout(controls);
    // Nothing of this is saved: say so where the schedules are shown.
    QLabel* memoryOnly = mutedText(text("reencrypt_memory_only_note"));
    memoryOnly->setObjectName(QStringLiteral("memoryOnlyNote"));
    memoryOnly->setWordWrap(true);
    watcherLayout->addWidget(memoryOnly);

    // Re-encryption counters: two per row, the fifth alone.
    QVBoxLayout* statsLayout = nullptr;
    column->addWidget(makeCard(&statsLayout));
    statsLayout->addWidget(cardHeading(text("reencryption_statistics")));
    auto* stats = new QGridLayout;
    // _counter stores each value label under its object name, and reload finds it by that same
    // name, so the names here and in reload must match.
    _counter(stats, 0, 0, "active_count", "activeReencryptions");
    _counter(stats, 0, 1, "completed_count", "completedReencryptions");
    _counter(stats, 1, 0, "errors_count", "erroredReencryptions");
    _counter(stats, 1, 1, "timers_count", "activeTimers");
    _counter(stats, 2, 0, "files_count", "trackedFiles");
    statsLayout->addLayout(stats);

    QVBoxLayout* watchLayout = nullptr;
    column->addWidget(makeCard(&watchLayout));
    watchLayout->addWidget(cardHeading(text("surveillance_statistics")));
    auto* watch = new QGridLayout;
    _counter(watch, 0, 0, "watched_files", "watchedFilesCount");
    _counter(watch, 0, 1, "recent_files", "recentFiles");
    _counter(watch, 0, 2, "old_files", "oldFiles");
    watchLayout->addLayout(watch);

    QVBoxLayout* scheduledLayout = nullptr;
    column->addWidget(makeCard(&scheduledLayout));
    scheduledLayout->addWidget(cardHeading(text("scheduled_reencryptions")));
    _empty = mutedText(text("no_scheduled_operations"));
    _empty->setObjectName(QStringLiteral("noScheduled"));
    scheduledLayout->addWidget(_empty);
    _rowsBox = new QWidget;
    _rows = new QVBoxLayout(_rowsBox);
    _rows->setContentsMargins(0, 0, 0, 0);
    scheduledLayout->addWidget(_rowsBox);
    // Empty at first; reload sets the text and shows or hides it.
    _more = mutedText(QString());
    _more->setObjectName(QStringLiteral("moreScheduled"));
    scheduledLayout->addWidget(_more);
    // The stretch keeps the cards packed at the top when the column is taller than they are.
    column->addStretch();

    QToolButton* refresh = iconButton(QStringLiteral("sync"), text("refresh"));
    refresh->setObjectName(QStringLiteral("refresh"));
    connect(refresh, &QToolButton::clicked, this, &ReencryptionDashboardScreen::reload);
    auto* shell = new AppShell(text("system_monitoring"), {refresh}, AppShell::scrollingColumn(content, 760));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // The timer starts only in showEvent, so a hidden screen does not poll the services.
    _refresh.setInterval(kRefreshMs);
    connect(&_refresh, &QTimer::timeout, this, &ReencryptionDashboardScreen::reload);
    // This first reload fills every counter before the screen is ever shown.
    reload();
}

QLabel* ReencryptionDashboardScreen::_counter(QGridLayout* grid, int row, int column, const char* labelKey,
                                              const char* objectName)
{
    // The widget holds a large value label above a muted caption in one grid cell and returns the
    // value label.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* value = new QLabel(QStringLiteral("0"));
    value->setObjectName(QString::fromLatin1(objectName));
    value->setProperty("textStyle", QStringLiteral("titleLarge"));
    auto* label = mutedText(text(labelKey));
    label->setWordWrap(true);
    // The caption is the value's buddy, and the value takes the caption's text as its accessible
    // name, so a screen reader announces the number with its meaning.
    label->setBuddy(value);
    value->setAccessibleName(text(labelKey));
    layout->addWidget(value);
    layout->addWidget(label);
    grid->addWidget(box, row, column);
    _counters.insert(QString::fromLatin1(objectName), value);
    return value;
}

void ReencryptionDashboardScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // reload runs before the timer starts, so the figures are fresh the moment the screen appears
    // instead of after the first interval.
    reload();
    _refresh.start();
}

void ReencryptionDashboardScreen::hideEvent(QHideEvent* event)
{
    // Stopping here means a hidden screen makes no further calls to the services.
    _refresh.stop();
    QWidget::hideEvent(event);
}

void ReencryptionDashboardScreen::reload()
{
    const ReencryptionStats r = _services.reencryption.stats();
    const WatchingStats w = _services.watcher.stats();
    const QList<ScheduledReencryption> scheduled = _services.reencryption.scheduledReencryptions();

    _watcherStatus->setStatus(text("surveillance_system") + QStringLiteral(": ")
                                  + text(w.isWatching ? "active" : "deactivated"),
                              w.isWatching ? StatusCard::Kind::success : StatusCard::Kind::info);
    const auto set = [this](const char* name, int value) {
        // Each name used below must have been registered by _counter in the constructor.
        _counters.value(QString::fromLatin1(name))->setText(QString::number(value));
    };
    set("activeReencryptions", r.activeReencryptions);
    set("completedReencryptions", r.completedReencryptions);
    set("erroredReencryptions", r.erroredReencryptions);
    set("activeTimers", r.activeTimers);
    set("trackedFiles", r.trackedFiles);
    set("watchedFilesCount", w.watchedFilesCount);
    set("recentFiles", w.recentFiles);
    set("oldFiles", w.oldFiles);

    // The rows are built again only when what they show changed, so the
    // periodic reload keeps the keyboard focus where it is.
    QStringList shown;
    for (const ScheduledReencryption& entry : scheduled)
        shown << entry.containerPath + u'\n' + entry.endTime + (entry.isActive ? u'+' : u'-');
    const QString language = AppLocalizationsService::instance().currentLanguage();
    // The language is compared too, because the row texts are translated when they are built.
    if (shown == _shownRows && language == _shownLanguage)
        return;
    _shownRows = shown;
    _shownLanguage = language;
    // takeAt(0) returns null once the layout is empty. Items without a widget are simply deleted.
    while (QLayoutItem* item = _rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the screen now, freed once whatever event is running is over.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const ThemeColors colors = colorsFor(this);
    // At most kShownRows rows are built; the remaining entries are only counted in _more.
    for (qsizetype i = 0; i < std::min<qsizetype>(scheduled.size(), kShownRows); ++i) {
        const ScheduledReencryption& entry = scheduled[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("scheduledRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        auto* icon = new QLabel;
        // An active entry's clock is tinted with the warning colour and an inactive one with the
        // muted colour; the accessible name carries the same state in words.
        icon->setPixmap(appPixmap(QStringLiteral("clock"), 22, entry.isActive ? colors.warning : colors.muted));
        icon->setAccessibleName(text(entry.isActive ? "active" : "deactivated"));
        layout->addWidget(icon);
        auto* texts = new QVBoxLayout;
        auto* name = new QLabel;
        name->setObjectName(QStringLiteral("scheduledName"));
        name->setMinimumWidth(0);
        // The Ignored horizontal policy, with a zero minimum width, lets the label shrink below
        // its text width instead of widening the row.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setToolTip(entry.containerPath);
        // fullName keeps the uncut file name, because the shown text may be elided.
        name->setProperty("fullName", fileNameOf(entry.containerPath));
        name->setTextFormat(Qt::PlainText);
        // One line: a long name is cut rather than widening the card.
        name->setText(QFontMetrics(name->font()).elidedText(fileNameOf(entry.containerPath), Qt::ElideRight, 240));
        texts->addWidget(name);
        QString when;
        // An active entry with an end time shows only the formatted time. An inactive one adds " ·
        // " and the deactivated text, or shows that text alone when it has no end time.
        if (!entry.endTime.isEmpty())
            when = L::fmt(QStringLiteral("reencrypt_at"), {{QStringLiteral("time"), formatEndTime(entry.endTime)}});
        if (!entry.isActive)
            when = when.isEmpty() ? text("deactivated") : when + QStringLiteral(" · ") + text("deactivated");
        if (!when.isEmpty()) {
            QLabel* at = mutedText(when);
            at->setObjectName(QStringLiteral("scheduledAt"));
            at->setWordWrap(true);
            texts->addWidget(at);
        }
        layout->addLayout(texts, 1);
        // Only active entries get a cancel button.
        if (entry.isActive) {
            QToolButton* cancel = iconButton(QStringLiteral("error"), text("cancel"));
            cancel->setObjectName(QStringLiteral("cancelScheduled"));
            connect(cancel, &QToolButton::clicked, this,
                    [this, path = entry.containerPath] { askCancel(path); });
            layout->addWidget(cancel);
        }
        // This accessible name is also what scheduledRowTexts reads back.
        row->setAccessibleName(fileNameOf(entry.containerPath) + (when.isEmpty() ? QString() : QStringLiteral(", ") + when));
        _rows->addWidget(row);
    }
    // Visibility depends on the whole schedule list, not only on the rows built.
    _empty->setVisible(scheduled.isEmpty());
    _rowsBox->setVisible(!scheduled.isEmpty());
    // With kShownRows rows shown and two more entries scheduled, more is 2 and the note reports 2.
    // When the list fits, more is zero or negative, and the note is emptied and hidden.
    const qsizetype more = scheduled.size() - kShownRows;
    _more->setText(more > 0 ? L::fmt(QStringLiteral("and_more_files"), {{QStringLiteral("count"), QString::number(more)}})
                            : QString());
    _more->setVisible(more > 0);
}

QString ReencryptionDashboardScreen::formatEndTime(const QString& isoText)
{
    // Text that does not parse is shown as it is. Otherwise it is converted to local time and
    // shown as day, month, two-digit year and 24-hour time.
    const std::optional<codec::IsoTime> time = codec::IsoTime::parse(isoText);
    if (!time)
        return isoText;
    return time->toDateTime().toLocalTime().toString(QStringLiteral("dd.MM.yy HH:mm"));
}

void ReencryptionDashboardScreen::startMonitoring()
{
    _services.watcher.startWatching();
    showBottomNotice(this, text("monitoring_activated"));
    reload();
}

void ReencryptionDashboardScreen::stopMonitoring()
{
    _services.watcher.stopWatching();
    // Stopping monitoring also stops the re-encryption service, not only the watcher.
    _services.reencryption.stopService();
    showBottomNotice(this, text("monitoring_stopped"));
    reload();
}

void ReencryptionDashboardScreen::askClearFiles()
{
    _confirm(QStringLiteral("confirmClearFiles"), text("clear_all_files_confirm"),
             text("all_watched_files_will_be_deleted"), [this] {
                 _services.watcher.clearAllWatchedFiles();
                 showBottomNotice(this, text("files_cleaned"));
                 reload();
             });
}

void ReencryptionDashboardScreen::askCancel(const QString& containerPath)
{
    _confirm(QStringLiteral("confirmCancelReencrypt"), text("reencrypt_cancel_title"),
             text("reencrypt_cancel_message"), [this, containerPath] {
                 // Cancelling is followed by reload, so the row loses its active state or
                 // disappears.
                 _services.reencryption.cancelAutoReencrypt(containerPath);
                 showBottomNotice(this, text("reencrypt_cancelled"));
                 reload();
             });
}

void ReencryptionDashboardScreen::_confirm(const QString& objectName, const QString& title, const QString& message,
                                           std::function<void()> onYes)
{
    // The box deletes itself when closed, and open() shows it window-modal without blocking, so
    // this returns at once and onYes runs later from the click handler.
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, this);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* cancel = box->addButton(text("cancel"), QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton(text("confirm"), QMessageBox::DestructiveRole);
    // Cancel is the default button, so pressing Enter deletes nothing.
    box->setDefaultButton(cancel);
    // confirm is captured as a pointer and compared with the clicked button; any other button runs
    // nothing.
    connect(box, &QMessageBox::buttonClicked, this, [confirm, onYes = std::move(onYes)](QAbstractButton* clicked) {
        if (clicked == confirm)
            onYes();
    });
    box->open();
}

QString ReencryptionDashboardScreen::counterText(const QString& key) const
{
    // An unknown key gives an empty string instead of reaching a null label.
    QLabel* label = _counters.value(key);
    return label ? label->text() : QString();
}

QStringList ReencryptionDashboardScreen::scheduledRowTexts() const
{
    QStringList out;
    // Reads back the accessible names reload gave each row; layout items without a widget are
    // skipped.
    for (int i = 0; i < _rows->count(); ++i)
        if (QWidget* row = _rows->itemAt(i)->widget())
            out << row->accessibleName();
    return out;
}

QString ReencryptionDashboardScreen::moreText() const
{
    // isVisibleTo(this) judges visibility relative to the screen, so the note's text is returned
    // even while the screen itself is hidden, and an empty string when reload hid the note.
    return _more->isVisibleTo(this) ? _more->text() : QString();
}

QString ReencryptionDashboardScreen::watcherText() const
{
    return _watcherStatus->text();
}

} // namespace quillora
