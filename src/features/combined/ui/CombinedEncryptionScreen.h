#pragma once

#include "core/modes/EncryptionModes.h"
#include "core/unlock/AttachmentsAccess.h"
#include "features/combined/CombinedEncryptionLogic.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "ui/Navigation.h"

#include <QWidget>

#include <memory>

class QProgressBar;
class QPushButton;

namespace quillora {

class AttachmentAccessChoice;

class BlockingProgressOverlay;
class ConditionsPanel;
class EncryptionModeSelector;
class FileNameBlock;
class FilePicker;
class StatusCard;

// One file behind any mix of password, images, place and time window,
// written as a ".combined" container off the GUI thread, then offered for
// sharing. Conditions stay after a run so they can be used again. Once the
// file another screen handed over is encrypted, leaving answers that screen
// true (the text editor then closes over its plaintext).
class CombinedEncryptionScreen : public QWidget, public LeaveResult {
    Q_OBJECT
public:
    CombinedEncryptionScreen(Navigation& navigation, std::shared_ptr<CombinedEncryptionLogic> logic,
                             FilePicker& picker, ShareServices share, QWidget* parent = nullptr);
    ~CombinedEncryptionScreen() override;

    QString selectedPath() const { return _selectedPath; }
    QString statusText() const;
    bool busy() const { return _busy; }
    double progress() const { return _progress; }
    EncryptionMode mode() const { return _mode; }
    CapsuleAttachmentAccess attachmentAccess() const { return _access; }
    ConditionsPanel* conditions() const { return _conditions; }

    void setMode(EncryptionMode mode);
    void setAttachmentAccess(CapsuleAttachmentAccess access);
    void pickFile();
    // A file chosen without the dialog (dropped on the file card); empty
    // clears the choice.
    void chooseFile(const QString& path);
    void clearFile();
    // A file handed over by another screen (the text editor).
    void preselectFile(const QString& path);
    void encrypt();

    QVariant leaveResult() const override;

    // "encrypting 46%".
    static QString progressText(double fraction);

signals:
    // The container is written and the share dialog is open.
    void encrypted(const QString& containerPath);
    // The run ended with this sentence (also shown in an alert).
    void failed(const QString& message);

private:
    void _alert(const QString& title, const QString& message);
    void _setBusy(bool busy);
    void _setFile(const QString& path, const QString& status);
    void _updateControls();
    void _finish(const QString& container);

    Navigation& _navigation;
    FilePicker& _picker;
    ShareServices _share;
    std::shared_ptr<CombinedEncryptionLogic> _logic;
    // A run's container until its success is shown: a screen closed before
    // that takes the container away with it.
    struct Run;
    std::shared_ptr<Run> _run;
    QString _selectedPath;
    QString _preselectedPath;
    bool _preselectedEncrypted = false;
    bool _busy = false;
    double _progress = 0;
    EncryptionMode _mode = EncryptionMode::fast;
    CapsuleAttachmentAccess _access = CapsuleAttachmentAccess::inAppOnly;

    StatusCard* _status;
    QProgressBar* _bar;
    FileNameBlock* _fileBlock;
    QPushButton* _selectButton;
    QPushButton* _clearButton;
    EncryptionModeSelector* _modeSelector;
    ConditionsPanel* _conditions;
    AttachmentAccessChoice* _accessChoice;
    QPushButton* _encryptButton;
    BlockingProgressOverlay* _overlay;
};

} // namespace quillora
