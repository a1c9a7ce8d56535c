#pragma once

#include "features/batch/BatchOperations.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "core/unlock/AttachmentsAccess.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quillora {

class AttachmentAccessChoice;
class BatchResultsView;
class ConditionsPanel;
class FileChips;
class FilePicker;
class Navigation;
class NewPasswordField;
class StatusCard;

// What a batch run shares with the GUI thread while it goes: the cancel
// flag, and the file counts for the status line.
struct BatchRunState;

// Encrypts many files with one set of conditions (one container each, or
// all packed into one), and decrypts many containers with one set of inputs.
// A run can be cancelled: files not started yet are left alone, files in
// flight finish, so no container or file is left half written.
class BatchOperationsScreen : public QWidget {
    Q_OBJECT
public:
    BatchOperationsScreen(Navigation& navigation, std::shared_ptr<BatchOperations> engine, FilePicker& picker,
                          ShareServices share, QWidget* parent = nullptr);
    ~BatchOperationsScreen() override;

    QStringList files() const { return _files; }
    QString statusText() const;
    bool busy() const { return _busy; }
    bool archiveMode() const { return _archiveMode; }
    QList<BatchOperationResult> results() const { return _results; }
    ConditionsPanel* conditions() const { return _conditions; }
    NewPasswordField* passwordField() const;
    FileChips* chips() const { return _chips; }

    void setFiles(const QStringList& paths);
    void addFiles();
    void clearFiles();
    void setArchiveMode(bool on);
    void setArchiveName(const QString& name);
    void setAttachmentAccess(CapsuleAttachmentAccess access);
    void encrypt();
    void decrypt();
    // Stops the files that have not started; the run ends when the files in
    // flight are done.
    void cancel();

signals:
    // A file started or moved on: its 1-based place, the count and its label.
    void fileProgress(int current, int total, const QString& label);
    void runFinished();
    void runFailed(const QString& message);

private:
    void _addFiles(const QStringList& files);
    void _alert(const QString& title, const QString& message);
    void _setBusy(bool busy);
    void _updateControls();
    void _showProgress(const QString& label);
    void _start(bool encrypting, const BatchParameters& params);
    void _finish(bool encrypting, QList<BatchOperationResult> results);
    void _share(const QString& path);

    Navigation& _navigation;
    FilePicker& _picker;
    ShareServices _shareServices;
    std::shared_ptr<BatchOperations> _engine;
    std::shared_ptr<BatchRunState> _run;
    QStringList _files;
    bool _busy = false;
    bool _archiveMode = false;
    CapsuleAttachmentAccess _access = CapsuleAttachmentAccess::inAppOnly;
    QList<BatchOperationResult> _results;
    QString _phase;

    StatusCard* _status;
    QProgressBar* _bar;
    QPushButton* _cancelButton;
    FileChips* _chips;
    QPushButton* _addButton;
    QPushButton* _clearButton;
    QCheckBox* _archiveSwitch;
    QLineEdit* _archiveName;
    ConditionsPanel* _conditions;
    AttachmentAccessChoice* _accessChoice;
    QPushButton* _encryptButton;
    QPushButton* _decryptButton;
    QWidget* _resultsCard;
    BatchResultsView* _resultsView;
};

} // namespace quillora
