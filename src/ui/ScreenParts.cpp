/*
 * Builds the small widgets that screens share: a status card whose icon, colour and text style
 * follow its kind, a password field with an eye toggle, a pair of such fields for choosing a new
 * password, a file-name block, and helpers that make buttons, labels and a non-blocking alert.
 * StatusCard keeps its kind in one field and redraws its mark through _paint after every status,
 * busy or palette change. NewPasswordField lets the first field's eye drive the second field and
 * re-checks the match on every edit in either. Parts are created without a parent and handed to
 * layouts, which parent them; the helper functions return parentless widgets for the caller to
 * place.
 */
#include "ui/ScreenParts.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"
#include "ui/AppThemes.h"

#include <QEvent>
#include <QFileInfo>
#include <QStyle>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {

StatusCard::StatusCard(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("statusCard"));
    // A dynamic property for style-sheet selectors; it is set before the widget is first polished,
    // so no re-polish is needed here.
    setProperty("card", true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    _icon = new QLabel;
    _icon->setObjectName(QStringLiteral("statusIcon"));
    _icon->setFixedWidth(28);
    row->addWidget(_icon, 0, Qt::AlignTop);
    _text = new QLabel;
    _text->setObjectName(QStringLiteral("statusText"));
    _text->setWordWrap(true);
    // Plain text: a message may quote a file name.
    _text->setTextFormat(Qt::PlainText);
    // Selectable so the user can copy a message, for example a quoted file name.
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(_text, 1);
    // Draws the info mark at once, so the icon is never blank before the first setStatus.
    _paint();
}

void StatusCard::setStatus(const QString& text, Kind kind)
{
    _kind = kind;
    // setText also renews the accessible name, so the kind is stored first and _paint runs last,
    // with both in place.
    setText(text);
    _paint();
}

void StatusCard::setText(const QString& text)
{
    _text->setText(text);
    // The accessible name follows the text, so screen readers announce the current message rather
    // than a stale one.
    _text->setAccessibleName(text);
}

QString StatusCard::text() const
{
    return _text->text();
}

void StatusCard::setBusy(bool busy)
{
    // Returns when nothing would change: setBusy(false) after a success status leaves the success
    // mark, and setBusy(true) while already loading does nothing.
    if (busy == (_kind == Kind::loading))
        return;
    // Ending a busy spell always falls back to info, whatever kind was shown before it began.
    _kind = busy ? Kind::loading : Kind::info;
    _paint();
}

void StatusCard::changeEvent(QEvent* event)
{
    // A palette change means the theme may have switched between light and dark, so the icon
    // colour is chosen again.
    if (event->type() == QEvent::PaletteChange)
        _paint();
    QFrame::changeEvent(event);
}

void StatusCard::_paint()
{
    // Lightness runs from 0 to 255; a window colour below the middle counts as a dark theme.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const ThemeColors colors = dark ? AppThemes::darkColors() : AppThemes::lightColors();
    // Info is the default; loading changes only the icon and keeps the primary colour.
    QString icon = QStringLiteral("info");
    QColor color = colors.primary;
    switch (_kind) {
    case Kind::info:
        break;
    case Kind::loading:
        icon = QStringLiteral("sync");
        break;
    case Kind::success:
        icon = QStringLiteral("check_circle");
        color = colors.success;
        break;
    case Kind::warning:
        icon = QStringLiteral("warning");
        color = colors.warning;
        break;
    case Kind::error:
        icon = QStringLiteral("error");
        color = colors.error;
        break;
    }
    _icon->setPixmap(appPixmap(icon, 22, color));
    const char* style = _kind == Kind::error ? "error" : "";
    // Re-polishes only when the property really changes; without unpolish and polish, style-sheet
    // rules keyed on textStyle would not be re-applied.
    if (_text->property("textStyle").toString() != QLatin1String(style)) {
        _text->setProperty("textStyle", style);
        _text->style()->unpolish(_text);
        _text->style()->polish(_text);
    }
    // The kind is also given in words, so a screen reader user learns of an error or warning
    // without the colour.
    _text->setAccessibleDescription(_kind == Kind::error     ? L::get(QStringLiteral("error"))
                                    : _kind == Kind::warning ? L::get(QStringLiteral("warning"))
                                                             : QString());
}

PasswordField::PasswordField(const QString& hint, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _edit = new QLineEdit;
    _edit->setObjectName(QStringLiteral("passwordEdit"));
    _edit->setPlaceholderText(hint);
    // 8226 is the code point of the "•" the class promises as its mask character.
    _edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    _edit->setEchoMode(QLineEdit::Password);
    row->addWidget(_edit, 1);
    _eye = new QToolButton;
    _eye->setObjectName(QStringLiteral("passwordEye"));
    _eye->setIcon(themedIcon(QStringLiteral("eye"), QPalette::WindowText));
    _eye->setCheckable(true);
    _eye->setAccessibleName(L::get(QStringLiteral("show_password")));
    _eye->setToolTip(L::get(QStringLiteral("show_password")));
    row->addWidget(_eye);
    // toggled fires only on a real change, so the setChecked call inside setObscured does not set
    // off this connection again.
    connect(_eye, &QToolButton::toggled, this, [this](bool shown) { setObscured(!shown); });
    connect(_edit, &QLineEdit::textChanged, this, &PasswordField::textChanged);
}

