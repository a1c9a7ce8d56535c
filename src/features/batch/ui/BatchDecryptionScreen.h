#pragma once

#include "features/batch/BatchOperations.h"

#include <QWidget>

#include <memory>

class QProgressBar;
class QPushButton;

namespace quillora {

class BatchResultsView;
class ConditionsPanel;
class FileChips;
class FilePicker;
class Navigation;
class StatusCard;

// Decrypts several combined containers with one set of inputs and lets the
// user open each result in the viewer. The plaintext stays in memory, never
// on disk: results are kept while they fit the memory budget, and a result
// beyond it is decrypted again when the user opens it. A failing file gets
// its reason on its line and does not stop the others.
class BatchDecryptionScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMemoryBudget = 256LL * 1024 * 1024;

    BatchDecryptionScreen(Navigation& navigation, std::shared_ptr<BatchOperations> engine, FilePicker& picker,
                          qint64 memoryBudget = kDefaultMemoryBudget, QWidget* parent = nullptr);
    ~BatchDecryptionScreen() override;

    QStringList files() const { return _files; }
    QString statusText() const;
    bool busy() const { return _busy; }
    QList<BatchOperationResult> results() const { return _results; }
    ConditionsPanel* conditions() const { return _conditions; }
    // How many results hold their plaintext now.
    int keptCount() const;

    void setFiles(const QStringList& paths);
    void pickFiles();
    void clearFiles();
    void decrypt();
    void cancel();
    // Opens the viewer for the result at `index` (of results()), decrypting
    // it again first when it was not kept.
    void openResult(int index);

signals:
    void fileProgress(int current, int total, const QString& label);
    void runFinished();
    // The viewer was asked to show a result.
    void resultOpened(int index);
    void openFailed(const QString& message);

private:
    void _addFiles(const QStringList& files);
    struct Store;
    void _alert(const QString& title, const QString& message);
    void _setBusy(bool busy);
    void _updateControls();
    void _finish(QList<BatchOperationResult> results);
    void _showProgress(const QString& label);
    BatchParameters _parameters() const;

    Navigation& _navigation;
    FilePicker& _picker;
    std::shared_ptr<BatchOperations> _engine;
    qint64 _budget;
    std::shared_ptr<Store> _store;
    std::shared_ptr<std::atomic<bool>> _cancel;
    std::shared_ptr<std::atomic<int>> _done;
    BatchParameters _lastParameters;
    QStringList _files;
    bool _busy = false;
    QList<BatchOperationResult> _results;

    StatusCard* _status;
    QProgressBar* _bar;
    QPushButton* _cancelButton;
    FileChips* _chips;
    QPushButton* _selectButton;
    QPushButton* _clearButton;
    ConditionsPanel* _conditions;
    QPushButton* _decryptButton;
    QWidget* _resultsCard;
    BatchResultsView* _resultsView;
};

} // namespace quillora
