/*
 * Opens an existing capsule file. First it reads the file's public header off the GUI thread to
 * learn which conditions apply (password, time window, images, location), then shows inputs for
 * just those and tries the open in the background, finally showing the message and attachments.
 * Requirements start from the policy arguments, are replaced by the header's when the header names
 * any, and grow as failed opens report missing conditions. The _loading and _evaluating flags
 * block every user action while work runs. _refresh redraws all widgets from this state, and a
 * successful result drives attachment viewing, saving and the edit-copy seed handed to the create
 * wizard.
 */
#include "features/capsule/ui/OpenCapsuleScreen.h"

#include "core/content/DecryptedFileData.h"
#include "core/platform/Clock.h"
#include "core/platform/FilePicker.h"
#include "core/platform/PositionSource.h"
#include "core/text/Localization.h"
#include "features/capsule/CapsuleService.h"
#include "ui/ScreenParts.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BlockingProgressOverlay.h"
#include "ui/Navigation.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>

namespace quillora {
namespace {

// Looks up the localised string for a Latin-1 key.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Shows a timestamp in local time as year-month-day hour:minute, dropping seconds.
QString localTime(const QDateTime& t)
{
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Output of the background header load. The path may be a resolved inbox path, and info stays
// empty when the header could not be read.
struct Loaded {
    QString path;
    std::optional<CapsulePublicInfo> info;
};

// Output of a background open attempt: either a result, or an error with its code. acquired is set
// only when the retry with the device's own position succeeded, and acquireError holds a
// localisation key when that position could not be obtained.
struct Evaluated {
    std::optional<CapsuleOpenResult> result;
    std::exception_ptr error;
    QString code;
    std::optional<GeoPoint> acquired;
    QString acquireError;
};

} // namespace

// Accepts either the map written by toVariant or a bare path string. For a bare string, direction,
// policyMask and policyOp keep their defaults.
OpenCapsuleArguments OpenCapsuleArguments::fromVariant(const QVariant& value)
{
    OpenCapsuleArguments a;
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        a.path = map.value(QStringLiteral("path")).toString();
        a.direction = capsuleDirectionFromName(map.value(QStringLiteral("direction")).toString());
        a.policyMask = map.value(QStringLiteral("policyMask")).toInt();
        a.policyOp = map.value(QStringLiteral("policyOp")).toInt();
    } else {
        a.path = value.toString();
    }
    return a;
}

// Writes the map that fromVariant reads back, storing the direction by name.
QVariant OpenCapsuleArguments::toVariant() const
{
    return QVariantMap{{QStringLiteral("path"), path},
                       {QStringLiteral("direction"), capsuleDirectionName(direction)},
                       {QStringLiteral("policyMask"), policyMask},
                       {QStringLiteral("policyOp"), policyOp}};
}

OpenCapsuleScreen::OpenCapsuleScreen(Navigation& navigation, OpenCapsuleServices services,
                                     OpenCapsuleArguments arguments, QWidget* parent)
    : QWidget(parent), _navigation(navigation), _services(std::move(services)), _path(arguments.path.trimmed()),
      _direction(arguments.direction)
{
    setObjectName(QStringLiteral("openCapsuleScreen"));
    // A mask of zero or less means no policy, so requirements come only from the capsule header.
    if (arguments.policyMask > 0)
        _req = capsule_ui::requirementsFromPolicy(arguments.policyMask, arguments.policyOp);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(14);

    QVBoxLayout* head = nullptr;
    column->addWidget(makeCard(&head));
    // The heading starts as the file name, and _refresh swaps in the title once the header or the
    // result supplies one.
    _heading = cardHeading(QFileInfo(_path).fileName());
    _heading->setObjectName(QStringLiteral("capsuleHeading"));
    _heading->setWordWrap(true);
    head->addWidget(_heading);
    _windowLabel = mutedText({});
    _windowLabel->setObjectName(QStringLiteral("capsuleWindow"));
    _windowLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    head->addWidget(_windowLabel);
    _status = new StatusCard;
    _status->setProperty("card", false);
    head->addWidget(_status);
    _card = new QLabel;
    _card->setObjectName(QStringLiteral("capsuleStateCard"));
    _card->setWordWrap(true);
    _card->setTextFormat(Qt::PlainText);
    head->addWidget(_card);

    QVBoxLayout* inputs = nullptr;
    _inputs = makeCard(&inputs);
    column->addWidget(_inputs);
    inputs->addWidget(cardHeading(text("access_conditions")));
    _password = new PasswordField(text("capsule_password_hint"));
    _password->setObjectName(QStringLiteral("capsulePassword"));
    _password->edit()->setAccessibleName(text("capsule_condition_password"));
    // Pressing Enter in the password field takes the same path as the open button.
    connect(_password->edit(), &QLineEdit::returnPressed, this, &OpenCapsuleScreen::openCapsule);
    inputs->addWidget(_password);

    _imagesRow = new QWidget;
    auto* imagesLayout = new QHBoxLayout(_imagesRow);
    imagesLayout->setContentsMargins(0, 0, 0, 0);
    _imagesButton = new QPushButton(themedIcon(QStringLiteral("image"), QPalette::ButtonText), text("select_images"));
    _imagesButton->setObjectName(QStringLiteral("capsuleImagesButton"));
    connect(_imagesButton, &QPushButton::clicked, this, &OpenCapsuleScreen::pickImages);
    imagesLayout->addWidget(_imagesButton);
    imagesLayout->addStretch(1);
    inputs->addWidget(_imagesRow);

    _geoRow = new QWidget;
    auto* geoLayout = new QVBoxLayout(_geoRow);
    geoLayout->setContentsMargins(0, 0, 0, 0);
    _geoLabel = mutedText({});
    _geoLabel->setObjectName(QStringLiteral("capsuleGeoStatus"));
    geoLayout->addWidget(_geoLabel);
    _phoneButton = new QPushButton(themedIcon(QStringLiteral("pin"), QPalette::ButtonText),
                                   text("geo_phone_confirm_via_phone"));
    _phoneButton->setObjectName(QStringLiteral("capsulePhoneButton"));
    connect(_phoneButton, &QPushButton::clicked, this, &OpenCapsuleScreen::_confirmByPhone);
    geoLayout->addWidget(_phoneButton, 0, Qt::AlignLeft);
    inputs->addWidget(_geoRow);

    _openButton = new QPushButton(themedIcon(QStringLiteral("unlock"), QPalette::HighlightedText), text("decrypt_action"));
    _openButton->setObjectName(QStringLiteral("capsuleOpenButton"));
    _openButton->setProperty("variant", "filled");
    connect(_openButton, &QPushButton::clicked, this, &OpenCapsuleScreen::openCapsule);
    inputs->addWidget(_openButton);

    QVBoxLayout* result = nullptr;
    _resultCard = makeCard(&result);
    _resultCard->setObjectName(QStringLiteral("capsuleResult"));
    column->addWidget(_resultCard);
    result->addWidget(cardHeading(text("capsule_message_label")));
    _message = new QLabel;
    _message->setObjectName(QStringLiteral("capsuleMessage"));
    _message->setWordWrap(true);
    // Capsule text is shown as plain text, so any markup in the message is not rendered.
    _message->setTextFormat(Qt::PlainText);
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _message->setFocusPolicy(Qt::StrongFocus);
    _message->setAccessibleName(text("capsule_message_label"));
    result->addWidget(_message);
    result->addWidget(cardHeading(text("capsule_attachments")));
    _accessNote = mutedText({});
    _accessNote->setObjectName(QStringLiteral("capsuleAccessNote"));
    result->addWidget(_accessNote);
    _attachmentRows = new QVBoxLayout;
    result->addLayout(_attachmentRows);
    auto* followUps = new QHBoxLayout;
    auto* reply = new QPushButton(text("capsule_reply"));
    reply->setObjectName(QStringLiteral("capsuleReply"));
    connect(reply, &QPushButton::clicked, this, [this] { _navigation.open(Place::CreateCapsule); });
    auto* edit = new QPushButton(themedIcon(QStringLiteral("edit"), QPalette::ButtonText), text("capsule_edit_copy"));
    edit->setObjectName(QStringLiteral("capsuleEditCopy"));
    // The seed is built at click time, so it carries the currently typed password and the opened
    // result.
    connect(edit, &QPushButton::clicked, this,
            [this] { _navigation.open(Place::CreateCapsule, QVariant::fromValue(editSeed())); });
    followUps->addWidget(reply);
    followUps->addWidget(edit);
    // One's own capsule can be sent again from here.
    if (_direction == CapsuleDirection::outbox && _services.share) {
        auto* share = new QPushButton(text("capsule_share_again"));
        share->setObjectName(QStringLiteral("capsuleShare"));
        connect(share, &QPushButton::clicked, this, [this] { _services.share(this, _path); });
        followUps->addWidget(share);
    }
    followUps->addStretch(1);
    result->addLayout(followUps);
    // Stays hidden until _showResult fills it after a successful open.
    _resultCard->setVisible(false);
    column->addStretch(1);

    auto* shell = new AppShell(text("capsule_open_title"), {}, AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
    // Created last, as a child covering the whole screen.
    _overlay = new BlockingProgressOverlay(this);


    _status->setText(text("capsule_state_ready"));
    _refresh();
    // After the first frame: the overlay needs a laid-out host.
    QTimer::singleShot(0, this, [self = QPointer<OpenCapsuleScreen>(this)] {
        // The QPointer check skips the load if the screen was destroyed before the timer fired.
        if (self)
            self->_loadRequirements();
    });
}

OpenCapsuleScreen::~OpenCapsuleScreen() = default;

QString OpenCapsuleScreen::statusText() const
{
    return _status->text();
}

QStringList OpenCapsuleScreen::cardLines() const
{
    // Drops the first line (the state heading) and returns only the detail lines. For example,
    // "denied\nA\nB" gives ["A", "B"], and an empty card gives an empty list.
    return _card->text().isEmpty() ? QStringList() : _card->text().split(QLatin1Char('\n')).mid(1);
}

bool OpenCapsuleScreen::canSave() const
{
    // True only after a successful open whose attachments allow saving; view-only access returns
    // false.
    return _result && _result->attachmentsAccess == CapsuleAttachmentAccess::allowSave;
}

void OpenCapsuleScreen::_loadRequirements(std::function<void()> then)
{
    // With no path nothing is loaded, but then still runs, so callers waiting on the load always
    // go on.
    if (_path.isEmpty()) {
        _status->setText(text("capsule_source_not_found"));
        if (then)
            then();
        return;
    }
    _loading = true;
    _overlay->start(text("processing_file"), 0.1);
    _refresh();
    // The task captures copies of the service pointer and path, so the background thread never
    // reads the screen's members.
    runInBackground<Loaded>(
        this,
        [service = _services.capsules, path = _path, inbox = _direction == CapsuleDirection::inbox](
            const ProgressReport& report) {
            Loaded out{path, {}};
            // Only inbox capsules are resolved. If resolution throws, the given path is used
            // unchanged.
            if (inbox) {
                try {
                    out.path = service->resolveInboxCapsulePath(path);
                } catch (...) {
                    out.path = path;  // keeps the path as given
                }
                report(0.25);
            }
            try {
                // A header that cannot be read is ignored: info stays empty and the current
                // requirements are kept.
                out.info = service->readCapsulePublicInfo(out.path);
            } catch (...) {
            }
            report(0.9);
            return out;
        },
        [this](double fraction) { _overlay->setProgress(fraction); },
        [this, then = std::move(then)](BackgroundOutcome<Loaded> outcome) {
            // If the task itself failed, no state changes, but the overlay is still dismissed and
            // loaded is still emitted.
            if (outcome.value) {
                _path = outcome.value->path;
                if (const auto& info = outcome.value->info) {
                    const capsule_ui::Requirements fromHeader = capsule_ui::requirementsFromHeader(*info);
                    // Header requirements win when they name any condition or when the policy gave
                    // none. Example: the policy asks for a password and the header names nothing,
                    // so the password requirement is kept.
                    if (fromHeader.any() || !_req.any())
                        _req = fromHeader;
                    _title = info->title && !info->title->trimmed().isEmpty()
                               ? std::optional(info->title->trimmed())
                               : std::nullopt;
                    _windowStart = info->notBefore ? std::optional(info->notBefore->toDateTime()) : std::nullopt;
                    _windowEnd = info->notAfter ? std::optional(info->notAfter->toDateTime()) : std::nullopt;
                    if (info->targetLatitude && info->targetLongitude)
                        _target = CapsuleGeoPoint{*info->targetLatitude, *info->targetLongitude};
                    // A missing or non-positive radius falls back to 250 metres.
                    _radius = info->radiusMeters && *info->radiusMeters > 0 ? *info->radiusMeters : 250.0;
                    // The window is shown only when the sender allowed the timer and a start
                    // exists; _refresh dereferences _windowStart under this flag.
                    _showWindow = info->showUnlockTimer && _windowStart.has_value();
                }
            }
            _overlay->dismiss();
            _loading = false;
            _refresh();
            emit loaded();
            if (then)
                then();
        });
}

void OpenCapsuleScreen::openCapsule()
{
    if (_loading || _evaluating)
        return;
    // When no requirement is known yet and no location is confirmed, the header is read again
    // first and the open runs after it.
    if (!_req.any() && !_confirmed) {
        _loadRequirements([self = QPointer<OpenCapsuleScreen>(this)] {
            if (self)
                self->_evaluate();
        });
        return;
    }
    _evaluate();
}

void OpenCapsuleScreen::_evaluate()
{
    if (_loading || _evaluating)
        return;
    // A required location that is not yet confirmed stops the attempt before any background work.
    if (capsule_ui::geoNeedsConfirmation(_req) && !_confirmed) {
        _showMessage(text("capsule_geo_confirm_required"));
        return;
    }
    _evaluating = true;
    _attempted = true;
    _lastError.clear();
    _overlay->start(text("capsule_state_evaluating"), 0.0);
    _refresh();

    // Inputs are collected on the GUI thread and copied into the task by value.
    CapsuleOpenInputs inputs;
    const QString typed = _password->text().trimmed();
    if (!typed.isEmpty())
        inputs.password = typed;
    inputs.imagePaths = _images;
    if (_confirmed)
        inputs.location = CapsuleGeoPoint{_confirmed->latitude, _confirmed->longitude};
    // Uses the service's thresholds when provided, otherwise the strict profile.
    const GeoTrustThresholds thresholds =
        _services.geoThresholds ? _services.geoThresholds() : geoTrustThresholds(GeoTrustProfile::strict);

    runInBackground<Evaluated>(
        this,
        [service = _services.capsules, direction = _direction, path = _path, inputs, thresholds,
         position = &_services.position, clock = &_services.clock](const ProgressReport& report) {
            // Both progress steps are reported before the open call, because the open itself
            // reports nothing.
            report(0.2);
            report(0.35);
            Evaluated out;
            try {
                out.result = service->openCapsule(direction, path, inputs);
                return out;
            } catch (...) {
                out.error = std::current_exception();
                out.code = capsule_ui::errorCode(out.error);
            }
            // Any failure other than an unmet location condition is returned as it is.
            if (out.code != QLatin1String("capsule_geo_not_met"))
                return out;
            // The device's own position, judged over three samples, gets one
            // more try.
            GeoAcquireResult acquired;
            try {
                acquired = acquireTrustedMobileLocation(*position, thresholds, *clock);
            } catch (...) {
                // A throwing location lookup is turned into the generic confirmation-failed key.
                acquired.errorKey = QStringLiteral("capsule_geo_confirm_failed");
            }
            if (!acquired.point) {
                out.acquireError = acquired.errorKey;
                return out;
            }
            // The retry reuses every input and only replaces the location with the acquired point.
            CapsuleOpenInputs again = inputs;
            again.location = CapsuleGeoPoint{acquired.point->latitude, acquired.point->longitude};
            try {
                out.result = service->openCapsule(direction, path, again);
                out.acquired = acquired.point;
                // Clearing the first error lets the completion handler treat this attempt as a
                // success.
                out.error = nullptr;
                out.code.clear();
            } catch (...) {
                // The first failure stands.
            }
            return out;
        },
        [this](double fraction) { _overlay->setProgress(fraction); },
        [this](BackgroundOutcome<Evaluated> outcome) {
            // If the task itself threw, an empty Evaluated carries the task's error and code.
            Evaluated e = outcome.value ? std::move(*outcome.value) : Evaluated{};
            if (outcome.error) {
                e.error = outcome.error;
                e.code = capsule_ui::errorCode(e.error);
            }
            if (e.result) {
                _overlay->setProgress(1.0);
                _result = std::move(e.result);
                _lastError.clear();
                if (e.acquired) {
                    // A point acquired during the retry becomes the confirmed location for later
                    // attempts and edit seeds.
                    _confirmed = e.acquired;
                    _geoStatus = text("capsule_geo_confirm_ok");
                }
            } else {
                if (!e.acquireError.isEmpty()) {
                    const QString translated = L::get(e.acquireError);
                    // If the lookup gives back the key unchanged, the generic failure text is
                    // shown instead of the raw key.
                    _geoStatus = translated == e.acquireError ? text("capsule_geo_confirm_failed") : translated;
                }
                _lastError = e.code;
                // Each known failure code turns on its requirement, so the matching input appears
                // on the next refresh. For example, capsule_password_invalid makes the password
                // field visible even when the header did not ask for one.
                if (e.code == QLatin1String("capsule_password_required")
                    || e.code == QLatin1String("capsule_password_invalid"))
                    _req.password = true;
                else if (e.code == QLatin1String("capsule_time_not_met"))
                    _req.time = true;
                else if (e.code == QLatin1String("capsule_images_required")
                         || e.code == QLatin1String("capsule_images_invalid"))
                    _req.images = true;
                else if (e.code == QLatin1String("capsule_geo_not_met")) {
                    _req.geo = true;
                    if (e.acquireError.isEmpty())
                        _geoStatus = text("capsule_geo_confirm_required");
                }
                // Prefers the translated error code and falls back to a generic description of the
                // exception.
                const QString reason = !e.code.isEmpty() ? L::get(e.code) : userFriendlyError(e.error);
                _showMessage(text("capsule_open_failed") + QStringLiteral(": ") + reason);
            }
            // State is finished in the dismiss callback, so inputs stay locked until the overlay
            // is gone; the QPointer guards against a destroyed screen.
            _overlay->dismiss([self = QPointer<OpenCapsuleScreen>(this)] {
                if (!self)
                    return;
                self->_evaluating = false;
                if (self->_result)
                    self->_showResult();
                self->_refresh();
                emit self->evaluated(self->_result.has_value());
            });
        });
}

void OpenCapsuleScreen::pickImages()
{
    // Ignored while loading or evaluating, matching the disabled button.
    if (_loading || _evaluating)
        return;
    std::optional<QStringList> chosen;
    try {
        chosen = _services.picker.pickFiles(text("select_images"),
                                            {text("images") + QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.bmp *.gif)")});
    } catch (const std::exception& e) {
        _showMessage(ErrorHandler::getUserFriendlyError(e));
        return;
    }
    // Cancelling the picker leaves the earlier selection as it was.
    if (!chosen)
        return;
    // Replaces the whole selection and keeps only the first kMaxImages files.
    _images = chosen->mid(0, capsule_ui::kMaxImages);
    _refresh();
}

// Also the target of the phone-confirmation callback. The status text set here takes precedence
// over the default location hint in _refresh.
void OpenCapsuleScreen::setConfirmedLocation(const GeoPoint& point)
{
    _confirmed = point;
    _geoStatus = text("geo_phone_verified");
    _refresh();
}

void OpenCapsuleScreen::_confirmByPhone()
{
    // Does nothing without a phone-confirmation hook or while an open is running.
    if (!_services.confirmByPhone || _evaluating)
        return;
    // The target comes only from the header, so without header coordinates there is nothing to
    // confirm against.
    if (!_target) {
        _showMessage(text("geo_phone_error_invalid_challenge"));
        return;
    }
    // Passes the header radius, or the 250-metre default, along with the file name for display.
    _services.confirmByPhone(this, QFileInfo(_path).fileName(), *_target, _radius,
                             [self = QPointer<OpenCapsuleScreen>(this)](GeoPoint point) {
                                 if (self)
                                     self->setConfirmedLocation(point);
                             });
}

void OpenCapsuleScreen::saveAttachment(int index)
{
    // Out-of-range indexes and calls before a successful open are ignored.
    if (!_result || index < 0 || index >= _result->attachments.size())
        return;
    if (!canSave())
        return;
    const CapsuleAttachment& a = _result->attachments.at(index);
    // An attachment with no bytes and a blank name is treated as absent.
    if (a.bytes.isEmpty() && a.name.trimmed().isEmpty()) {
        _showMessage(text("capsule_no_attachments"));
        return;
    }
    try {
        // Saves into the downloads folder from the services and remembers the resulting path.
        _lastSavedPath = capsule_ui::saveAttachment(_services.downloads(), a.name, a.bytes);
        _showMessage(text("capsule_saved_to") + QStringLiteral(": ") + _lastSavedPath);
    } catch (const std::exception& e) {
        _showMessage(text("error") + QStringLiteral(": ") + ErrorHandler::getUserFriendlyError(e));
    }
}

void OpenCapsuleScreen::viewAttachment(int index)
{
    if (!_result || index < 0 || index >= _result->attachments.size())
        return;
    const CapsuleAttachment& a = _result->attachments.at(index);
    const QString name = capsule_ui::attachmentFileName(a.name);
    // Splits the name into a lower-case extension with its dot and a stem. For example,
    // "Photo.JPG" gives ".jpg" and "Photo", and a name without a suffix is used whole as the stem.
    const QString extension = QFileInfo(name).suffix().isEmpty() ? QString()
                                                                 : QLatin1Char('.') + QFileInfo(name).suffix().toLower();
    QString stem = extension.isEmpty() ? name : name.chopped(extension.size());
    if (stem.isEmpty())
        stem = text("capsule_attachment_default_name");
    // Passes canSave so the viewer keeps the same save permission as this screen.
    auto data = std::make_shared<DecryptedFileData>(DecryptedFileData::make(a.bytes, extension, stem, true, canSave()));
    _navigation.open(Place::Viewer, QVariant::fromValue(data));
}

std::shared_ptr<capsule_ui::CapsuleEditSeed> OpenCapsuleScreen::editSeed() const
{
    auto seed = std::make_shared<capsule_ui::CapsuleEditSeed>();
    // Prefers the header title, then the opened result's label, otherwise empty.
    seed->title = _title.value_or(_result ? _result->visualLabel : QString());
    if (_result) {
        seed->message = _result->message;
        seed->attachments = _result->attachments;
        seed->access = _result->attachmentsAccess;
    }
    seed->mode = _req.mode;
    const QString typed = _password->text().trimmed();
    // A password is carried over only when one is typed, after trimming.
    if (!typed.isEmpty())
        seed->password = typed;
    seed->start = _windowStart;
    seed->end = _windowEnd;
    seed->images = _images;
    seed->target = _target;
    // The radius is truncated to whole metres.
    seed->radius = int(_radius);
    seed->countdown = _showWindow;
    seed->passwordFlag = _req.password;
    seed->imagesFlag = _req.images;
    seed->timeFlag = _req.time;
    seed->geoFlag = _req.geo;
    return seed;
}

void OpenCapsuleScreen::_showMessage(const QString& message)
{
    _lastMessage = message;
    _status->setText(message);
    emit messageShown(message);
}

// Filling the attachment rows also replaces any rows left from an earlier call, so repeated opens
// do not duplicate them.
void OpenCapsuleScreen::_showResult()
{
    // The payload is authenticated and the header is not: once open, its values win.
    if (!_result->visualLabel.trimmed().isEmpty())
        _title = _result->visualLabel.trimmed();
    _message->setText(_result->message);
    _accessNote->setText(canSave() ? text("capsule_access_note_save") : text("capsule_access_note_in_app"));
    // Deletes the previous rows' widgets before rebuilding.
    while (QLayoutItem* item = _attachmentRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (_result->attachments.isEmpty())
        _attachmentRows->addWidget(mutedText(text("capsule_no_attachments")));
    // Each row captures its own index, which matches _result because the rows are rebuilt from it
    // every time.
    for (int i = 0; i < _result->attachments.size(); ++i) {
        const CapsuleAttachment& a = _result->attachments.at(i);
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("attachmentRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        const QString name = capsule_ui::attachmentFileName(a.name);
        auto* label = new QLabel(name + QStringLiteral("  ·  ") + capsule_ui::formatSize(a.bytes.size()));
        label->setTextFormat(Qt::PlainText);
        line->addWidget(label, 1);
        auto* view = new QPushButton(text("capsule_attachment_open"));
        view->setObjectName(QStringLiteral("attachmentView"));
        view->setAccessibleName(text("capsule_attachment_open") + QStringLiteral(": ") + name);
        connect(view, &QPushButton::clicked, this, [this, i] { viewAttachment(i); });
        line->addWidget(view);
        // The save button is added only when the access allows saving; view is always offered.
        if (canSave()) {
            auto* save = new QPushButton(text("capsule_attachment_save"));
            save->setObjectName(QStringLiteral("attachmentSave"));
            save->setAccessibleName(text("capsule_attachment_save") + QStringLiteral(": ") + name);
            connect(save, &QPushButton::clicked, this, [this, i] { saveAttachment(i); });
            line->addWidget(save);
        }
        _attachmentRows->addWidget(row);
    }
    _resultCard->setVisible(true);
    _status->setText(text("capsule_state_opened"));
}

// Derives every widget's text, visibility and enabled state from the current fields, so it is safe
// to call after any change.
void OpenCapsuleScreen::_refresh()
{
    const bool busy = _loading || _evaluating;
    _heading->setText(_title.value_or(QFileInfo(_path).fileName()));
    // The window text is set only when a time condition applies, and the label is hidden
    // otherwise.
    if (_req.time) {
        if (!_showWindow)
            _windowLabel->setText(text("capsule_time_hidden_by_sender"));
        else
            _windowLabel->setText(text("capsule_window_start") + QStringLiteral(": ") + localTime(*_windowStart)
                                  + (_windowEnd ? QStringLiteral("\n") + text("capsule_window_end")
                                                      + QStringLiteral(": ") + localTime(*_windowEnd)
                                                : QString()));
    }
    _windowLabel->setVisible(_req.time);

    if (_evaluating) {
        _card->setText(text("capsule_state_evaluating") + QLatin1Char('\n') + text("capsule_state_evaluating_hint"));
    } else if (_attempted && !_result) {
        _card->setText(text("capsule_state_denied") + QLatin1Char('\n')
                       + capsule_ui::deniedLines(_req, _lastError).join(QLatin1Char('\n')));
    } else {
        _card->clear();
    }
    // An empty card is hidden, and cardLines then returns an empty list.
    _card->setVisible(!_card->text().isEmpty());
    _status->setBusy(busy);

    // All inputs are hidden once the capsule is open.
    _inputs->setVisible(!_result);
    _password->setVisible(_req.password);
    _password->edit()->setReadOnly(busy);
    _imagesRow->setVisible(_req.images);
    _imagesButton->setText(_images.isEmpty() ? text("select_images")
                                             : text("images") + QStringLiteral(": %1").arg(_images.size()));
    _imagesButton->setEnabled(!busy);
    _geoRow->setVisible(_req.geo);
    _geoLabel->setText(!_geoStatus.isEmpty() ? _geoStatus
                       : _confirmed          ? text("capsule_geo_confirm_ok")
                                             : text("capsule_geo_confirm_hint"));
    _phoneButton->setVisible(bool(_services.confirmByPhone));
    _phoneButton->setEnabled(!busy);
    // Disabled while busy, or while a required location has not been confirmed.
    _openButton->setEnabled(!busy && !(capsule_ui::geoNeedsConfirmation(_req) && !_confirmed));
}

} // namespace quillora
