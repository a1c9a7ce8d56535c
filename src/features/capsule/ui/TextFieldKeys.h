/*
 * Lets Ctrl+Tab and Ctrl+Shift+Tab leave a plain text edit by walking its focus chain to the next
 * or previous control that takes Tab focus, is visible and enabled, and has no focus proxy.
 */
#pragma once

#include <QKeyEvent>
#include <QPlainTextEdit>

namespace quillora {

// Text fields keep Tab for themselves; Ctrl+Tab (and Ctrl+Shift+Tab) moves
// on to the next control, as everywhere in the program.
class CtrlTabLeaves : public QObject {
public:
    using QObject::QObject;

    // The filter is parented to the edit, so Qt deletes it along with the edit.
    static void install(QPlainTextEdit* edit) { edit->installEventFilter(new CtrlTabLeaves(edit)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        // Every other key, plain Tab included, goes on to the edit unchanged.
        if (!tab || !(key->modifiers() & Qt::ControlModifier))
            return false;
        // Shift+Tab may arrive as Key_Backtab, so either form counts as backward.
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        auto* from = static_cast<QWidget*>(watched);
        // The walk stops when it gets back to the starting widget. If no other control qualifies,
        // focus stays put and the key goes on to the edit.
        for (QWidget* w = back ? from->previousInFocusChain() : from->nextInFocusChain(); w && w != from;
             w = back ? w->previousInFocusChain() : w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && !w->focusProxy()) {
                w->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                return true;
            }
        }
        return false;
    }
};

} // namespace quillora
