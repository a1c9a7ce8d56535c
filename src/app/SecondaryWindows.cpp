#include "app/SecondaryWindows.h"

#include "core/codec/SafeFileName.h"
#include "core/crypto/Primitives.h"
#include "core/platform/Clock.h"
#include "core/platform/Random.h"
#include "core/platform/SecondaryWindowRecord.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/StorageService.h"
#include "core/storage/TempRoot.h"
#include "core/text/Localization.h"
#include "features/viewer/ui/DecryptedFileViewer.h"
#include "features/viewer/ui/SecretViewerWindow.h"
#include "ui/AppThemes.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

// Test hook: report what arrived (a digest, never the content) and stop.
bool reportRecordForTests(const StartupDecision& d, const std::optional<SecondaryWindowRecord>& record)
{
    const QByteArray reportPath = qgetenv("QUILLORA_TEST_RECORD_REPORT");
    if (reportPath.isEmpty())
        return false;
    nlohmann::ordered_json j;
    j["mode"] = d.mode == WindowMode::TextWindow ? d.textMode.toStdString() : std::string("viewer");
    j["windowId"] = d.windowId;
    j["parsed"] = record.has_value();
    j["bytes"] = record ? record->data.size() : 0;
    j["sha256"] = record ? crypto::sha256(record->data).toHex().toStdString() : std::string();
    j["fileName"] = record ? record->fileName.toStdString() : std::string();
    QFile out(QFile::decodeName(reportPath));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QByteArray::fromStdString(j.dump()));
    return qEnvironmentVariableIsSet("QUILLORA_TEST_EXIT_AFTER_REPORT");
}

// Test hook: once the record is read, say what the window shows (never the
// content), and whether it went away at its end time.
void reportViewerForTests(SecretViewerWindow* window)
{
    const QString reportPath = qEnvironmentVariable("QUILLORA_TEST_VIEWER_REPORT");
    if (reportPath.isEmpty())
        return;
    const auto write = [reportPath](const nlohmann::ordered_json& j) {
        QFile out(reportPath);
        if (out.open(QIODevice::WriteOnly | QIODevice::Append))
            out.write(QByteArray::fromStdString(j.dump()) + '\n');
    };
    QObject::connect(window, &SecretViewerWindow::contentReady, window, [window, write] {
        nlohmann::ordered_json j;
        j["event"] = "shown";
        j["failed"] = window->failed();
        if (DecryptedFileViewer* viewer = window->viewer()) {
            j["kind"] = static_cast<int>(viewer->kind());
            j["bytes"] = viewer->fileData().data.size();
            j["sha256"] = crypto::sha256(viewer->fileData().data).toHex().toStdString();
            j["allowExport"] = viewer->allowExport();
            j["secure"] = viewer->fileData().secureDecryption;
        }
        j["title"] = window->windowTitle().toStdString();
        write(j);
    });
    QObject::connect(window, &SecretViewerWindow::endTimeReached, window, [write] {
        nlohmann::ordered_json j;
        j["event"] = "endTime";
        write(j);
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [write] {
        nlohmann::ordered_json j;
        j["event"] = "quit";
        write(j);
    });
}

QMainWindow* makeWindow(const QString& title)
{
    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->resize(900, 680);
    return window;
}

} // namespace

int runTextWindow(QApplication& app, const StartupDecision& decision)
{
    const auto record = parseSecondaryWindowRecord(decision.recordText);
    if (reportRecordForTests(decision, record))
        return 0;
    AppThemes::apply(app, true);
    const bool editor = decision.textMode == QLatin1String("text_editor");
    QMainWindow* window = makeWindow(L::get(editor ? QStringLiteral("editor") : QStringLiteral("viewer")));

    // The copy lives in the private temporary root and is destroyed with the window.
    QString copy;
    if (record && record->dataValid) {
        try {
            const QString name = codec::safeFileName(record->fileName + record->fileExtension);
            copy = TempRoot(StorageService().folders().tempRoot).createFile(QStringLiteral("temp_window_"),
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
    QObject::connect(window, &QObject::destroyed, [copy] {
        if (copy.isEmpty())
            return;
        SystemRandom random;
        secureDeleteFile(copy, kWorkingCopyPasses, random);
    });
    window->show();
    return app.exec();
}

int runViewerWindow(QApplication& app, const StartupDecision& decision)
{
    const auto record = parseSecondaryWindowRecord(decision.recordText);
    if (reportRecordForTests(decision, record))
        return 0;
    AppThemes::apply(app, true);
    static SystemClock clock;
    auto* window = new SecretViewerWindow(decision.windowId, decision.recordText, clock);
    reportViewerForTests(window);
    window->show();
    return app.exec();
}

} // namespace quillora
