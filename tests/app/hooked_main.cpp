// The program with its test hooks: what the tests start as QUILLORA_HOOKED_GUI.
// The hooks answer QUILLORA_TEST_* variables and report what a window got
// (digests and names, never the content) with the process's own arguments,
// so a test never has to read them from /proc while the child may be gone.
#include "app/Startup.h"
#include "core/crypto/Primitives.h"
#include "features/viewer/ui/DecryptedFileViewer.h"
#include "features/viewer/ui/SecretViewerWindow.h"

#include <QCoreApplication>
#include <QFile>

#include <nlohmann/json.hpp>

using namespace quillora;

namespace {

nlohmann::ordered_json argumentList()
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString& argument : QCoreApplication::arguments())
        list.push_back(argument.toStdString());
    return list;
}

// QUILLORA_TEST_RECORD_REPORT: what arrived, then (with
// QUILLORA_TEST_EXIT_AFTER_REPORT) stop.
bool reportRecord(const StartupDecision& d, const std::optional<SecondaryWindowRecord>& record)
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
    j["arguments"] = argumentList();
    QFile out(QFile::decodeName(reportPath));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QByteArray::fromStdString(j.dump()));
    return qEnvironmentVariableIsSet("QUILLORA_TEST_EXIT_AFTER_REPORT");
}

// QUILLORA_TEST_VIEWER_REPORT: once the record is read, what the window
// shows, and whether it went away at its end time; one JSON object a line.
void reportViewer(SecretViewerWindow* window)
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
        j["arguments"] = argumentList();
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

} // namespace

int main(int argc, char** argv)
{
    StartupHooks hooks;
    hooks.recordRead = reportRecord;
    hooks.viewerWindowCreated = reportViewer;
    return runProgram(argc, argv, hooks);
}
