/*
 * Modal dialogs that capture a photo, a photo series, a video or a voice recording into files that
 * CapsuleCaptures names, adopts and discards. Each dialog asks CapsuleCaptures for a new path and
 * hands it to Qt Multimedia. When the capture finishes, it keeps whichever file Qt actually wrote
 * and reports it through _captured or _recorded. A capture that is still pending or cancelled when
 * the dialog closes has its file discarded.
 */
#include "features/capsule/ui/CapsuleCaptureDialogs.h"

#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"
#include "features/capsule/CapsuleCaptures.h"
#include "features/capsule/CapsuleService.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QBoxLayout>
#include <QCamera>
#include <QCameraDevice>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImageCapture>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVideoWidget>

namespace quillora {
namespace {

// Looks up a translation key given as a Latin-1 C string.
QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

} // namespace

bool hasCameraDevice()
{
    return !QMediaDevices::videoInputs().isEmpty();
}

bool hasMicrophoneDevice()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

// ---- camera ----

CapsuleCameraDialog::CapsuleCameraDialog(CapsuleCaptures& captures, Mode mode, int remaining, QWidget* parent)
    : QDialog(parent), _captures(captures), _mode(mode), _remaining(remaining)
{
    setObjectName(QStringLiteral("cameraDialog"));
    const char* modeKey = mode == Mode::photo ? "capsule_camera_photo"
                        : mode == Mode::video ? "capsule_camera_video"
                                              : "capsule_camera_series";
    setWindowTitle(text("capsule_camera_title") + QStringLiteral(": ") + text(modeKey));
    auto* column = new QVBoxLayout(this);
    auto* preview = new QVideoWidget;
    preview->setMinimumSize(480, 320);
    preview->setAccessibleName(text("capsule_camera_title"));
    column->addWidget(preview, 1);
    _status = new QLabel;
    _status->setObjectName(QStringLiteral("cameraStatus"));
    _status->setWordWrap(true);
    column->addWidget(_status);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(text("cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _action = new QPushButton(mode == Mode::video ? text("capsule_camera_record_start") : text("capsule_camera_shoot"));
    _action->setObjectName(QStringLiteral("cameraAction"));
    _action->setDefault(true);
    _finish = new QPushButton(text("capsule_camera_finish"));
    _finish->setObjectName(QStringLiteral("cameraFinish"));
    // Only series mode offers an early finish, because photo and video end on their own.
    _finish->setVisible(mode == Mode::series);
    connect(_finish, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(_finish);
    buttons->addWidget(_action);
    column->addLayout(buttons);

    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    // Without a default camera the dialog stays open showing the error, the action button is
    // disabled, and the session, camera and capture objects stay null, which the slots and
    // destructor check.
    if (device.isNull()) {
        _fail("capsule_camera_no_camera");
        return;
    }
    _session = std::make_unique<QMediaCaptureSession>();
    _camera = std::make_unique<QCamera>(device);
    _session->setCamera(_camera.get());
    _session->setVideoOutput(preview);
    connect(_camera.get(), &QCamera::errorOccurred, this, [this] { _fail("capsule_camera_failed"); });
    if (mode == Mode::video) {
        _recorder = std::make_unique<QMediaRecorder>();
        _session->setRecorder(_recorder.get());
        connect(_recorder.get(), &QMediaRecorder::errorOccurred, this, [this] { _fail("capsule_camera_failed"); });
        connect(_recorder.get(), &QMediaRecorder::recorderStateChanged, this, [this](QMediaRecorder::RecorderState s) {
            // Reacts only to a stop that ends a recording this dialog started; at any other time
            // _pending is empty.
            if (s != QMediaRecorder::StoppedState || _pending.isEmpty())
                return;
            const QString written = _recorder->actualLocation().toLocalFile();
            // The backend may write somewhere other than the requested path. When it did and
            // CapsuleCaptures adopts that file, the unused requested path is discarded; if
            // adopting fails, the written path is still reported.
            if (!written.isEmpty() && written != _pending && _captures.adopt(written))
                _captures.discard(_pending);
            // An empty actual location falls back to the requested path.
            _captured << (written.isEmpty() ? _pending : written);
            _pending.clear();
            accept();
        });
        connect(_action, &QPushButton::clicked, this, &CapsuleCameraDialog::_toggleRecording);
    } else {
        _image = std::make_unique<QImageCapture>();
        _session->setImageCapture(_image.get());
        connect(_image.get(), &QImageCapture::errorOccurred, this, [this] { _fail("capsule_camera_failed"); });
        connect(_image.get(), &QImageCapture::imageSaved, this, [this](int, const QString& file) {
            // A file saved somewhere other than the requested path is adopted, and the file is
            // recorded either way.
            if (file != _pending)
                _captures.adopt(file);
            _captured << file;
            _pending.clear();
            _action->setEnabled(true);
            // Photo mode ends after one shot; series mode ends once the count reaches the
            // remaining attachment allowance, so with _remaining at 3 the third saved image
            // accepts the dialog.
            if (_mode == Mode::photo || int(_captured.size()) >= _remaining) {
                accept();
                return;
            }
            // Otherwise shows progress such as "2/3" and waits for the next shot.
            _status->setText(text("capsule_summary_attachments") + QStringLiteral(" ")
                             + QString::number(_captured.size()) + QLatin1Char('/') + QString::number(_remaining));
        });
        connect(_action, &QPushButton::clicked, this, &CapsuleCameraDialog::_shoot);
    }
    _camera->start();
}

CapsuleCameraDialog::~CapsuleCameraDialog()
{
    if (_recorder)
        _recorder->stop();
    if (_camera)
        _camera->stop();
    // A non-empty _pending means a capture started but never finished, so its file is discarded.
    if (!_pending.isEmpty())
        _captures.discard(_pending);
}

QString CapsuleCameraDialog::errorText() const
{
    // After _fail, the status label holds the error text.
    return _status->text();
}

void CapsuleCameraDialog::_fail(const char* key)
{
    _status->setText(text(key));
    _action->setEnabled(false);
}

void CapsuleCameraDialog::_shoot()
{
    // Only one shot at a time: a new shot waits until the imageSaved handler clears _pending.
    if (!_image || !_pending.isEmpty())
        return;
    // Refuses to go past the attachment allowance.
    if (int(_captured.size()) >= _remaining) {
        _status->setText(text("capsule_limit_attachments"));
        return;
    }
    try {
        // newFile can throw; the error is shown and nothing is captured.
        _pending = _captures.newFile(QStringLiteral("quillora_photo_"), QStringLiteral(".jpg"));
    } catch (const std::exception& e) {
        _status->setText(ErrorHandler::getUserFriendlyError(e));
        return;
    }
    // The imageSaved handler enables the button again.
    _action->setEnabled(false);
    _image->captureToFile(_pending);
}

void CapsuleCameraDialog::_toggleRecording()
{
    if (!_recorder)
        return;
    // A second press stops the recording; the stopped-state handler then records the file and
    // accepts.
    if (_recorder->recorderState() == QMediaRecorder::RecordingState) {
        _action->setEnabled(false);
        _recorder->stop();
        return;
    }
    try {
        _pending = _captures.newFile(QStringLiteral("quillora_video_"), QStringLiteral(".mp4"));
    } catch (const std::exception& e) {
        _status->setText(ErrorHandler::getUserFriendlyError(e));
        return;
    }
    _recorder->setOutputLocation(QUrl::fromLocalFile(_pending));
    _recorder->record();
    _action->setText(text("capsule_camera_record_stop"));
}

// ---- voice ----

CapsuleVoiceDialog::CapsuleVoiceDialog(CapsuleCaptures& captures, qint64 nowMillis, QWidget* parent)
    : QDialog(parent), _captures(captures), _nowMillis(nowMillis)
{
    setObjectName(QStringLiteral("voiceDialog"));
    setWindowTitle(text("capsule_voice_record_title"));
    auto* column = new QVBoxLayout(this);
    auto* hint = new QLabel(text("capsule_voice_record_hint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    _status = new QLabel;
    _status->setObjectName(QStringLiteral("voiceStatus"));
    column->addWidget(_status);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(text("cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _startButton = new QPushButton(text("capsule_voice_record_start"));
    _startButton->setObjectName(QStringLiteral("voiceStart"));
    connect(_startButton, &QPushButton::clicked, this, &CapsuleVoiceDialog::_start);
    _saveButton = new QPushButton(text("capsule_voice_record_stop_save"));
    _saveButton->setObjectName(QStringLiteral("voiceSave"));
    _saveButton->setEnabled(false);
    connect(_saveButton, &QPushButton::clicked, this, &CapsuleVoiceDialog::_stopAndSave);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(_startButton);
    buttons->addWidget(_saveButton);
    column->addLayout(buttons);
    // Refreshes the elapsed time every second as mm:ss; for example, 125 seconds shows "02:05".
    _ticker = new QTimer(this);
    _ticker->setInterval(1000);
    connect(_ticker, &QTimer::timeout, this, [this] {
        const qint64 s = (QDateTime::currentMSecsSinceEpoch() - _startedMs) / 1000;
        _status->setText(text("capsule_voice_recording") + QStringLiteral(": ")
                         + QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0')));
    });
    // Without a microphone recording cannot start, though Cancel still works.
    if (!hasMicrophoneDevice()) {
        _status->setText(text("capsule_voice_no_microphone"));
        _startButton->setEnabled(false);
    }
}

CapsuleVoiceDialog::~CapsuleVoiceDialog()
{
    if (_recorder)
        _recorder->stop();
    // A path without a finished recording is discarded; once _recorded is set, the file belongs to
    // the caller.
    if (!_path.isEmpty() && _recorded.isEmpty())
        _captures.discard(_path);
}

void CapsuleVoiceDialog::_start()
{
    // Only one recording per dialog; a second start is ignored.
    if (_recorder)
        return;
    try {
        // The file name carries the nowMillis given by the caller, not the moment recording
        // starts.
        _path = _captures.newFile(QStringLiteral("quillora_voice_") + QString::number(_nowMillis) + QLatin1Char('_'),
                                  QStringLiteral(".m4a"));
    } catch (const std::exception&) {
        _status->setText(text("capsule_voice_record_failed"));
        return;
    }
    _session = std::make_unique<QMediaCaptureSession>();
    _input = std::make_unique<QAudioInput>(QMediaDevices::defaultAudioInput());
    _recorder = std::make_unique<QMediaRecorder>();
    _session->setAudioInput(_input.get());
    _session->setRecorder(_recorder.get());
    // MPEG-4 container with AAC audio, matching the .m4a suffix.
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    _recorder->setMediaFormat(format);
    _recorder->setOutputLocation(QUrl::fromLocalFile(_path));
    // On a recorder error, saving is disabled and the clock stops, leaving only Cancel.
    connect(_recorder.get(), &QMediaRecorder::errorOccurred, this, [this] {
        _status->setText(text("capsule_voice_record_failed"));
        _saveButton->setEnabled(false);
        _ticker->stop();
    });
    connect(_recorder.get(), &QMediaRecorder::recorderStateChanged, this, [this](QMediaRecorder::RecorderState s) {
        // Only a stop requested through Save accepts. Stops coming from done() or the destructor
        // leave _saving false and are ignored here.
        if (s != QMediaRecorder::StoppedState || !_saving)
            return;
        const QString written = _recorder->actualLocation().toLocalFile();
        if (!written.isEmpty() && written != _path && _captures.adopt(written)) {
            _captures.discard(_path);
            _path = written;
        }
        // Setting _recorded stops the destructor from discarding the file.
        _recorded = _path;
        accept();
    });
    _recorder->record();
    _startedMs = QDateTime::currentMSecsSinceEpoch();
    _ticker->start();
    _startButton->setEnabled(false);
    _saveButton->setEnabled(true);
}

void CapsuleVoiceDialog::_stopAndSave()
{
    // Ignored before recording has started or while a save is already under way.
    if (!_recorder || _saving)
        return;
    _saving = true;
    _ticker->stop();
    _saveButton->setEnabled(false);
    // The recorder finishes the file asynchronously; the dialog accepts in the stopped-state
    // handler.
    _recorder->stop();
}

void CapsuleVoiceDialog::done(int result)
{
    // Any close that is not an accept, such as Cancel or closing the window, stops recording and
    // deletes the file. Clearing _path then keeps the destructor from deleting it a second time.
    if (result != Accepted) {
        if (_recorder)
            _recorder->stop();
        if (!_path.isEmpty())
            _captures.discard(_path);
        _path.clear();
    }
    QDialog::done(result);
}

} // namespace quillora
