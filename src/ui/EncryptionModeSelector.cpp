/*
 * A protection-level picker made of one clickable card per mode from
 * EncryptionModeInfo::getAllModes, each holding a radio button in a shared QButtonGroup whose ids
 * are the EncryptionMode values. Radio clicks, card clicks and arrow keys all go through _choose,
 * which emits modeChosen and then redraws from _mode, a value only setMode changes after
 * construction. _refresh checks the matching radio and sets each card's "selected" property for
 * the style sheet. Static helpers open a details dialog for one mode and a comparison of all
 * modes; each returns its dialog, already open and deleted on close.
 */
#include "ui/EncryptionModeSelector.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"
#include "ui/StackingRow.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace quillora {
namespace {

QString tr_(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Any value outside the three cases falls through to an invalid QColor.
QColor modeColor(EncryptionMode mode)
{
    switch (mode) {
    case EncryptionMode::fast: return QColor(0x1E, 0x88, 0xE5);
    case EncryptionMode::reliable: return QColor(0xF5, 0x7C, 0x00);
    case EncryptionMode::maximum: return QColor(0xE5, 0x39, 0x35);
    }
    return {};
}

int speedCount(EncryptionMode mode)
{
    // Speed marks: fast 3, reliable 2, any other mode 1.
    return mode == EncryptionMode::fast ? 3 : mode == EncryptionMode::reliable ? 2 : 1;
}

int securityCount(EncryptionMode mode)
{
    // Security mirrors speed on the three-mark scale: fast 1, reliable 2, maximum 3.
    return 4 - speedCount(mode);
}

// A row of `count` small icons, readable as "count/3" by screen readers.
QWidget* markRow(const QString& icon, int count, const QColor& color, const QString& label)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (int i = 0; i < count; ++i) {
        auto* mark = new QLabel;
        mark->setPixmap(appPixmap(icon, 14, color));
        layout->addWidget(mark);
    }
    layout->addStretch(1);
    // Example: label L with 2 marks reads "L 2/3", which also serves as the tooltip.
    row->setAccessibleName(label + QStringLiteral(" %1/3").arg(count));
    row->setToolTip(row->accessibleName());
    return row;
}

QLabel* muted(const QString& text)
{
    auto* label = new QLabel(text);
    label->setProperty("textStyle", "muted");
    label->setWordWrap(true);
    return label;
}

QLabel* chip(const QString& text)
{
    auto* label = new QLabel(text);
    label->setProperty("card", true);
    label->setStyleSheet(QStringLiteral("padding: 3px 8px; border-radius: 8px;"));
    return label;
}

// Chips that wrap: one line per three.
QWidget* chipBlock(const QStringList& texts)
{
    auto* block = new QWidget;
    auto* rows = new QVBoxLayout(block);
    rows->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* row = nullptr;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // A new line opens at every third text, and a stretch after the third or the last keeps
        // the chips to the left. Five texts give lines of three and two; an empty list gives an
        // empty widget.
        if (i % 3 == 0) {
            row = new QHBoxLayout;
            rows->addLayout(row);
        }
        row->addWidget(chip(texts[i]));
        if (i % 3 == 2 || i + 1 == texts.size())
            row->addStretch(1);
    }
    return block;
}

QDialog* newDialog(QWidget* parent, const QString& title, const QString& objectName)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    // Deleted on close, so the pointer the helpers return must not be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(380);
    return dialog;
}

} // namespace

QString shortModeName(const EncryptionModeInfo& info)
{
    // Drops the first two characters of the full name and trims what remains.
    return info.name.mid(2).trimmed();
}

ModeIcon::ModeIcon(EncryptionMode mode, int size, QWidget* parent) : QWidget(parent), _mode(mode)
{
    setFixedSize(size, size);
    setAccessibleName(EncryptionModeInfo::getInfo(mode).icon);
}

void ModeIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(modeColor(_mode));
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // The reliable mode is drawn as a diamond and the others as circles, all inset 2 pixels.
    if (_mode == EncryptionMode::reliable) {
        QPainterPath diamond;
        diamond.moveTo(r.center().x(), r.top());
        diamond.lineTo(r.right(), r.center().y());
        diamond.lineTo(r.center().x(), r.bottom());
        diamond.lineTo(r.left(), r.center().y());
        diamond.closeSubpath();
        p.drawPath(diamond);
    } else {
        p.drawEllipse(r);
    }
}

EncryptionModeSelector::EncryptionModeSelector(EncryptionMode selected, bool compact, QWidget* parent)
    : QWidget(parent), _mode(selected), _compact(compact)
{
    setObjectName(QStringLiteral("encryptionModeSelector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(tr_("protection_level"));
    heading->setProperty("textStyle", "titleMedium");
    header->addWidget(heading, 1);
    auto* help = new QToolButton;
    help->setObjectName(QStringLiteral("modeHelp"));
    help->setIcon(themedIcon(QStringLiteral("help"), QPalette::WindowText));
    help->setToolTip(tr_("mode_comparison"));
    help->setAccessibleName(tr_("mode_comparison"));
    connect(help, &QToolButton::clicked, this, [this] { openComparison(this); });
    header->addWidget(help);
    column->addLayout(header);
    // Compact mode leaves out this explanation and the speed and security badges, and tightens the
    // card margins from 12 to 8.
    if (!compact) {
        auto* explanation = muted(tr_("choose_protection_level_desc"));
        explanation->setObjectName(QStringLiteral("modeExplanation"));
        column->addWidget(explanation);
    }

    _group = new QButtonGroup(this);
    _group->setExclusive(true);
    // Cards are appended in getAllModes order, and the mouse branch of eventFilter maps a card's
    // index back through that same list.
    for (const EncryptionModeInfo& info : EncryptionModeInfo::getAllModes()) {
        auto* card = new QFrame;
        card->setProperty("card", true);
        card->setObjectName(QStringLiteral("modeCard_") + encryptionModeName(info.mode));
        card->setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, compact ? 8 : 12, 8, compact ? 8 : 12);
        auto* radio = new QRadioButton;
        radio->setObjectName(QStringLiteral("modeRadio_") + encryptionModeName(info.mode));
        radio->setAccessibleName(shortModeName(info));
        radio->setAccessibleDescription(info.subtitle);
        // Radio ids are the enum values, so idClicked and _refresh convert between them directly.
        _group->addButton(radio, int(info.mode));
        // Filtered so eventFilter can turn arrow keys on this radio into level changes.
        radio->installEventFilter(this);
        row->addWidget(radio, 0, Qt::AlignVCenter);
        row->addWidget(new ModeIcon(info.mode), 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new QLabel(shortModeName(info));
        name->setProperty("textStyle", "titleMedium");
        texts->addWidget(name);
        texts->addWidget(muted(info.subtitle));
        if (!compact) {
            // Captured by reference in the badge lambda, which only runs within this iteration.
            const QColor markColor = palette().color(QPalette::Highlight);
            // Speed and security side by side, or one above the other when narrow.
            const auto badge = [&](const QString& label, const QString& mark, int count) {
                auto* box = new QWidget;
                auto* line = new QHBoxLayout(box);
                line->setContentsMargins(0, 0, 0, 0);
                auto* text = new QLabel(label);
                text->setProperty("textStyle", "muted");
                line->addWidget(text);
                line->addWidget(markRow(mark, count, markColor, label));
                line->addStretch(1);
                return box;
            };
            auto* badgeBox = new StackingRow;
            badgeBox->setObjectName(QStringLiteral("modeBadges"));
            badgeBox->setContentsMargins(0, 4, 0, 0);
            badgeBox->addWidget(badge(tr_("speed_badge"), QStringLiteral("bolt"), speedCount(info.mode)));
            badgeBox->addWidget(badge(tr_("security_badge"), QStringLiteral("shield"), securityCount(info.mode)), 1);
            texts->addWidget(badgeBox);
        }
        row->addLayout(texts, 1);

        auto* more = new QToolButton;
        more->setObjectName(QStringLiteral("modeInfo_") + encryptionModeName(info.mode));
        more->setIcon(themedIcon(QStringLiteral("info"), QPalette::WindowText));
        more->setToolTip(shortModeName(info));
        more->setAccessibleName(L::get(QStringLiteral("mode_details")) + QStringLiteral(": ") + shortModeName(info));
        // The mode is copied into the lambda, so each info button opens its own mode's details.
        connect(more, &QToolButton::clicked, this, [this, mode = info.mode] { openDetails(mode, this); });
        row->addWidget(more, 0, Qt::AlignVCenter);

        // Filtered so a left click anywhere on the card body chooses its mode.
        card->installEventFilter(this);
        _cards.append(card);
        column->addWidget(card);
    }
    // Only clicks are listened to, so the programmatic checks in _refresh do not feed back into
    // _choose.
    connect(_group, &QButtonGroup::idClicked, this, [this](int id) { _choose(EncryptionMode(id)); });
    _refresh();
}

void EncryptionModeSelector::setMode(EncryptionMode mode)
{
    _mode = mode;
    _refresh();
}

void EncryptionModeSelector::_choose(EncryptionMode mode)
{
    // A disabled selector ignores choices; eventFilter checks the same before calling here.
    if (!isEnabled())
        return;
    // _mode is not changed here: unless a receiver calls setMode during this emission, the
    // _refresh below moves the check back to the previous level.
    emit modeChosen(mode);
    // The owner may refuse (while it works); show what it holds then.
    _refresh();
}

void EncryptionModeSelector::_refresh()
{
    // Blocks the group's signals while the check is moved to match _mode.
    const QSignalBlocker block(_group);
    if (QAbstractButton* b = _group->button(int(_mode)))
        b->setChecked(true);
    for (QFrame* card : _cards) {
        // Cards are matched by the mode name at the end of their object name.
        const bool on = card->objectName().endsWith(encryptionModeName(_mode));
        // Only cards whose state changes are repolished.
        if (card->property("selected").toBool() == on)
            continue;
        card->setProperty("selected", on);
        card->style()->unpolish(card);
        card->style()->polish(card);
    }
}

bool EncryptionModeSelector::eventFilter(QObject* watched, QEvent* event)
{
    // The radio marks sit in separate cards; arrows step through the levels.
    if (event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Down or Right steps forward and Up or Left back; any other key gives 0 and passes
        // through.
        const int step = key == Qt::Key_Down || key == Qt::Key_Right ? 1 : key == Qt::Key_Up || key == Qt::Key_Left ? -1 : 0;
        const QList<QAbstractButton*> radios = _group->buttons();
        const qsizetype index = radios.indexOf(qobject_cast<QAbstractButton*>(watched));
        if (step != 0 && index >= 0) {
            // Clamped at both ends: Up on the first radio keeps focus there, chooses nothing and
            // still swallows the key.
            const qsizetype next = std::clamp<qsizetype>(index + step, 0, radios.size() - 1);
            radios[next]->setFocus(Qt::TabFocusReason);
            if (next != index)
                _choose(EncryptionMode(_group->id(radios[next])));
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && isEnabled()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Radios are not in _cards, so their clicks go to idClicked instead.
        const qsizetype index = _cards.indexOf(static_cast<QFrame*>(watched));
        if (index >= 0 && mouse->button() == Qt::LeftButton) {
            // Relies on _cards holding one card per mode in getAllModes order.
            _choose(EncryptionModeInfo::getAllModes().at(index).mode);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Static, so any widget can open it; the dialog is parented to `parent` and returned already open.
QDialog* EncryptionModeSelector::openDetails(EncryptionMode mode, QWidget* parent)
{
    const EncryptionModeInfo info = EncryptionModeInfo::getInfo(mode);
    QDialog* dialog = newDialog(parent, shortModeName(info), QStringLiteral("modeDetailDialog"));
    auto* column = new QVBoxLayout(dialog);
    column->setSpacing(10);
    auto* title = new QHBoxLayout;
    title->addWidget(new ModeIcon(mode, 26));
    auto* name = new QLabel(shortModeName(info));
    name->setProperty("textStyle", "titleLarge");
    title->addWidget(name, 1);
    column->addLayout(title);
    auto* description = new QLabel(info.description);
    description->setWordWrap(true);
    column->addWidget(description);

    const QColor markColor = dialog->palette().color(QPalette::Highlight);
    auto* facts = new QGridLayout;
    facts->addWidget(muted(tr_("speed_label")), 0, 0);
    facts->addWidget(markRow(QStringLiteral("bolt"), speedCount(mode), markColor, tr_("speed_label")), 0, 1);
    facts->addWidget(muted(tr_("security_label_shield")), 1, 0);
    facts->addWidget(markRow(QStringLiteral("shield"), securityCount(mode), markColor, tr_("security_label_shield")),
                     1, 1);
    facts->addWidget(muted(tr_("time_100mb")), 2, 0);
    // The mode's time for 100 MB as a whole count followed by the localised seconds suffix.
    auto* time = new QLabel(QString::number(info.timeFor100Mb.count()) + tr_("seconds_short"));
    time->setObjectName(QStringLiteral("modeTime"));
    facts->addWidget(time, 2, 1);
    facts->setColumnStretch(1, 1);
    column->addLayout(facts);

    auto* algorithms = new QLabel(tr_("algorithms"));
    algorithms->setProperty("textStyle", "titleMedium");
    column->addWidget(algorithms);
    column->addWidget(chipBlock(info.algorithms));
    auto* suitable = new QLabel(tr_("suitable_for"));
    suitable->setProperty("textStyle", "titleMedium");
    column->addWidget(suitable);
    column->addWidget(chipBlock(info.useCases));

    auto* buttons = new QDialogButtonBox;
    QPushButton* close = buttons->addButton(tr_("close"), QDialogButtonBox::AcceptRole);
    close->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    column->addWidget(buttons);
    // open() shows the dialog window-modal and returns at once.
    dialog->open();
    return dialog;
}

// One tile per mode with its subtitle, then a tip card and a single acknowledgement button.
QDialog* EncryptionModeSelector::openComparison(QWidget* parent)
{
    QDialog* dialog = newDialog(parent, tr_("mode_comparison"), QStringLiteral("modeComparisonDialog"));
    auto* column = new QVBoxLayout(dialog);
    column->setSpacing(10);
    auto* intro = new QLabel(tr_("choose_protection_level_desc"));
    intro->setWordWrap(true);
    column->addWidget(intro);
    for (const EncryptionModeInfo& info : EncryptionModeInfo::getAllModes()) {
        auto* tile = new QFrame;
        tile->setProperty("card", true);
        auto* row = new QHBoxLayout(tile);
        row->addWidget(new ModeIcon(info.mode), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        auto* name = new QLabel(shortModeName(info));
        name->setProperty("textStyle", "titleMedium");
        texts->addWidget(name);
        texts->addWidget(muted(info.subtitle));
        // Only the first use case is listed, and none when the list is empty.
        if (!info.useCases.isEmpty())
            texts->addWidget(muted(QStringLiteral("• ") + info.useCases.first()));
        row->addLayout(texts, 1);
        column->addWidget(tile);
    }
    auto* tip = new QLabel(tr_("mode_tip"));
    tip->setObjectName(QStringLiteral("modeTip"));
    tip->setWordWrap(true);
    tip->setProperty("card", true);
    tip->setStyleSheet(QStringLiteral("padding: 10px;"));
    column->addWidget(tip);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(tr_("understood"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    column->addWidget(buttons);
    dialog->open();
    return dialog;
}

} // namespace quillora
