#pragma once

#include "ui/ScreenParts.h"

#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;

namespace quillora {

class FileNameBlock;
class FilePicker;
class Navigation;
class PasswordField;
class SimpleDecryptionLogic;
class SimpleEncryptionLogic;
class UrlLauncher;

// Pick (or receive) a ".simple" container, enter the password, and decrypt
// it to a file, open it read-only, or decrypt it for editing. A container
// marked for viewing in the program only is never written to disk.
class SimpleDecryptionScreen : public QWidget {
    Q_OBJECT
public:
    // The public download page named on the recipient card.
    static constexpr char kDownloadPage[] = "https://quillora.app/download";

    // `path` is a container handed to the program, or empty.
    SimpleDecryptionScreen(Navigation& navigation, std::shared_ptr<SimpleDecryptionLogic> logic, FilePicker& picker,
                           UrlLauncher& urls, const QString& path = {}, QWidget* parent = nullptr);
    ~SimpleDecryptionScreen() override;

    QString selectedPath() const { return _selectedPath; }
    QString statusText() const;
    bool busy() const { return _busy; }
    bool fileSelected() const { return !_selectedPath.isEmpty(); }

    void pickFile();
    // A file chosen without the dialog (dropped on the file card); empty
    // clears the choice.
    void chooseFile(const QString& path);
    void decrypt();
    void decryptForEditing();

    // Turns on "decrypt and edit": the plaintext goes into the live folder
    // of the private temporary root, and each save in the editor encrypts it
    // back through `writer`. Without this the button stays disabled.
    void enableEditing(std::shared_ptr<SimpleEncryptionLogic> writer, QString tempRoot);

    // Extensions that bring the question whether to edit the decrypted file.
    static bool isEditableExtension(const QString& extension);

signals:
    // A decryption ended: the file written ("" for view only), or the error.
    void decryptionFinished(const QString& outputPath, bool ok);

private:
    // The trimmed password when a decryption may start; else the reason is shown.
    std::optional<QString> _checkedPassword();
    void _setBusy(bool busy);
    void _setStatus(const QString& text, StatusCard::Kind kind = StatusCard::Kind::info);
    void _updateControls();
    void _resetSelection();
    void _message(const QString& text, bool error);
    void _fail(const QString& text);
    void _askToEdit(const QString& decryptedPath, const QString& containerPath);
    bool _editorAvailable() const;

    Navigation& _navigation;
    FilePicker& _picker;
    UrlLauncher& _launcher;
    std::shared_ptr<SimpleDecryptionLogic> _logic;
    std::shared_ptr<SimpleEncryptionLogic> _writer;
    QString _tempRoot;
    QString _selectedPath;
    bool _busy = false;

    StatusCard* _status;
    FileNameBlock* _fileBlock;
    QPushButton* _selectButton;
    QWidget* _passwordSection;
    PasswordField* _password;
    QPushButton* _decryptButton;
    QPushButton* _editButton;
};

} // namespace quillora