void PasswordField::setObscured(bool obscured)
{
    // The state is read before the change so obscuredChanged fires only on a real switch:
    // setObscured(true) on an already hidden field emits nothing.
    const bool was = this->obscured();
    _edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    _eye->setChecked(!obscured);
    if (was != obscured)
        emit obscuredChanged(obscured);
}

void PasswordField::setEyeVisible(bool visible)
{
    _eye->setVisible(visible);
}

NewPasswordField::NewPasswordField(const QString& hint, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _first = new PasswordField(hint);
    _first->edit()->setAccessibleName(L::get(QStringLiteral("password")));
    column->addWidget(_first);
    auto* label = new QLabel(L::get(QStringLiteral("password_confirmation")));
    column->addWidget(label);
    _second = new PasswordField(L::get(QStringLiteral("password_confirmation_hint")));
    _second->setObjectName(QStringLiteral("passwordConfirmation"));
    _second->edit()->setObjectName(QStringLiteral("passwordConfirmationEdit"));
    _second->edit()->setAccessibleName(L::get(QStringLiteral("password_confirmation")));
    // The confirmation has no eye of its own; the connection to the first field's obscuredChanged
    // below drives it.
    _second->setEyeVisible(false);
    // Ties the label to the confirmation edit, so its text names that edit.
    label->setBuddy(_second->edit());
    column->addWidget(_second);
    _mismatch = new QLabel(L::get(QStringLiteral("passwords_do_not_match")));
    _mismatch->setObjectName(QStringLiteral("passwordMismatch"));
    _mismatch->setProperty("textStyle", "error");
    _mismatch->setWordWrap(true);
    column->addWidget(_mismatch);
    // The first field's eye shows or hides both copies together.
    connect(_first, &PasswordField::obscuredChanged, _second, &PasswordField::setObscured);
    connect(_first, &PasswordField::textChanged, this, &NewPasswordField::_refresh);
    connect(_second, &PasswordField::textChanged, this, &NewPasswordField::_refresh);
    // Sets the starting state, with the mismatch note hidden.
    _refresh();
}

bool NewPasswordField::matches() const
{
    // Both sides are trimmed: "abc " confirms "abc". An empty confirmation never matches, even
    // against an empty password.
    const QString confirmed = _second->text().trimmed();
    return !confirmed.isEmpty() && confirmed == password();
}

void NewPasswordField::clear()
{
    _first->clear();
    _second->clear();
}

void NewPasswordField::setReadOnly(bool readOnly)
{
    _first->edit()->setReadOnly(readOnly);
    _second->edit()->setReadOnly(readOnly);
}

void NewPasswordField::_refresh()
{
    // Said only once the second copy is typed: an empty one is not a mistake yet.
    const bool differ = !_second->text().trimmed().isEmpty() && !matches();
    _mismatch->setVisible(differ);
    // The mismatch text is attached to the confirmation edit, so a screen reader states the
    // problem where the user is typing.
    _second->edit()->setAccessibleDescription(differ ? _mismatch->text() : QString());
    // Emitted on every edit of either field, even when the match result has not changed, so
    // listeners re-read matches() each time.
    emit changed();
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
    // Starts in the empty state: the "not selected" text with the path line hidden.
    setPath({});
}

void FileNameBlock::setPath(const QString& path)
{
    // For "/docs/letter.txt" the name line shows "letter.txt" and the path line the whole path.
    _name->setText(path.isEmpty() ? L::get(QStringLiteral("file_not_selected")) : QFileInfo(path).fileName());
    _path->setText(path);
    _path->setVisible(!path.isEmpty());
}

QPushButton* fileChooserButton(const QString& label)
{
    auto* button = new QPushButton(themedIcon(QStringLiteral("folder"), QPalette::ButtonText), label);
    // The platform's standard Open shortcut, which clicks the button.
    button->setShortcut(QKeySequence::Open);
    // The shortcut is written in the platform's own notation, giving for example "Choose file
    // (Ctrl+O)".
    button->setToolTip(label + QStringLiteral(" (") + QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText)
                       + QLatin1Char(')'));
    return button;
}

QToolButton* iconButton(const QString& icon, const QString& name)
{
    auto* button = new QToolButton;
    button->setIcon(themedIcon(icon, QPalette::WindowText));
    button->setToolTip(name);
    button->setAccessibleName(name);
    return button;
}

void showAlert(QWidget* owner, const QString& title, const QString& message)
{
    // Starts with no buttons so the single OK can carry the localized label.
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, owner);
    box->setObjectName(QStringLiteral("alert"));
    // The box deletes itself when closed, so the caller keeps no pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(L::get(QStringLiteral("ok")), QMessageBox::AcceptRole);
    // open() is window-modal and returns at once, so the caller carries on while the alert is
    // shown.
    box->open();
}

void focusWhenShown(QWidget* widget)
{
    // Queued so it runs after the current event work, once the screen is shown; with the widget as
    // the context object, the call is dropped if the widget is destroyed first.
    QMetaObject::invokeMethod(
        widget, [widget] { widget->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
}

QLabel* cardHeading(const QString& text)
{
    auto* label = new QLabel(text);
    // The textStyle property is what the style sheets select on.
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
