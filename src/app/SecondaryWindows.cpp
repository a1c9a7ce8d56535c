#include "app/SecondaryWindows.h"

#include "app/AppContext.h"
#include "app/Startup.h"
#include "core/codec/SafeFileName.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/SecondaryWindowRecord.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/TempRoot.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/viewer/ui/SecretViewerWindow.h"
#include "ui/AppThemes.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>

namespace quillora {
namespace {

QMainWindow* makeWindow(const QString& title)
{
    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->resize(900, 680);
    return window;
}

} // namespace

int runTextWindow(QApplication& app, const StartupDecision& decision, AppContext& context, const StartupHooks& hooks)
{
    const auto record = parseSecondaryWindowRecord(decision.recordText);
    if (hooks.recordRead && hooks.recordRead(decision, record))
        return 0;
    AppThemes::apply(app, true);
    const bool editor = decision.textMode == QLatin1String("text_editor");
    QMainWindow* window = makeWindow(L::get(editor ? QStringLiteral("editor") : QStringLiteral("viewer")));

    // The copy lives in the private temporary root and is destroyed with the window.
    QString copy;
    if (record && record->dataValid) {
        try {
            const QString name = codec::safeFileName(record->fileName + record->fileExtension);
            copy = TempRoot(context.folders.tempRoot).createFile(QStringLiteral("temp_window_"),
                                                                 QLatin1Char('_') + name);
            QFile f(copy);
            if (f.open(QIODevice::WriteOnly))
                f.write(record->data);
        } catch (const LocalizedError&) {
            copy.clear();
        }
    }
    auto* text = new QPlainTextEdit;
    text->setReadOnly(!editor);
    if (record && record->dataValid)
        text->setPlainText(QString::fromUtf8(record->data));
    else
        text->setPlaceholderText(L::get(QStringLiteral("secondary_window_empty")));
    window->setCentralWidget(text);
    QObject::connect(window, &QObject::destroyed, [copy, &random = context.random] {
        if (!copy.isEmpty())
            secureDeleteFile(copy, kWorkingCopyPasses, random);
    });
    window->show();
    return app.exec();
}

SecretViewerWindow* createViewerWindow(const StartupDecision& decision, AppContext& context)
{
    return new SecretViewerWindow(decision.windowId, decision.recordText, context.clock, context.viewer());
}

int runViewerWindow(QApplication& app, const StartupDecision& decision, AppContext& context,
                    const StartupHooks& hooks)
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
