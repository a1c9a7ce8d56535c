#pragma once

#include "core/trust/GeoTrust.h"
#include "features/capsule/CapsuleScreenRules.h"
#include "features/capsule/CapsuleTypes.h"

#include <QDateTime>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillora {

class BlockingProgressOverlay;
class CapsuleService;
class Clock;
class FilePicker;
class Navigation;
class PasswordField;
class PositionSource;
class StatusCard;

struct OpenCapsuleServices {
    std::shared_ptr<CapsuleService> capsules;
    PositionSource& position;
    const Clock& clock;
    FilePicker& picker;
    std::function<GeoTrustThresholds()> geoThresholds;
    // Where saved attachments go.
    std::function<QString()> downloads;
    // Shows the phone confirmation for a challenge target; calls back with
    // a verified point. Empty: the button is not offered.
    std::function<void(QWidget* parent, const QString& capsuleLabel, const CapsuleGeoPoint& target,
                       double radius, std::function<void(GeoPoint)> confirmed)>
        confirmByPhone;
    // Offers a created capsule to the share dialog. Empty: no share button.
    std::function<void(QWidget* parent, const QString& path)> share;
};

// Route arguments: a path alone (a received file), or a map with "path",
// "direction" ("inbox"/"outbox"), "policyMask" and "policyOp".
struct OpenCapsuleArguments {
    QString path;
    CapsuleDirection direction = CapsuleDirection::inbox;
    int policyMask = 0;
    int policyOp = 0;

    static OpenCapsuleArguments fromVariant(const QVariant& value);
    QVariant toVariant() const;
};

// Shows what a capsule asks for, takes the recipient's inputs, opens it off
// the GUI thread and then shows the message and the attachments. Whether
// attachments may leave the program is read from the opened payload, never
// from the header, so a header edited on the way cannot lift "in app only".
class OpenCapsuleScreen : public QWidget {
    Q_OBJECT
public:
    OpenCapsuleScreen(Navigation& navigation, OpenCapsuleServices services, OpenCapsuleArguments arguments,
                      QWidget* parent = nullptr);
    ~OpenCapsuleScreen() override;

    QString path() const { return _path; }
    const capsule_ui::Requirements& requirements() const { return _req; }
    bool loading() const { return _loading; }
    bool evaluating() const { return _evaluating; }
    bool opened() const { return _result.has_value(); }
    const std::optional<CapsuleOpenResult>& result() const { return _result; }
    QString lastError() const { return _lastError; }
    QString statusText() const;
    QStringList cardLines() const;
    bool canSave() const;
    bool showWindow() const { return _showWindow; }
    QString lastMessage() const { return _lastMessage; }
    QString lastSavedPath() const { return _lastSavedPath; }

    void openCapsule();
    void pickImages();
    // Saves attachment `index` into the downloads folder; nothing when the
    // capsule keeps its attachments in the program.
    void saveAttachment(int index);
    void viewAttachment(int index);
    void setConfirmedLocation(const GeoPoint& point);
    // The screen's state as the start of an edited copy.
    std::shared_ptr<capsule_ui::CapsuleEditSeed> editSeed() const;

signals:
    void loaded();
    void evaluated(bool success);
    void messageShown(const QString& text);

private:
    void _loadRequirements(std::function<void()> then = {});
    void _evaluate();
    void _showMessage(const QString& text);
    void _refresh();
    void _showResult();
    void _confirmByPhone();

    Navigation& _navigation;
    OpenCapsuleServices _services;
    QString _path;
    CapsuleDirection _direction;
    capsule_ui::Requirements _req;
    std::optional<QString> _title;
    std::optional<QDateTime> _windowStart;
    std::optional<QDateTime> _windowEnd;
    std::optional<CapsuleGeoPoint> _target;
    double _radius = 250.0;
    bool _showWindow = false;
    bool _loading = false;
    bool _evaluating = false;
    bool _attempted = false;
    QString _lastError;
    std::optional<CapsuleOpenResult> _result;
    std::optional<GeoPoint> _confirmed;
    QString _geoStatus;
    QStringList _images;
    QString _lastMessage;
    QString _lastSavedPath;

    BlockingProgressOverlay* _overlay;
    QLabel* _heading;
    QLabel* _windowLabel;
    StatusCard* _status;
    QLabel* _card;
    QWidget* _inputs;
    PasswordField* _password;
    QWidget* _imagesRow;
    QPushButton* _imagesButton;
    QWidget* _geoRow;
    QLabel* _geoLabel;
    QPushButton* _phoneButton;
    QPushButton* _openButton;
    QWidget* _resultCard;
    QLabel* _message;
    QLabel* _accessNote;
    QVBoxLayout* _attachmentRows;
};

} // namespace quillora
