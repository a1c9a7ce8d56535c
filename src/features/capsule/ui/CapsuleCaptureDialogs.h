#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class QAudioInput;
class QCamera;
class QImageCapture;
class QLabel;
class QMediaCaptureSession;
class QMediaRecorder;
class QPushButton;
class QTimer;

namespace quillora {

class CapsuleCaptures;

// Whether the machine has what the camera and voice buttons need.
bool hasCameraDevice();
bool hasMicrophoneDevice();

// Takes a photo, a video or a series of photos with the first camera into
// the capsule's capture folder. Accepted: captured() holds the files, each
// still owned by `captures` (attached or removed by the wizard).
class CapsuleCameraDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { photo, video, series };

    CapsuleCameraDialog(CapsuleCaptures& captures, Mode mode, int remaining, QWidget* parent = nullptr);
    ~CapsuleCameraDialog() override;

    QStringList captured() const { return _captured; }
    QString errorText() const;

private:
    void _shoot();
    void _toggleRecording();
    void _fail(const char* key);

    CapsuleCaptures& _captures;
    Mode _mode;
    int _remaining;
    QStringList _captured;
    QString _pending;
    std::unique_ptr<QMediaCaptureSession> _session;
    std::unique_ptr<QCamera> _camera;
    std::unique_ptr<QImageCapture> _image;
    std::unique_ptr<QMediaRecorder> _recorder;
    QLabel* _status;
    QPushButton* _action;
    QPushButton* _finish;
};

// Records a voice note into the capture folder. Accepted: recorded() is the
// file, still owned by `captures`; cancelled or closed, the file is removed.
class CapsuleVoiceDialog : public QDialog {
    Q_OBJECT
public:
    CapsuleVoiceDialog(CapsuleCaptures& captures, qint64 nowMillis, QWidget* parent = nullptr);
    ~CapsuleVoiceDialog() override;

    QString recorded() const { return _recorded; }

    void done(int result) override;

private:
    void _start();
    void _stopAndSave();

    CapsuleCaptures& _captures;
    qint64 _nowMillis;
    QString _path;
    QString _recorded;
    qint64 _startedMs = 0;
    bool _saving = false;
    std::unique_ptr<QMediaCaptureSession> _session;
    std::unique_ptr<QAudioInput> _input;
    std::unique_ptr<QMediaRecorder> _recorder;
    QTimer* _ticker;
    QLabel* _status;
    QPushButton* _startButton;
    QPushButton* _saveButton;
};

} // namespace quillora
