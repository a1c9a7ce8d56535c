#pragma once

#include "core/modes/EncryptionModes.h"
#include "core/trust/GeoTrust.h"

#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace quillora {

class FilePicker;
class Navigation;
class NewPasswordField;
class PasswordField;

// What both combined screens ask for: a password, up to five images in
// order, a place with its radius and the all/any choice; the encryption side
// adds the time window and the enhanced positioning switch. Pickers and
// clear buttons do nothing while the owner works.
class ConditionsPanel : public QWidget {
    Q_OBJECT
public:
    enum class Kind { encryption, decryption };
    static constexpr int kMaxImages = 5;
    static constexpr int kDefaultRadius = 100;
    static constexpr int kMinRadius = 10;
    static constexpr int kMaxRadius = 1000;

    // Asks for a local date and time between `first` and `last`; nothing
    // when the user cancels. Tests replace it.
    using DateTimeAsker = std::function<std::optional<QDateTime>(const QString& title, const QDateTime& initial,
                                                                 const QDate& first, const QDate& last)>;

    ConditionsPanel(Kind kind, Navigation& navigation, FilePicker& picker, QWidget* parent = nullptr);

    // The password without surrounding blanks; nothing when that is empty.
    std::optional<QString> password() const;
    // True unless a new password was typed and its second copy differs.
    bool passwordConfirmed() const;
    QStringList images() const { return _images; }
    std::optional<GeoPoint> target() const { return _target; }
    int radius() const;
    std::optional<QDateTime> start() const { return _start; }
    std::optional<QDateTime> end() const { return _end; }
    DecryptionMode conditionMode() const { return _mode; }
    bool enhancedPositioning() const;

    void setBusy(bool busy);
    void setDateTimeAsker(DateTimeAsker asker) { _askDateTime = std::move(asker); }
    void setTarget(const GeoPoint& point);
    void setConditionMode(DecryptionMode mode);

    void pickImages();
    void pickLocation();
    void pickStart();
    void pickEnd();
    void clearImages();
    void clearLocation();
    void clearTimes();

    // A day and the hour and minute on it, as local time.
    static QDateTime composeLocal(const QDate& day, const QTime& time);
    // "2026-3-05 09:07" style: the year as it is, the rest two digits.
    static QString formatLocal(const QDateTime& time);
    // The date-and-time dialog the program uses.
    static std::optional<QDateTime> askWithDialog(QWidget* parent, const QString& title, const QDateTime& initial,
                                                  const QDate& first, const QDate& last);

    PasswordField* passwordField() const { return _password; }
    // The second copy of a new password; only on the encryption side.
    NewPasswordField* newPasswordField() const { return _newPassword; }

signals:
    void changed();
    // One sentence for the owner to show as an alert.
    void alert(const QString& title, const QString& message);

private:
    void _pickTime(bool end);
    void _refresh();

    Kind _kind;
    Navigation& _navigation;
    FilePicker& _picker;
    bool _busy = false;
    QStringList _images;
    std::optional<GeoPoint> _target;
    std::optional<QDateTime> _start;
    std::optional<QDateTime> _end;
    DecryptionMode _mode = DecryptionMode::and_;
    DateTimeAsker _askDateTime;

    PasswordField* _password;
    NewPasswordField* _newPassword = nullptr;
    QPushButton* _imagesButton;
    QPushButton* _imagesClear;
    QPushButton* _locationButton;
    QPushButton* _locationClear;
    QWidget* _radiusRow;
    QLabel* _radiusLabel;
    QSlider* _radius;
    QPushButton* _startButton = nullptr;
    QPushButton* _endButton = nullptr;
    QPushButton* _timeClear = nullptr;
    QButtonGroup* _modeGroup;
    QCheckBox* _enhanced = nullptr;
};

} // namespace quillora
