#pragma once

#include "core/unlock/AttachmentsAccess.h"

#include <QWidget>

class QBoxLayout;
class QButtonGroup;

namespace quillora {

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
    // As narrow as one button: the row stacks rather than push the screen wider.
    QSize minimumSizeHint() const override;

signals:
    void accessChosen(CapsuleAttachmentAccess access);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _restyle();

    QButtonGroup* _group;
    QBoxLayout* _row;
};

} // namespace quillora
