#include "app/SecondaryWindows.h"

#include "core/codec/SafeFileName.h"
#include "core/crypto/Primitives.h"
#include "core/platform/Random.h"
#include "core/platform/SecondaryWindowRecord.h"
#include "core/storage/SecureDelete.h"
#include "core/storage/StorageService.h"
#include "core/storage/TempRoot.h"
#include "core/text/Localization.h"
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
    QMainWindow* window = makeWindow(record && !record->fileName.isEmpty()
                                         ? record->fileName + record->fileExtension
                                         : L::get(QStringLiteral("viewer")));
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (record && record->dataValid && !record->data.isEmpty())
        label->setText(QStringLiteral("%1%2\n%3").arg(record->fileName, record->fileExtension,
                                                      StorageStatisticsService::formatBytes(record->data.size())));
    else
        label->setText(L::get(QStringLiteral("secondary_window_empty")));
    layout->addWidget(label);
    window->setCentralWidget(body);
    window->show();
    return app.exec();
}

} // namespace quillora
