/*
 * Builds the location-locked decryption form and drives it: a target from typed coordinates or one
 * position fix, a radius from a slider, a password, then a container path. _target, _radius,
 * _fetching and _busy hold the state, and each state change ends in _update, which redraws the
 * target text and enables or relabels the two buttons. Position fixes and decryption both run
 * through runInBackground, and their completion callbacks clear the matching flag and report into
 * the status card. pickAndDecrypt checks busy, target, password and file in that order before it
 * starts the worker.
 */
#include "features/legacy/ui/GeolocationDecryptionScreen.h"

#include "core/platform/FilePicker.h"
#include "core/platform/PositionSource.h"
#include "core/text/Localization.h"
#include "features/legacy/GeolocationDecryptionLogic.h"
#include "features/legacy/ui/FileDecryptionScreen.h"
#include "features/legacy/ui/LegacyScreenParts.h"
#include "ui/ScreenParts.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"

#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace quillora {
namespace {

// Localized unit added after every radius the screen shows.
QString meters()
{
    return L::get(QStringLiteral("meters"));
}

// Reads one coordinate field as degrees within plus or minus limit. The trimmed text is copied
// before the comma is replaced by a dot, so "55,75" and "55.75" both give 55.75. With a limit of
// 90, "91", an empty field or text that is not a number gives nullopt.
std::optional<double> parsedDegrees(const QLineEdit* edit, double limit)
{
    bool ok = false;
    // Both a dot and the locale's comma are accepted.
    const double value = QString(edit->text().trimmed()).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    // A NaN would pass the abs test, because any comparison with NaN is false, so isfinite must
    // reject it first.
    if (!ok || !std::isfinite(value) || std::abs(value) > limit)
        return std::nullopt;
    return value;
}

} // namespace

