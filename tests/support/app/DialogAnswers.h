#pragma once

// Header only, like TestApp.h: the share dialog belongs to the screens,
// which the support library does not link.
#include "features/sharing/ui/CapsuleShareDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>

namespace quillora::test {

// Answers the modal dialogs a flow raises while it is alive. A share dialog
// is counted, its subject kept, and closed; a message box gets the button
// labelled `choice`, and any other box is recorded and closed with its first
// button. The answers are queued so the dialog's own exec() sees them.
class DialogAnswers : public QObject {
public:
    explicit DialogAnswers(QString choice = {}) : _choice(std::move(choice)) { qApp->installEventFilter(this); }
    ~DialogAnswers() override { qApp->removeEventFilter(this); }

    int shares = 0;
    QString shareSubject;
    QStringList otherBoxes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* dialog = qobject_cast<CapsuleShareDialog*>(watched)) {
            ++shares;
            if (auto* subject = dialog->findChild<QLabel*>(QStringLiteral("shareSubject")))
                shareSubject = subject->text();
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            QAbstractButton* press = nullptr;
            for (QAbstractButton* b : box->buttons())
                if (!_choice.isEmpty() && b->text() == _choice)
                    press = b;
            if (!press) {
                otherBoxes << box->text();
                press = box->buttons().value(0);
            }
            if (press)
                QMetaObject::invokeMethod(press, &QAbstractButton::click, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QString _choice;
};

} // namespace quillora::test
