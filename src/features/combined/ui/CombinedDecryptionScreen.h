#pragma once

#include "features/combined/CombinedDecryptionLogic.h"

#include <QWidget>

#include <memory>

class QProgressBar;
class QPushButton;

namespace quillora {

class ConditionsPanel;
class FileNameBlock;
class FilePicker;
class Navigation;
class StatusCard;

// Opens a ".combined" container with what the user offers (password, images,
// a typed-in position, all/any) off the GUI thread; the content goes to the
// viewer in memory. Inputs stay after an attempt so one can be corrected.
class CombinedDecryptionScreen : public QWidget {
    Q_OBJECT
public:
    CombinedDecryptionScreen(Navigation& navigation, std::shared_ptr<CombinedDecryptionLogic> logic,
                             FilePicker& picker, const QString& initialPath = {}, QWidget* parent = nullptr);
    ~CombinedDecryptionScreen() override;

    QString selectedPath() const { return _selectedPath; }
    QString statusText() const;
    bool busy() const { return _busy; }
    ConditionsPanel* conditions() const { return _conditions; }

    void pickFile();
    // A file chosen without the dialog (dropped on the file card); empty
    // clears the choice.
    void chooseFile(const QString& path);
    void clearFile();
    void decrypt();

    // A lower-cased extension that contains "combined".
    static bool looksCombined(const QString& path);

signals:
    // The success dialog is shown; the viewer follows when it is closed.
    void decrypted();
    void failed(const QString& message);

private:
    void _alert(const QString& title, const QString& message);
    void _setBusy(bool busy);
    void _setFile(const QString& path, const QString& status);
    void _updateControls();

    Navigation& _navigation;
    FilePicker& _picker;
    std::shared_ptr<CombinedDecryptionLogic> _logic;
    QString _selectedPath;
    bool _busy = false;

    StatusCard* _status;
    QProgressBar* _bar;
    FileNameBlock* _fileBlock;
    QPushButton* _selectButton;
    QPushButton* _clearButton;
    ConditionsPanel* _conditions;
    QPushButton* _decryptButton;
};

} // namespace quillora
