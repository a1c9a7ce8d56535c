#pragma once

#include "app/Navigator.h"

#include <QMainWindow>
#include <QPointer>

class QApplication;
class QMimeData;

namespace quillora {

struct AppContext;

// The main window: the navigator with the route table, themed by the
// user's choice. A change of language rebuilds everything below it from the
// home route (on the next turn of the event loop, so the control that asked
// for it is not deleted under its own feet); a change of theme keeps every
// screen and only restyles.
class RootWindow : public QMainWindow {
    Q_OBJECT
public:
    RootWindow(QApplication& app, AppContext& context, QWidget* parent = nullptr);

    Navigator* navigator() const { return _navigator; }
    // How many times the tree was built (tests watch language rebuilds).
    int buildCount() const { return _buildCount; }

    // A file handed to the program that is opened once the home is ready.
    void setPendingOpenFilePath(const QString& path);
    QString pendingOpenFilePath() const;
    // Local files dropped on the window: handed to the home, which routes
    // them. False when there is none.
    bool openDropped(const QMimeData* mime);
    // F1: the illustrated tutorial over the current screen; false while the
    // app lock is closed (or the tutorial is already shown).
    bool openTutorial();

protected:
    // A screen with unsaved changes asks first; confirmed, the window closes.
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _build();
    void _applyTheme();

    QApplication& _app;
    AppContext& _context;
    QPointer<Navigator> _navigator;
    int _buildCount = 0;
    bool _rebuildPending = false;
    bool _closeConfirmed = false;
};

} // namespace quillora
