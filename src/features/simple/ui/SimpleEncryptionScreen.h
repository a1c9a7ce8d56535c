#pragma once

#include "ui/ScreenParts.h"

#include "core/modes/EncryptionModes.h"
#include "core/unlock/AttachmentsAccess.h"
#include "features/sharing/ui/CapsuleShareDialog.h"

#include <QWidget>

#include <memory>

class QPushButton;

namespace quillora {

class AttachmentAccessChoice;

class BlockingProgressOverlay;
class EncryptionModeSelector;
class FilePicker;
class FileNameBlock;
class Navigation;
class NewPasswordField;
class SimpleEncryptionLogic;

// Pick one file, choose the level and what the recipient may do, enter a
// password, write a ".simple" container, then offer to share it.
class SimpleEncryptionScreen : public QWidget {
    Q_OBJECT
public:
    SimpleEncryptionScreen(Navigation& navigation, std::shared_ptr<SimpleEncryptionLogic> logic,
                           FilePicker& picker, ShareServices share, QWidget* parent = nullptr);
    ~SimpleEncryptionScreen() override;

    QString selectedPath() const { return _selectedPath; }
    QString statusText() const;
    bool busy() const { return _busy; }
    bool optionsShown() const { return _optionsShown; }
    double progress() const { return _progress; }
    EncryptionMode mode() const { return _mode; }
    CapsuleAttachmentAccess attachmentAccess() const { return _access; }
    void setMode(EncryptionMode mode);
    void setAttachmentAccess(CapsuleAttachmentAccess access);

    void pickFile();
    // A file chosen without the dialog (dropped on the file card or handed
    // over by the home); empty clears the choice.
    void chooseFile(const QString& path);
    void encrypt();
    // "Encrypting file: 45% / 100%".
    static QString progressText(double progress);

signals:
    // The container was written and the share dialog is open.
    void encrypted(const QString& containerPath);

private:
    void _setBusy(bool busy);
    void _setStatus(const QString& text, StatusCard::Kind kind = StatusCard::Kind::info);
    void _updateControls();
    void _openShareDialog(const QString& containerPath);

    Navigation& _navigation;
    FilePicker& _picker;
    ShareServices _share;
    std::shared_ptr<SimpleEncryptionLogic> _logic;
    QString _selectedPath;
    bool _busy = false;
    bool _optionsShown = false;
    double _progress = 0;
    EncryptionMode _mode = EncryptionMode::fast;
    CapsuleAttachmentAccess _access = CapsuleAttachmentAccess::inAppOnly;

    StatusCard* _status;
    FileNameBlock* _fileBlock;
    QPushButton* _selectButton;
    QWidget* _options;
    EncryptionModeSelector* _modeSelector;
    NewPasswordField* _password;
    AttachmentAccessChoice* _accessChoice;
    QPushButton* _encryptButton;
    BlockingProgressOverlay* _overlay;
};

} // namespace quillora
