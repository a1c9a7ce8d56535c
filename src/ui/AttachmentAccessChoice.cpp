/*
 * Two checkable buttons in an exclusive QButtonGroup whose ids are the CapsuleAttachmentAccess
 * values, so a checked id converts straight back to the enum. User toggles restyle the buttons and
 * emit accessChosen, while setAccess moves the check silently. resizeEvent switches the box layout
 * between a row and a column, and _restyle passes the checked state to the style sheet through the
 * "variant" property.
 */
#include "ui/AttachmentAccessChoice.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>
#include <tuple>

namespace quillora {

AttachmentAccessChoice::AttachmentAccessChoice(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("attachmentAccess"));
    _row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _row->setContentsMargins(0, 0, 0, 0);
    // Without a size constraint the layout does not raise the widget's minimum to the full row
    // width, so minimumSizeHint governs and the row can fold into a column.
    _row->setSizeConstraint(QLayout::SetNoConstraint);
    _group = new QButtonGroup(this);
    _group->setExclusive(true);
    const std::tuple<CapsuleAttachmentAccess, const char*, const char*, const char*> choices[] = {
        {CapsuleAttachmentAccess::inAppOnly, "capsule_attachments_in_app", "lock", "accessInApp"},
        {CapsuleAttachmentAccess::allowSave, "capsule_attachments_allow_save", "download", "accessAllowSave"}};
    for (const auto& [access, key, icon, name] : choices) {
        auto* b = new QPushButton(themedIcon(QString::fromLatin1(icon), QPalette::ButtonText),
                                  L::get(QString::fromLatin1(key)));
        b->setObjectName(QString::fromLatin1(name));
        b->setCheckable(true);
        _group->addButton(b, int(access));
        _row->addWidget(b, 1);
    }
    // Checked before the handler is connected, so construction announces nothing.
    _group->button(int(CapsuleAttachmentAccess::inAppOnly))->setChecked(true);
    // idToggled fires for the button losing the check as well as the one gaining it; both restyle,
    // but only the gaining one is announced.
    connect(_group, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        _restyle();
        if (on)
            emit accessChosen(CapsuleAttachmentAccess(id));
    });
    _restyle();
}

CapsuleAttachmentAccess AttachmentAccessChoice::access() const
{
    return CapsuleAttachmentAccess(_group->checkedId());
}

void AttachmentAccessChoice::setAccess(CapsuleAttachmentAccess access)
{
    {
        // Blocking the group also skips the toggled handler, which is why _restyle is called by
        // hand below.
        const QSignalBlocker quiet(_group);
        _group->button(int(access))->setChecked(true);
    }
    _restyle();
}

bool AttachmentAccessChoice::stacked() const
{
    return _row->direction() == QBoxLayout::TopToBottom;
}

QSize AttachmentAccessChoice::minimumSizeHint() const
{
    QSize least;
    for (QAbstractButton* b : _group->buttons()) {
        const QSize hint = b->minimumSizeHint();
        least = QSize(std::max(least.width(), hint.width()), least.height() + hint.height() + _row->spacing());
    }
    return least;
}

void AttachmentAccessChoice::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Side by side only when both labels fit whole.
    int needed = _row->spacing() * (int(_group->buttons().size()) - 1);
    for (QAbstractButton* b : _group->buttons())
        needed += b->sizeHint().width();
    _row->setDirection(event->size().width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void AttachmentAccessChoice::_restyle()
{
    for (QAbstractButton* b : _group->buttons()) {
        b->setProperty("variant", b->isChecked() ? "filled" : "");
        // Unpolish then polish makes the style sheet re-read the "variant" property selector.
        b->style()->unpolish(b);
        b->style()->polish(b);
    }
}

} // namespace quillora
