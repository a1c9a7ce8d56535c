#pragma once

#include "core/content/DecryptedFileData.h"
#include "core/platform/KnownFolders.h"
#include "features/viewer/ui/MediaPlayback.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace quillora {

class BlockingProgressOverlay;
class Random;
class ViewerExport;
struct ShareServices;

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

    // Message boxes, and the share dialog over `share`.
    static ViewerPrompts standard(const ShareServices& share);
};

// What a viewer needs from outside: where exports go, the random source for
// the export copies, and the dialogs of the export path. A viewer opened
// from an archive entry gets the same.
struct ViewerServices {
    KnownFolders folders;
    Random& random;
    ViewerPrompts prompts;
    // The player for audio and video (empty: the platform's), and its limits.
    MediaPlayerFactory mediaPlayer;
    MediaTimings mediaTimings;
};

// One viewer's export path: a private copy written off the GUI thread, the
// choice, then save or share. Every failure ends in one message; the overlay
// is up while a copy or a save runs.
class ViewerExportFlow : public QObject {
    Q_OBJECT
public:
    // `owner` parents the flow and its dialogs; the random source in
    // `services` must outlive it.
    ViewerExportFlow(QWidget* owner, std::shared_ptr<DecryptedFileData> file, bool allowExport,
                     BlockingProgressOverlay* overlay, const ViewerServices& services);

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
    KnownFolders _folders;
    Random& _random;
    ViewerPrompts _prompts;
    std::shared_ptr<ViewerExport> _export; // shared with the worker that writes the copy
    QString _lastSavedPath;
};

} // namespace quillora
