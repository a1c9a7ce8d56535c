#pragma once

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace quillora {

class FilePicker;
class GeolocationDecryptionLogic;
class Navigation;
class PasswordField;
class PositionSource;
class StatusCard;

// Opens a location-locked ".geo_encrypted": the user states the target and
// radius the file was made for (the file does not store them), and the
// current position must lie inside that circle.
class GeolocationDecryptionScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinRadius = 10;
    static constexpr int kMaxRadius = 1000;
    static constexpr int kRadiusStep = 10;
    static constexpr int kDefaultRadius = 50;

    // `position` answers from a worker thread and must outlive the screen's
    // workers (the application's one does).
    GeolocationDecryptionScreen(Navigation& navigation, std::shared_ptr<GeolocationDecryptionLogic> logic,
                                PositionSource& position, FilePicker& picker, const QString& path = {},
                                QWidget* parent = nullptr);
    ~GeolocationDecryptionScreen() override;

    QString selectedPath() const { return _selectedPath; }
    QString statusText() const;
    int statusKind() const;
    struct Target {
        double latitude;
        double longitude;
    };
    std::optional<Target> target() const { return _target; }
    int radiusMeters() const { return _radius; }
    bool busy() const { return _busy; }
    bool fetching() const { return _fetching; }

    // One high-accuracy fix becomes the target.
    void selectCurrentLocation();
    // Asks for a container only when none is chosen yet, then decrypts.
    void pickAndDecrypt();

signals:
    void targetChanged();
    void decryptionFinished(const QString& outputPath, bool ok);

private:
    void _setTarget(std::optional<Target> target, bool fillFields);
    void _typedTarget();
    void _update();

    std::shared_ptr<GeolocationDecryptionLogic> _logic;
    PositionSource& _position;
    FilePicker& _picker;
    QString _selectedPath;
    std::optional<Target> _target;
    int _radius = kDefaultRadius;
    bool _fetching = false;
    bool _busy = false;

    StatusCard* _status;
    QLabel* _targetText;
    QLineEdit* _latitude;
    QLineEdit* _longitude;
    QPushButton* _locationButton;
    QLabel* _radiusValue;
    QSlider* _slider;
    PasswordField* _password;
    QPushButton* _decryptButton;
};

} // namespace quillora
