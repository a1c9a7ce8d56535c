/*
 * Builds and runs the text and viewer windows a start-up decision can ask for. A text window
 * parses the record and wipes its text. It then writes the record's data to a file in the live
 * temporary folder and shows an editor or viewer screen on that file. A viewer window takes the
 * record text itself. Both run functions offer the parsed record to the test hook first, which can
 * end the process with 0.
 */
#include "app/SecondaryWindows.h"

#include "app/AppContext.h"
#include "app/Startup.h"
#include "core/codec/SafeFileName.h"
#include "core/crypto/Primitives.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/SecondaryWindowRecord.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/TempRoot.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/editor/ui/TextEditorScreen.h"
#include "features/viewer/LiveTempFolder.h"
#include "features/viewer/ui/SecretViewerWindow.h"
#include "ui/Navigation.h"
#include "ui/AppThemes.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QCloseEvent>
#include <QPointer>

#include <utility>

namespace quillora {
namespace {

// The text window's navigation: nothing to open, and back() closes the
// window (after the editor's own question about unsaved changes).
class WindowNavigation final : public Navigation {
public:
    explicit WindowNavigation(QWidget* window) : _window(window) {}
    bool canOpen(Place) const override { return false; }
    bool open(Place, const QVariant&, ResultCallback) override { return false; }
    void back(const QVariant&) override
    {
        // Set before close() so that closeEvent does not ask the editor a second time whether it
        // may leave.
        _leaving = true;
        if (_window)
            _window->close();
    }
    bool canGoBack() const override { return true; }
    void backToStart() override {}
    QWidget* currentScreen() const override { return nullptr; }
    bool leaving() const { return _leaving; }

private:
    QPointer<QWidget> _window;
    bool _leaving = false;
};

// A main window that owns its navigation and lets its editor screen refuse a close.
class TextWindow final : public QMainWindow {
public:
    TextWindow() : navigation(this) {}
    WindowNavigation navigation;
    QPointer<TextEditorScreen> editor;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // A close the navigation started, or a window without an editor, goes through; otherwise
        // mayLeave() decides, and false keeps the window open.
        if (editor && !navigation.leaving() && !editor->mayLeave()) {
            event->ignore();
            return;
        }
        QMainWindow::closeEvent(event);
    }
};

} // namespace

QMainWindow* createTextWindow(StartupDecision& decision, AppContext& context)
{
    std::optional<SecondaryWindowRecord> record = parseSecondaryWindowRecord(decision.recordText);
    // The record is parsed before its text is wiped; from here on only the parsed record holds the
    // data.
    crypto::wipe(decision.recordText);
    const bool editor = decision.textMode == QLatin1String("text_editor");
    auto* window = new TextWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(L::get(editor ? QStringLiteral("editor") : QStringLiteral("viewer")));
    window->resize(900, 680);

    // The copy lives in the live folder of the private temporary root and is
    // destroyed by the screen when the window closes.
    QString copy;
    if (record && record->dataValid) {
        try {
            // Name and extension are joined first, then made safe as a whole before they become
            // part of the file name.
            const QString name = codec::safeFileName(record->fileName + record->fileExtension);
            copy = TempRoot(ensureLiveTempFolder(context.folders.tempRoot))
                       .createFile(QStringLiteral("temp_window_"), QLatin1Char('_') + name);
            QFile f(copy);
            // A failed open, a short write or a failed flush all count as failure and end in the
            // catch below.
            if (!f.open(QIODevice::WriteOnly) || f.write(record->data) != record->data.size() || !f.flush())
                throw LocalizedError::io(QStringLiteral("svc_io_write_failed"),
                                         {{QStringLiteral("path"), copy}, {QStringLiteral("error"), f.errorString()}});
        } catch (const LocalizedError&) {
            // A file that was created but not fully written is securely deleted, and the cleared
            // path then tells the screen it has no content.
            if (!copy.isEmpty())
                secureDeleteFile(copy, kSecureDeletePasses, context.random);
            copy.clear();
        }
    }
    // The screen reads the copy; the record's bytes go now (wiped).
    record.reset();
    if (editor) {
        // Only the editor gets the navigation, so its back() closes this window; the last argument
        // tells each screen whether a copy exists.
        auto* screen = new TextEditorScreen(window->navigation, context.random, copy, !copy.isEmpty());
        window->editor = screen;
        window->setCentralWidget(screen);
    } else {
        window->setCentralWidget(new TextViewerScreen(context.random, copy, !copy.isEmpty()));
    }
    return window;
}

int runTextWindow(QApplication& app, StartupDecision& decision, AppContext& context, const StartupHooks& hooks)
{
    if (hooks.recordRead && hooks.recordRead(decision, parseSecondaryWindowRecord(decision.recordText)))
        return 0;
    AppThemes::apply(app, true);
    createTextWindow(decision, context)->show();
    return app.exec();
}

// std::exchange moves the record text into the window and leaves the decision's copy empty.
SecretViewerWindow* createViewerWindow(StartupDecision& decision, AppContext& context)
{
    // The window parses the record off the GUI thread and wipes it then.
    return new SecretViewerWindow(decision.windowId, std::exchange(decision.recordText, QByteArray()), context.clock,
                                  context.viewer());
}

int runViewerWindow(QApplication& app, StartupDecision& decision, AppContext& context, const StartupHooks& hooks)
{
    if (hooks.recordRead && hooks.recordRead(decision, parseSecondaryWindowRecord(decision.recordText)))
        return 0;
    AppThemes::apply(app, true);
    SecretViewerWindow* window = createViewerWindow(decision, context);
    if (hooks.viewerWindowCreated)
        hooks.viewerWindowCreated(window);
    window->show();
    return app.exec();
}

} // namespace quillora