// The Navigation reference is not kept. The handed path is trimmed, and if it is not empty,
// pickAndDecrypt never opens the picker.
GeolocationDecryptionScreen::GeolocationDecryptionScreen(Navigation&,
                                                         std::shared_ptr<GeolocationDecryptionLogic> logic,
                                                         PositionSource& position, FilePicker& picker,
                                                         const QString& path, QWidget* parent)
    : QWidget(parent), _logic(std::move(logic)), _position(position), _picker(picker), _selectedPath(path.trimmed())
{
    setObjectName(QStringLiteral("geolocationDecryptionScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);
    _status = new StatusCard;
    column->addWidget(_status);

    // makeCard hands back the card's inner layout through this pointer, which is used on the next
    // line.
    QVBoxLayout* targetLayout = nullptr;
    column->addWidget(makeCard(&targetLayout));
    targetLayout->addWidget(cardHeading(L::get(QStringLiteral("target_location"))));
    _targetText = new QLabel;
    _targetText->setObjectName(QStringLiteral("targetText"));
    _targetText->setWordWrap(true);
    targetLayout->addWidget(_targetText);
    // Typed coordinates serve when no fix can be had.
    auto* manual = new QGridLayout;
    _latitude = new QLineEdit;
    _latitude->setObjectName(QStringLiteral("latitudeEdit"));
    _longitude = new QLineEdit;
    _longitude->setObjectName(QStringLiteral("longitudeEdit"));
    int row = 0;
    // Both fields get the same label, accessibility and edit wiring; row puts latitude on the
    // first grid row and longitude on the second.
    for (auto [edit, name] : {std::pair{_latitude, L::get(QStringLiteral("latitude"))},
                              std::pair{_longitude, L::get(QStringLiteral("longitude"))}}) {
        auto* label = new QLabel(name + QLatin1Char(':'));
        label->setBuddy(edit);
        edit->setAccessibleName(name);
        edit->setPlaceholderText(L::get(QStringLiteral("enter_coordinates_manually")));
        manual->addWidget(label, row, 0);
        manual->addWidget(edit, row, 1);
        // textEdited fires only for user edits, not for setText, so when _setTarget fills the
        // fields from a position fix it does not loop back into _typedTarget.
        connect(edit, &QLineEdit::textEdited, this, &GeolocationDecryptionScreen::_typedTarget);
        ++row;
    }
    targetLayout->addLayout(manual);
    _locationButton = new QPushButton(themedIcon(QStringLiteral("pin")), L::get(QStringLiteral("select_current_location")));
    _locationButton->setObjectName(QStringLiteral("currentLocationButton"));
    connect(_locationButton, &QPushButton::clicked, this, &GeolocationDecryptionScreen::selectCurrentLocation);
    targetLayout->addWidget(_locationButton, 0, Qt::AlignLeft);

    QVBoxLayout* radiusLayout = nullptr;
    column->addWidget(makeCard(&radiusLayout));
    auto* radiusTitle = cardHeading(L::get(QStringLiteral("allowable_deviation_radius")));
    radiusLayout->addWidget(radiusTitle);
    _radiusValue = new QLabel;
    _radiusValue->setObjectName(QStringLiteral("radiusValue"));
    _radiusValue->setProperty("textStyle", "titleLarge");
    radiusLayout->addWidget(_radiusValue);
    // Positions 1..100 stand for 10..1000 m in steps of 10.
    _slider = new QSlider(Qt::Horizontal);
    _slider->setObjectName(QStringLiteral("radiusSlider"));
    _slider->setAccessibleName(L::get(QStringLiteral("allowable_deviation_radius")));
    // With the constants 10, 1000, 10 and 50 this gives range 1..100 and a start position of 5,
    // matching _radius's default of 50 m.
    _slider->setRange(kMinRadius / kRadiusStep, kMaxRadius / kRadiusStep);
    _slider->setSingleStep(1);
    _slider->setPageStep(10);
    _slider->setValue(kDefaultRadius / kRadiusStep);
    radiusTitle->setBuddy(_slider);
    // Each move turns the position back into meters, e.g. position 37 becomes 370 m, and redraws
    // the labels.
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        _radius = value * kRadiusStep;
        _update();
    });
    radiusLayout->addWidget(_slider);
    auto* ends = new QHBoxLayout;
    ends->addWidget(mutedText(QString::number(kMinRadius) + QLatin1Char(' ') + meters()));
    ends->addStretch(1);
    auto* maxLabel = mutedText(QString::number(kMaxRadius) + QLatin1Char(' ') + meters());
    maxLabel->setAlignment(Qt::AlignRight);
    ends->addWidget(maxLabel);
    radiusLayout->addLayout(ends);

    QVBoxLayout* passwordLayout = nullptr;
    column->addWidget(makeCard(&passwordLayout));
    auto* label = cardHeading(L::get(QStringLiteral("password_for_decryption")));
    passwordLayout->addWidget(label);
    _password = labelledPasswordField(L::get(QStringLiteral("password_for_decryption")), L::get(QStringLiteral("enter_password")));
    label->setBuddy(_password->edit());
    // Enter in the password field runs the same checks as the decrypt button.
    connect(_password->edit(), &QLineEdit::returnPressed, this, &GeolocationDecryptionScreen::pickAndDecrypt);
    passwordLayout->addWidget(_password);

    _decryptButton = new QPushButton(themedIcon(QStringLiteral("unlock"), QPalette::HighlightedText), {});
    _decryptButton->setObjectName(QStringLiteral("decryptButton"));
    _decryptButton->setProperty("variant", "filled");
    connect(_decryptButton, &QPushButton::clicked, this, &GeolocationDecryptionScreen::pickAndDecrypt);
    column->addWidget(_decryptButton);
    column->addStretch(1);

    // The form sits inside the shell's scrolling column, and the shell fills this widget edge to
    // edge.
    auto* shell = new AppShell(L::get(QStringLiteral("geolocation_decryption")), {}, AppShell::scrollingColumn(content, 800));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // For a handed file, the status shows only the last part of its path.
    _status->setStatus(_selectedPath.isEmpty()
                           ? L::get(QStringLiteral("file_not_selected"))
                           : L::get(QStringLiteral("file_selected")) + QStringLiteral(": ") + lastPathPart(_selectedPath));
    _update();
    focusWhenShown(_locationButton);
}

GeolocationDecryptionScreen::~GeolocationDecryptionScreen() = default;

QString GeolocationDecryptionScreen::statusText() const
{
    return _status->text();
}

int GeolocationDecryptionScreen::statusKind() const
{
    return int(_status->kind());
}

// Ignored while a fix or a decryption is running. _fetching is set and drawn before the worker
// starts, which disables the location button until the callback clears the flag.
void GeolocationDecryptionScreen::selectCurrentLocation()
{
    if (_fetching || _busy)
        return;
    _fetching = true;
    _update();
    runInBackground<PositionFix>(
        this,
        [position = &_position](const ProgressReport&) {
            return position->getCurrentPosition(PositionAccuracy::high, std::nullopt);
        },
        {},
        [this](BackgroundOutcome<PositionFix> outcome) {
            _fetching = false;
            // On failure the target stays as it was, and focus moves to the latitude field so
            // coordinates can be typed instead.
            if (outcome.error) {
                _status->setStatus(L::get(QStringLiteral("location_error")) + QStringLiteral(": ") + userFriendlyError(outcome.error),
                                   StatusCard::Kind::error);
                _update();
                _latitude->setFocus();
                return;
            }
            // A fix fills both fields with six decimals; the _update inside _setTarget also
            // re-enables the location button.
            _setTarget(Target{outcome.value->latitude, outcome.value->longitude}, true);
        });
}

