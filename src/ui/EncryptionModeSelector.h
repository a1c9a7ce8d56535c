#pragma once

#include "core/modes/EncryptionModes.h"

#include <QFrame>
#include <QWidget>

class QButtonGroup;
class QDialog;
class QRadioButton;

namespace quillora {

// The mode's name without its leading icon ("🔵 Fast" -> "Fast").
QString shortModeName(const EncryptionModeInfo& info);

// The mode's sign drawn as a shape in its colour (no emoji font needed).
class ModeIcon : public QWidget {
    Q_OBJECT
public:
    explicit ModeIcon(EncryptionMode mode, int size = 22, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EncryptionMode _mode;
};

// The three protection levels as cards with a radio mark each. The full form
// adds an explanation and speed/security badges; the compact form shows only
// icon, name, subtitle and the information button. Arrow keys move between
// the cards; Space or a click on any part of a card selects it.
class EncryptionModeSelector : public QWidget {
    Q_OBJECT
public:
    explicit EncryptionModeSelector(EncryptionMode selected, bool compact = false, QWidget* parent = nullptr);

    EncryptionMode mode() const { return _mode; }
    // Shows `mode` without telling anyone.
    void setMode(EncryptionMode mode);
    bool compact() const { return _compact; }

    // The dialogs, built and shown over `parent` (deleted on close).
    static QDialog* openDetails(EncryptionMode mode, QWidget* parent);
    static QDialog* openComparison(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The user picked a card (also when it is the current one).
    void modeChosen(EncryptionMode mode);

private:
    void _choose(EncryptionMode mode);
    void _refresh();

    EncryptionMode _mode;
    bool _compact;
    QButtonGroup* _group;
    QList<QFrame*> _cards;
};

} // namespace quillora
