/*
 * Builds the small widgets shared by the simple screens: a status card whose icon switches between
 * an information mark and a sync mark, a password line with a show/hide toggle, a two-line block
 * that shows a chosen file, and two label factories. Each widget creates its child labels and
 * buttons in its constructor and changes them only through its setters. Object names and the
 * "card" and "textStyle" properties are set so that style sheets and lookups can find the parts.
 */
#include "features/simple/ui/SimpleScreenParts.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {

StatusCard::StatusCard(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("statusCard"));
    setProperty("card", true);
    auto* row = new QHBoxLayout(this);
    // The icon keeps a fixed width of 28 so the text starts at the same place when setBusy swaps
    // the pixmap.
    row->setContentsMargins(16, 12, 16, 12);
    _icon = new QLabel;
    _icon->setPixmap(appPixmap(QStringLiteral("info"), 22, palette().color(QPalette::Highlight)));
    _icon->setFixedWidth(28);
    row->addWidget(_icon, 0, Qt::AlignTop);
    _text = new QLabel;
    _text->setObjectName(QStringLiteral("statusText"));
    _text->setWordWrap(true);
    // The status text can be selected, so the user can copy an error message.
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_text, 1);
}

void StatusCard::setText(const QString& text) { _text->setText(text); }
QString StatusCard::text() const { return _text->text(); }

void StatusCard::setBusy(bool busy)
{
    // Only the icon changes here. The text stays as it is until setText is called.
    _icon->setPixmap(appPixmap(busy ? QStringLiteral("sync") : QStringLiteral("info"), 22,
                               palette().color(QPalette::Highlight)));
}

PasswordField::PasswordField(const QString& hint, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _edit = new QLineEdit;
    _edit->setObjectName(QStringLiteral("passwordEdit"));
    _edit->setPlaceholderText(hint);
    // The style sheet sets the mask character. Echo mode starts as Password, so the field begins
    // obscured.
    _edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    _edit->setEchoMode(QLineEdit::Password);
    row->addWidget(_edit, 1);
    _eye = new QToolButton;
    _eye->setObjectName(QStringLiteral("passwordEye"));
    _eye->setIcon(themedIcon(QStringLiteral("eye"), QPalette::WindowText));
    _eye->setCheckable(true);
    row->addWidget(_eye);
    // setObscured also sets the eye's checked state. Qt emits toggled only when that state really
    // changes, so this connection does not loop.
    connect(_eye, &QToolButton::toggled, this, [this](bool shown) { setObscured(!shown); });
    // The line edit's textChanged is passed on as this widget's own signal, so callers never need
    // to reach into edit().
    connect(_edit, &QLineEdit::textChanged, this, &PasswordField::textChanged);
}

void PasswordField::setObscured(bool obscured)
{
    _edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    _eye->setChecked(!obscured);
}

FileNameBlock::FileNameBlock(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _name = new QLabel;
    _name->setObjectName(QStringLiteral("fileName"));
    _name->setProperty("textStyle", "titleMedium");
    _name->setWordWrap(true);
    column->addWidget(_name);
    _path = new QLabel;
    _path->setObjectName(QStringLiteral("filePath"));
    _path->setProperty("textStyle", "muted");
    _path->setWordWrap(true);
    _path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_path);
    // Starts in the empty state: the name shows the localized "not selected" text and the path
    // label is hidden.
    setPath({});
}

void FileNameBlock::setPath(const QString& path)
{
    // Only the last part of the path is shown as the name, e.g. "/home/u/a.txt" gives "a.txt". The
    // full path goes in the label below it.
    _name->setText(path.isEmpty() ? L::get(QStringLiteral("file_not_selected")) : QFileInfo(path).fileName());
    _path->setText(path);
    _path->setVisible(!path.isEmpty());
}

QLabel* cardHeading(const QString& text)
{
    // The label has no parent. The layout it is added to takes ownership of it.
    auto* label = new QLabel(text);
    label->setProperty("textStyle", "titleMedium");
    label->setWordWrap(true);
    return label;
}

QLabel* mutedText(const QString& text)
{
    auto* label = new QLabel(text);
    label->setProperty("textStyle", "muted");
    label->setWordWrap(true);
    return label;
}

} // namespace quillora
