#pragma once

#include "core/content/DecryptedFileData.h"
#include "core/platform/KnownFolders.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace quillora {

class BlockingProgressOverlay;
class Random;
class ViewerExport;

enum class ViewerExportChoice { Cancel, Share, Save };

// The dialogs of the export path, replaceable so tests never block on a
// modal box.
struct ViewerPrompts {
    // The export dialog: the file line and the size line; returns the choice.
    std::function<ViewerExportChoice(QWidget* parent, const QString& fileLine, const QString& sizeLine)> chooseExport;
    // An information or error box with one "ok" button.
    std::function<void(QWidget* parent, const QString& title, const QString& message)> inform;
    // The share dialog for a file and its subject.
    std::function<void(QWidget* parent, const QString& path, const QString& subject)> share;

    static ViewerPrompts standard();
};

// One viewer's export path: a private copy written off the GUI thread, the
// choice, then save or share. Every failure ends in one message; the overlay
// is up while a copy or a save runs.
class ViewerExportFlow : public QObject {
    Q_OBJECT
public:
    // `owner` parents the flow and its dialogs; `random` must outlive it.
    ViewerExportFlow(QWidget* owner, std::shared_ptr<DecryptedFileData> file, bool allowExport,
                     BlockingProgressOverlay* overlay, Random& random);

    void setPrompts(ViewerPrompts prompts) { _prompts = std::move(prompts); }
    const ViewerPrompts& prompts() const { return _prompts; }
    // Where exports go; the default is the system's folders.
    void setFolders(const KnownFolders& folders, Random& random);

    // Does nothing visible but the "blocked" notice when export is not allowed.
    void start();
    QString lastSavedPath() const { return _lastSavedPath; }

private:
    void _copied(const QString& copyPath);
    void _save(const QString& copyPath);
    std::shared_ptr<ViewerExport> _exporter();

    QWidget* _owner;
    std::shared_ptr<DecryptedFileData> _file;
    bool _allowExport;
    BlockingProgressOverlay* _overlay;
    Random& _random;
    ViewerPrompts _prompts;
    std::shared_ptr<ViewerExport> _export; // shared with the worker that writes the copy
    QString _lastSavedPath;
};

} // namespace quillora
