#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace quillora {

class FileEncryptionLogic;
class FilePicker;
class Navigation;
class PasswordField;
class StatusCard;

// Opens a password file ".enc" (in one piece or streamed) next to itself.
class FileDecryptionScreen : public QWidget {
    Q_OBJECT
public:
    // `path` is a container handed to the program, or empty.
    FileDecryptionScreen(Navigation& navigation, std::shared_ptr<FileEncryptionLogic> logic, FilePicker& picker,
                         const QString& path = {}, QWidget* parent = nullptr);
    ~FileDecryptionScreen() override;

    QString selectedPath() const { return _selectedPath; }
    QString statusText() const;
    QString resultText() const;
    bool busy() const { return _busy; }

    void pickFile();
    // A file chosen without the dialog (dropped on the file card).
    void chooseFile(const QString& path);
    void decrypt();

signals:
    // A decryption ended: the file written, or empty on failure.
    void decryptionFinished(const QString& outputPath, bool ok);

private:
    void _setBusy(bool busy);
    void _updateControls();

    FilePicker& _picker;
    std::shared_ptr<FileEncryptionLogic> _logic;
    QString _selectedPath;
    bool _busy = false;

    StatusCard* _status;
    QPushButton* _fileButton;
    QLabel* _fileTitle;
    QLabel* _fileSubtitle;
    PasswordField* _password;
    QPushButton* _decryptButton;
    QWidget* _resultCard;
    QLabel* _result;
};

// The part of a path after its last "/".
QString lastPathPart(const QString& path);

} // namespace quillora
