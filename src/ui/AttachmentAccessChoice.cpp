#include "ui/AttachmentAccessChoice.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"
#include "ui/StackingRow.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QPushButton>
#include <QStyle>

#include <tuple>

namespace quillora {

AttachmentAccessChoice::AttachmentAccessChoice(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("attachmentAccess"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _row = new StackingRow;
    column->addWidget(_row);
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
    _group->button(int(CapsuleAttachmentAccess::inAppOnly))->setChecked(true);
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
        const QSignalBlocker quiet(_group);
        _group->button(int(access))->setChecked(true);
    }
    _restyle();
}

bool AttachmentAccessChoice::stacked() const
{
    return _row->stacked();
}

void AttachmentAccessChoice::_restyle()
{
    for (QAbstractButton* b : _group->buttons()) {
        b->setProperty("variant", b->isChecked() ? "filled" : "");
        b->style()->unpolish(b);
        b->style()->polish(b);
    }
}

} // namespace quillora
