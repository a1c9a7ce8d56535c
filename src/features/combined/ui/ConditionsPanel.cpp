/*
 * Builds and runs the conditions form used by both combined screens: a password, an ordered image
 * list, a target place with a radius slider, optional start and end times, and the all/any
 * condition mode. Each pick or clear method returns early while busy, updates its stored value,
 * then calls _refresh and emits changed. _refresh rewrites every label and enabled state from the
 * stored values, so the widgets never hold state of their own. The place comes back through
 * Navigation in a callback, and the times come from a replaceable DateTimeAsker. Kind::encryption
 * adds the confirm-password field, the time buttons and the enhanced switch; on the decryption
 * side those pointers stay null, and the code checks for that.
 */
#include "features/combined/ui/ConditionsPanel.h"

#include "core/platform/FilePicker.h"
#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "ui/ScreenParts.h"
#include "ui/AppIcons.h"
#include "ui/LocationPicker.h"
#include "ui/Navigation.h"
#include "ui/StackingRow.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimeEdit>

#include <algorithm>

namespace quillora {
namespace {

// Looks up the localized string for a Latin-1 key.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Sets the object name on every button; when an icon name is given, the icon is themed to the
// palette's button-text colour.
QPushButton* button(const QString& label, const char* name, const char* icon = nullptr)
{
    auto* b = icon ? new QPushButton(themedIcon(QString::fromLatin1(icon), QPalette::ButtonText), label)
                   : new QPushButton(label);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// A main button with its clear button beside it, or below it when narrow.
StackingRow* pair(QPushButton* main, QPushButton* clear)
{
    auto* row = new StackingRow;
    row->addWidget(main, 1);
    row->addWidget(clear);
    return row;
}

// Styled through the "textStyle" dynamic property and wrapped, so long translations break across
// lines.
QLabel* subheading(const QString& label)
{
    auto* l = new QLabel(label);
    l->setProperty("textStyle", "titleMedium");
    l->setWordWrap(true);
    return l;
}

} // namespace

ConditionsPanel::ConditionsPanel(Kind kind, Navigation& navigation, FilePicker& picker, QWidget* parent)
    : QWidget(parent), _kind(kind), _navigation(navigation), _picker(picker)
{
    // The default asker opens the modal dialog with this panel as parent. setDateTimeAsker can
    // replace it, and if it is set to an empty function, _pickTime does nothing.
    _askDateTime = [this](const QString& title, const QDateTime& initial, const QDate& first, const QDate& last) {
        return askWithDialog(this, title, initial, first, last);
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* passwordLabel = new QLabel(text("password"));
    column->addWidget(passwordLabel);
    // Encryption asks for the password twice, so _password points at the first field inside
    // NewPasswordField; decryption uses a single PasswordField. Either way _password is non-null
    // from here on, and the rest of the code relies on that.
    if (kind == Kind::encryption) {
        _newPassword = new NewPasswordField(text("hint_password_encryption"));
        _password = _newPassword->first();
        connect(_newPassword, &NewPasswordField::changed, this, &ConditionsPanel::changed);
        column->addWidget(_newPassword);
    } else {
        _password = new PasswordField(QString());
        connect(_password, &PasswordField::textChanged, this, &ConditionsPanel::changed);
        column->addWidget(_password);
    }
    _password->edit()->setAccessibleName(text("password"));
    passwordLabel->setBuddy(_password->edit());

    _imagesButton = button(text("select_images"), "imagesButton", "image");
    _imagesClear = button(text("clear"), "imagesClear");
    _imagesClear->setAccessibleName(text("clear") + QStringLiteral(": ") + text("images"));
    connect(_imagesButton, &QPushButton::clicked, this, &ConditionsPanel::pickImages);
    connect(_imagesClear, &QPushButton::clicked, this, &ConditionsPanel::clearImages);
    column->addWidget(pair(_imagesButton, _imagesClear));

    _locationButton = button(text("set_gps_coordinates"), "locationButton", "pin");
    _locationClear = button(text("clear"), "locationClear");
    _locationClear->setAccessibleName(text("clear") + QStringLiteral(": ") + text("set_gps_coordinates"));
    connect(_locationButton, &QPushButton::clicked, this, &ConditionsPanel::pickLocation);
    connect(_locationClear, &QPushButton::clicked, this, &ConditionsPanel::clearLocation);
    column->addWidget(pair(_locationButton, _locationClear));

    _radiusRow = new QWidget;
    auto* radiusColumn = new QVBoxLayout(_radiusRow);
    radiusColumn->setContentsMargins(0, 0, 0, 0);
    _radiusLabel = new QLabel;
    _radiusLabel->setObjectName(QStringLiteral("radiusLabel"));
    radiusColumn->addWidget(_radiusLabel);
    // 10 m steps: the slider holds tens of metres.
    _radius = new QSlider(Qt::Horizontal);
    _radius->setObjectName(QStringLiteral("radiusSlider"));
    // The range is kept in tens of metres: 10..1000 m becomes 1..100, and the 100 m default sits
    // at 10.
    _radius->setRange(kMinRadius / 10, kMaxRadius / 10);
    _radius->setSingleStep(1);
    // One arrow step is 10 m and one page step is 100 m.
    _radius->setPageStep(10);
    _radius->setValue(kDefaultRadius / 10);
    _radius->setAccessibleName(text("radius"));
    _radiusLabel->setBuddy(_radius);
    // A slider move redraws the metre label through _refresh and tells the owner.
    connect(_radius, &QSlider::valueChanged, this, [this] {
        _refresh();
        emit changed();
    });
    radiusColumn->addWidget(_radius);
    if (kind == Kind::decryption)
        radiusColumn->addWidget(mutedText(text("combined_radius_from_file_hint")));
    column->addWidget(_radiusRow);

    if (kind == Kind::encryption) {
        _startButton = button(text("set_start_time"), "startButton", "clock");
        _endButton = button(text("set_end_time"), "endButton", "clock");
        _timeClear = button(text("clear"), "timeClear");
        _timeClear->setAccessibleName(text("clear") + QStringLiteral(": ") + text("start_time") + QStringLiteral(", ")
                                      + text("end_time"));
        connect(_startButton, &QPushButton::clicked, this, &ConditionsPanel::pickStart);
        connect(_endButton, &QPushButton::clicked, this, &ConditionsPanel::pickEnd);
        connect(_timeClear, &QPushButton::clicked, this, &ConditionsPanel::clearTimes);
        auto* times = new StackingRow;
        times->addWidget(_startButton, 1);
        times->addWidget(_endButton, 1);
        times->addWidget(_timeClear);
        column->addWidget(times);
    }

    column->addWidget(subheading(text("condition_mode")));
    _modeGroup = new QButtonGroup(this);
    auto* modes = new StackingRow;
    // Each button's id is the DecryptionMode value, so the toggled handler can turn the id back
    // into a mode with DecryptionMode(id).
    const std::pair<DecryptionMode, const char*> choices[] = {{DecryptionMode::and_, "condition_and"},
                                                              {DecryptionMode::or_, "condition_or"}};
    for (const auto& [mode, key] : choices) {
        auto* choice = new QRadioButton(text(key));
        choice->setObjectName(QString::fromLatin1(key));
        _modeGroup->addButton(choice, int(mode));
        modes->addWidget(choice);
    }
    modes->addStretch(1);
    // Checks the button for the initial mode (and_) before the handler is connected, so this first
    // check does not call setConditionMode.
    _modeGroup->button(int(_mode))->setChecked(true);
    // idToggled fires for the button being unchecked too; only the newly checked button is acted
    // on.
    connect(_modeGroup, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            setConditionMode(DecryptionMode(id));
    });
    column->addWidget(modes);
    // The container does not record the choice: the one who opens the file makes it.
    if (kind == Kind::encryption)
        column->addWidget(mutedText(text("combined_condition_mode_reader_hint")));

    if (kind == Kind::encryption) {
        _enhanced = new QCheckBox(text("enhanced_gps"));
        _enhanced->setObjectName(QStringLiteral("enhancedGps"));
        _enhanced->setAccessibleDescription(text("enhanced_protection_slower"));
        column->addWidget(_enhanced);
        column->addWidget(mutedText(text("enhanced_protection_slower")));
    }
    // With no target yet, this first refresh hides the radius row and sets the starting labels.
    _refresh();
}

std::optional<QString> ConditionsPanel::password() const
{
    // A password made only of spaces counts as no password.
    const QString trimmed = _password->text().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

bool ConditionsPanel::passwordConfirmed() const
{
    // True on the decryption side (no second field), when the password is empty, or when both
    // copies are the same.
    return !_newPassword || !password() || _newPassword->matches();
}

int ConditionsPanel::radius() const
{
    // Converts back to metres: a slider value of 10 gives 100.
    return _radius->value() * 10;
}

bool ConditionsPanel::enhancedPositioning() const
{
    // The switch exists only on the encryption side, so decryption always reports false.
    return _enhanced && _enhanced->isChecked();
}

void ConditionsPanel::setBusy(bool busy)
{
    // Only stores the flag and redraws; each pick and clear method checks _busy on its own.
    _busy = busy;
    _refresh();
}

void ConditionsPanel::setTarget(const GeoPoint& point)
{
    // A place that arrives while busy, for example from the location picker callback, is dropped.
    if (_busy)
        return;
    _target = point;
    _refresh();
    emit changed();
}

void ConditionsPanel::setConditionMode(DecryptionMode mode)
{
    // While busy the request is refused, and the group is re-checked to the stored _mode so the
    // radio buttons still match it. The blocker stops that re-check from coming back here through
    // idToggled.
    if (!_busy)
        _mode = mode;
    const QSignalBlocker block(_modeGroup);
    _modeGroup->button(int(_mode))->setChecked(true);
}

void ConditionsPanel::pickImages()
{
    if (_busy)
        return;
    std::optional<QStringList> chosen;
    try {
        chosen = _picker.pickFiles(text("select_images"),
                                   {text("images") + QStringLiteral(" (*.png *.jpg *.jpeg *.gif *.bmp *.webp)")});
    } catch (const std::exception& e) {
        emit alert(text("error"), ErrorHandler::getUserFriendlyError(e));
        return;
    }
    // A cancelled or empty choice keeps the previous list.
    if (!chosen || chosen->isEmpty())
        return;
    // Picking seven files shows the alert and keeps the first five, in the order the picker
    // returned them.
    if (chosen->size() > kMaxImages) {
        emit alert(text("error"), text("max_5_images_visual_password"));
        _images = chosen->first(kMaxImages);
    } else {
        _images = *chosen;
    }
    _refresh();
    emit changed();
}

void ConditionsPanel::pickLocation()
{
    if (_busy)
        return;
    // Without a target the picker starts from the device position itself.
    const QVariant initial = _target ? geoPointToVariant(*_target) : QVariant();
    // If the panel is destroyed before the picker answers, the QPointer goes null and the result
    // is ignored.
    const QPointer<ConditionsPanel> self(this);
    _navigation.open(Place::LocationPicker, initial, [self](const QVariant& result) {
        if (!self)
            return;
        // A result that does not parse as a GeoPoint is ignored.
        if (const std::optional<GeoPoint> point = geoPointFromVariant(result))
            self->setTarget(*point);
    });
}

void ConditionsPanel::pickStart()
{
    _pickTime(false);
}

void ConditionsPanel::pickEnd()
{
    _pickTime(true);
}

void ConditionsPanel::_pickTime(bool end)
{
    if (_busy || !_askDateTime)
        return;
    const QDate today = QDate::currentDate();
    const QDateTime now = QDateTime::currentDateTime();
    // The dialog starts at the time already set, or at the current time.
    const std::optional<QDateTime> current = end ? _end : _start;
    const std::optional<QDateTime> chosen =
        _askDateTime(text(end ? "set_end_time" : "set_start_time"), current.value_or(now), today, today.addDays(365));
    // Checks _busy again because the asker can run a modal loop, and the owner may start work
    // during it.
    if (!chosen || _busy)
        return;
    // Seconds are dropped here: a pick of 09:07:42 is stored as 09:07.
    const QDateTime value = composeLocal(chosen->date(), chosen->time());
    (end ? _end : _start) = value;
    _refresh();
    emit changed();
}

void ConditionsPanel::clearImages()
{
    if (_busy)
        return;
    _images.clear();
    _refresh();
    emit changed();
}

void ConditionsPanel::clearLocation()
{
    if (_busy)
        return;
    // Clearing the place also puts the radius back to 100 m, so the next chosen place starts from
    // the default.
    _target.reset();
    _radius->setValue(kDefaultRadius / 10);
    _refresh();
    emit changed();
}

void ConditionsPanel::clearTimes()
{
    if (_busy)
        return;
    _start.reset();
    _end.reset();
    _refresh();
    emit changed();
}

QDateTime ConditionsPanel::composeLocal(const QDate& day, const QTime& time)
{
    // Keeps only the hour and minute and marks the value as local time.
    return QDateTime(day, QTime(time.hour(), time.minute()), Qt::LocalTime);
}

QString ConditionsPanel::formatLocal(const QDateTime& time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    // Only the year is left unpadded: 5 March 2026 at 9:07 gives "2026-03-05 09:07".
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> ConditionsPanel::askWithDialog(QWidget* parent, const QString& title,
                                                        const QDateTime& initial, const QDate& first,
                                                        const QDate& last)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("dateTimeDialog"));
    dialog.setWindowTitle(title);
    auto* form = new QFormLayout(&dialog);
    // The initial date is clamped into the range, so a stored time from yesterday opens on today
    // instead of outside the allowed dates.
    auto* date = new QDateEdit(std::clamp(initial.date(), first, last));
    date->setDateRange(first, last);
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date->setAccessibleName(text("date_label"));
    // The time is not clamped; only the date range limits the result.
    auto* time = new QTimeEdit(initial.time());
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    time->setAccessibleName(text("time_label"));
    form->addRow(text("date_label"), date);
    form->addRow(text("time_label"), time);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(text("ok"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(text("cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // exec blocks until the user closes the dialog; Cancel or closing the window gives nothing.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Goes through composeLocal, so the result always has zero seconds.
    return composeLocal(date->date(), time->time());
}

void ConditionsPanel::_refresh()
{
    const bool idle = !_busy;
    // With three images the button reads the localized word for images followed by ": 3".
    _imagesButton->setText(_images.isEmpty() ? text("select_images")
                                             : text("images") + QStringLiteral(": %1").arg(_images.size()));
    _imagesButton->setEnabled(idle);
    _imagesClear->setEnabled(idle && !_images.isEmpty());
    // Coordinates are shown with four decimals.
    _locationButton->setText(_target ? text("gps_set") + QStringLiteral(": %1, %2")
                                                             .arg(_target->latitude, 0, 'f', 4)
                                                             .arg(_target->longitude, 0, 'f', 4)
                                     : text("set_gps_coordinates"));
    _locationButton->setEnabled(idle);
    _locationClear->setEnabled(idle && _target.has_value());
    // The radius only matters once a place is set, so its row is hidden until then.
    _radiusRow->setVisible(_target.has_value());
    _radiusLabel->setText(text("radius") + QStringLiteral(" (") + text("meters") + QStringLiteral("): ")
                          + QString::number(radius()));
    _radius->setEnabled(idle);
    // The start, end and time-clear buttons are created together on the encryption side only, so
    // checking _startButton covers all three.
    if (_startButton) {
        _startButton->setText(_start ? text("start_time") + QStringLiteral(": ") + formatLocal(*_start)
                                     : text("set_start_time"));
        _endButton->setText(_end ? text("end_time") + QStringLiteral(": ") + formatLocal(*_end)
                                 : text("set_end_time"));
        _startButton->setEnabled(idle);
        _endButton->setEnabled(idle);
        _timeClear->setEnabled(idle && (_start || _end));
    }
    for (QAbstractButton* b : _modeGroup->buttons())
        b->setEnabled(idle);
    if (_enhanced)
        _enhanced->setEnabled(idle);
    // While busy the password is made read-only instead of disabled; which widget gets this
    // depends on the kind of panel.
    if (_newPassword)
        _newPassword->setReadOnly(_busy);
    else
        _password->edit()->setReadOnly(_busy);
}

} // namespace quillora
