#pragma once

#include <QDateTime>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace quillora {

class FilePicker;
class Navigation;
class PasswordField;
class StatusCard;
class TimeDecryptionLogic;
class TimeService;

// Opens a time-locked ".timeenc" once its unlock time has come, with a
// countdown on the network time that advances locally every second.
class TimeDecryptionScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 1000;

    // `time` answers from a worker thread and must outlive the screen's
    // workers (the application's one does).
    TimeDecryptionScreen(Navigation& navigation, std::shared_ptr<TimeDecryptionLogic> logic, TimeService& time,
                         FilePicker& picker, const QString& path = {}, QWidget* parent = nullptr);
    ~TimeDecryptionScreen() override;

    // The countdown's text: empty while unknown, the ready text at zero.
    // Partial seconds count as a whole second still to wait.
    static QString remainingText(std::optional<qint64> remainingMs);
    // "yyyy-MM-dd HH:mm:ss.zzz" in local time.
    static QString timeText(const QDateTime& time);

    QString selectedPath() const { return _selectedPath; }
    QString statusText() const;
    std::optional<QDateTime> networkTime() const { return _networkTime; }
    std::optional<QDateTime> unlockTime() const { return _unlockTime; }
    std::optional<qint64> remainingMs() const { return _remainingMs; }
    bool busy() const { return _busy; }
    bool canDecryptNow() const;

    void pickFile();
    // A file chosen without the dialog (dropped on the file card).
    void chooseFile(const QString& path);
    void decrypt();
    // One second of the countdown (the timer's tick).
    void tick();

signals:
    void networkTimeChanged();
    void unlockTimeRead(bool ok);
    void decryptionFinished(const QString& outputPath, bool ok);

private:
    void _askNetworkTime();
    void _readUnlockTime(const QString& path);
    void _clearFile();
    void _recompute();
    void _update();

    std::shared_ptr<TimeDecryptionLogic> _logic;
    TimeService& _time;
    FilePicker& _picker;
    QString _selectedPath;
    std::optional<QDateTime> _networkTime;
    std::optional<QDateTime> _unlockTime;
    std::optional<qint64> _remainingMs;
    bool _busy = false;
    // Bumped by every new choice, so a late answer about an older file is dropped.
    int _generation = 0;

    QTimer* _timer;
    StatusCard* _status;
    QLabel* _networkTimeLabel;
    QLabel* _unlockTimeLabel;
    QWidget* _countdownCard;
    QLabel* _countdownTitle;
    QLabel* _countdownText;
    QLabel* _fileTitle;
    QLabel* _fileSubtitle;
    QPushButton* _fileButton;
    PasswordField* _password;
    QPushButton* _decryptButton;
};

} // namespace quillora