// A target needs both fields to parse. If either one is empty or out of range, the target becomes
// nullopt, even if a fix set it earlier.
void GeolocationDecryptionScreen::_typedTarget()
{
    const auto latitude = parsedDegrees(_latitude, 90.0);
    const auto longitude = parsedDegrees(_longitude, 180.0);
    _setTarget(latitude && longitude ? std::optional<Target>(Target{*latitude, *longitude}) : std::nullopt, false);
}

// The only place _target changes. targetChanged is emitted on every call, even when the target is
// cleared or stays the same.
void GeolocationDecryptionScreen::_setTarget(std::optional<Target> target, bool fillFields)
{
    _target = target;
    if (fillFields && target) {
        _latitude->setText(QString::number(target->latitude, 'f', 6));
        _longitude->setText(QString::number(target->longitude, 'f', 6));
    }
    _update();
    emit targetChanged();
}

// Each failed check returns after one status message and leaves _busy untouched. Once a path is
// chosen it stays in _selectedPath, so later attempts reuse it without the picker, even after a
// failed decryption.
void GeolocationDecryptionScreen::pickAndDecrypt()
{
    if (_busy)
        return;
    if (!_target)
        return _status->setStatus(L::get(QStringLiteral("select_target_location_first")));
    const QString password = _password->text();
    if (password.isEmpty())
        return _status->setStatus(L::get(QStringLiteral("enter_decryption_password")));
    if (_selectedPath.isEmpty()) {
        std::optional<QString> chosen;
        // If the picker throws, the error goes to the status card and nothing else happens.
        try {
            chosen = _picker.pickFile(L::get(QStringLiteral("select_file_and_decrypt")),
                                      {L::get(QStringLiteral("geolocation_decryption")) + QStringLiteral(" (*.geo_encrypted)")}, PickFrom::downloads);
        } catch (const std::exception& e) {
            return _status->setStatus(ErrorHandler::getUserFriendlyError(e), StatusCard::Kind::error);
        }
        if (!chosen || chosen->isEmpty())
            return _status->setStatus(L::get(QStringLiteral("file_not_selected")));
        _selectedPath = *chosen;
    }
    _busy = true;
    _status->setStatus(L::get(QStringLiteral("checking_location_decrypting")), StatusCard::Kind::loading);
    _update();
    runInBackground<QString>(
        this,
        [logic = _logic, container = _selectedPath, password, target = *_target,
         radius = double(_radius)](const ProgressReport& report) {
            return logic->decryptFileAtLocation(container, password, target.latitude, target.longitude, radius,
                                                report);
        },
        {},
        [this](BackgroundOutcome<QString> outcome) {
            // _busy is cleared and drawn before the result is reported, so the buttons work again
            // on either outcome.
            _busy = false;
            _update();
            if (outcome.error) {
                _status->setStatus(L::get(QStringLiteral("decryption_error")) + QStringLiteral(": ") + userFriendlyError(outcome.error),
                                   StatusCard::Kind::error);
                emit decryptionFinished({}, false);
                return;
            }
            _status->setStatus(L::get(QStringLiteral("file_decrypted_successfully")) + QStringLiteral(":\n") + *outcome.value,
                               StatusCard::Kind::success);
            emit decryptionFinished(*outcome.value, true);
        });
}

// Redraws only from state, so it can be called in any order. The decrypt button stays enabled
// without a target or password; pickAndDecrypt then says what is missing.
void GeolocationDecryptionScreen::_update()
{
    if (_target)
        _targetText->setText(L::get(QStringLiteral("latitude")) + QStringLiteral(": ") + QString::number(_target->latitude, 'f', 6)
                             + QLatin1Char('\n') + L::get(QStringLiteral("longitude")) + QStringLiteral(": ")
                             + QString::number(_target->longitude, 'f', 6) + QLatin1Char('\n') + L::get(QStringLiteral("radius"))
                             + QStringLiteral(": ") + QString::number(_radius) + QLatin1Char(' ') + meters());
    else
        _targetText->setText(L::get(QStringLiteral("location_not_selected")));
    _radiusValue->setText(QString::number(_radius) + QLatin1Char(' ') + meters());
    // The slider's accessible description repeats the visible radius text.
    _slider->setAccessibleDescription(_radiusValue->text());
    _locationButton->setEnabled(!_fetching && !_busy);
    _locationButton->setText(_fetching ? L::get(QStringLiteral("getting_coordinates")) : L::get(QStringLiteral("select_current_location")));
    _locationButton->setAccessibleName(_locationButton->text());
    _decryptButton->setEnabled(!_busy);
    _decryptButton->setText(_busy ? L::get(QStringLiteral("decrypting")) : L::get(QStringLiteral("select_file_and_decrypt")));
    _decryptButton->setAccessibleName(_decryptButton->text());
}

} // namespace quillora
