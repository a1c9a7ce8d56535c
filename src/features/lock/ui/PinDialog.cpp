/*
 * Builds the set-PIN dialog and runs its save. save trims both fields, checks the PIN against
 * pin_rules and the copy against the PIN, then runs the injected store callback in the background
 * and accepts only when the callback returns without error. While a save is out, _busy and the
 * disabled save button keep a second save from starting. A failure shows its text and leaves the
 * dialog open for another try.
 */
#include "features/lock/ui/PinDialog.h"

#include "core/text/Localization.h"
#include "features/lock/AppLockService.h"
#include "ui/BackgroundTask.h"
#include "ui/ScreenParts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Adds a labelled, hidden PIN field to `column`. The validator takes up to 8 digits with blanks
// around them, which save trims away.
PasswordField* makePinField(const char* key, QVBoxLayout* column, const char* name)
{
    auto* label = new QLabel(text(key));
    auto* field = new PasswordField(text(key));
    field->setObjectName(QString::fromLatin1(name));
    field->edit()->setAccessibleName(text(key));
    field->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^ *[0-9]{0,8} *$")), field->edit()));
    field->edit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    label->setBuddy(field->edit());
    column->addWidget(label);
    column->addWidget(field);
    return field;
}

} // namespace

PinDialog::PinDialog(std::function<void(const QString&)> storePin, QWidget* parent)
    : QDialog(parent), _storePin(std::move(storePin))
{
    setObjectName(QStringLiteral("pinDialog"));
    setWindowTitle(text("app_lock_set_pin_title"));
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    _pin = makePinField("app_lock_pin_label", column, "newPin");
    _confirm = makePinField("app_lock_pin_confirm", column, "confirmPin");
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("pinError"));
    _error->setProperty("textStyle", "error");
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);
    column->addStretch(1);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(text("cancel"), QDialogButtonBox::RejectRole);
    _save = buttons->addButton(text("settings_save"), QDialogButtonBox::AcceptRole);
    _save->setObjectName(QStringLiteral("savePin"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Accepting waits for the store, so "save" does not close by itself.
    connect(_save, &QPushButton::clicked, this, &PinDialog::save);
    // Enter in the first field moves to the confirm field; Enter in the confirm field saves.
    connect(_pin->edit(), &QLineEdit::returnPressed, _confirm->edit(), qOverload<>(&QWidget::setFocus));
    connect(_confirm->edit(), &QLineEdit::returnPressed, this, &PinDialog::save);
    column->addWidget(buttons);
    _pin->edit()->setFocus();
}

QString PinDialog::errorText() const
{
    return _error->isHidden() ? QString() : _error->text();
}

void PinDialog::_showError(const QString& message)
{
    _error->setText(message);
    // Empty text hides the label, and errorText then reads empty.
    _error->setVisible(!message.isEmpty());
}

void PinDialog::save()
{
    if (_busy)
        return;
    const QString pin = _pin->text().trimmed();
    const QString confirm = _confirm->text().trimmed();
    // Any rule problem shows the same length message, not the key that pin_rules returns.
    if (!pin_rules::problem(pin).isEmpty()) {
        _showError(text("app_lock_pin_length"));
        return;
    }
    // The copies are compared only once the PIN itself passes the rules.
    if (pin != confirm) {
        _showError(text("app_lock_pin_mismatch"));
        return;
    }
    _showError(QString());
    _busy = true;
    _save->setEnabled(false);
    runInBackground<bool>(
        this,
        [store = _storePin, pin](const ProgressReport&) {
            store(pin);
            return true;
        },
        {},
        [this](BackgroundOutcome<bool> outcome) {
            _busy = false;
            _save->setEnabled(true);
            // A throwing store comes back as an error. Its message is shown, and the dialog stays
            // open with save enabled again.
            if (outcome.error) {
                _showError(userFriendlyError(outcome.error));
                return;
            }
            accept();
        });
}

} // namespace quillora
