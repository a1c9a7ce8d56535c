#pragma once

#include "core/unlock/AttachmentsAccess.h"

#include <QWidget>

class QButtonGroup;

namespace quillora {

class StackingRow;

// "View in the program only" or "Allow saving", as two toggle buttons side
// by side, one above the other when the row is too narrow for both. It
// follows the buttons' state, so the keyboard and screen readers choose as
// the mouse does.
class AttachmentAccessChoice : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentAccessChoice(QWidget* parent = nullptr);

    CapsuleAttachmentAccess access() const;
    // Shows `access` without announcing it.
    void setAccess(CapsuleAttachmentAccess access);
    bool stacked() const;

signals:
    void accessChosen(CapsuleAttachmentAccess access);

private:
    void _restyle();

    QButtonGroup* _group;
    StackingRow* _row;
};

} // namespace quillora
