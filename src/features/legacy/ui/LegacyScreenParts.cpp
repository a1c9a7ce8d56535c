#include "features/legacy/ui/LegacyScreenParts.h"

#include "core/text/Localization.h"
#include "features/simple/ui/SimpleScreenParts.h"
#include "ui/AppIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

namespace quillora {

StatusPanel::StatusPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("statusPanel"));
    setProperty("card", true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    _icon = new QLabel;
    _icon->setFixedWidth(28);
    row->addWidget(_icon, 0, Qt::AlignTop);
    _text = new QLabel;
    _text->setObjectName(QStringLiteral("statusText"));
    _text->setWordWrap(true);
    // Plain text: an error may quote a file name.
    _text->setTextFormat(Qt::PlainText);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(_text, 1);
    setStatus({});
}

void StatusPanel::setStatus(const QString& text, Kind kind)
{
    _kind = kind;
    _text->setText(text);
    _text->setAccessibleName(text);
    // Green and red read on both themes; the rest follows the palette.
    QString icon = QStringLiteral("info");
    QColor color = palette().color(QPalette::Highlight);
    switch (kind) {
    case Kind::info:
        break;
    case Kind::loading:
        icon = QStringLiteral("sync");
        break;
    case Kind::success:
        icon = QStringLiteral("unlock");
        color = QColor(0x22, 0xC5, 0x5E);
        break;
    case Kind::error:
        icon = QStringLiteral("lock");
        color = QColor(0xEF, 0x44, 0x44);
        break;
    }
    _icon->setPixmap(appPixmap(icon, 22, color));
    _text->setProperty("textStyle", kind == Kind::error ? "error" : "");
    _text->style()->unpolish(_text);
    _text->style()->polish(_text);
}

QString StatusPanel::text() const
{
    return _text->text();
}

PasswordField* labelledPasswordField(const QString& label, const QString& hint)
{
    auto* field = new PasswordField(hint);
    field->edit()->setAccessibleName(label);
    if (auto* eye = field->findChild<QToolButton*>(QStringLiteral("passwordEye"))) {
        eye->setAccessibleName(L::get(QStringLiteral("show_password")));
        eye->setToolTip(L::get(QStringLiteral("show_password")));
    }
    return field;
}

} // namespace quillora
