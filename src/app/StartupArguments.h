#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace quillora {

enum class WindowMode { Main, TextWindow, ViewerWindow };

// What the command line asks for. A secondary window's content record may
// arrive on standard input: the argument "--stdin" stands for it, because
// arguments are readable by every local user and capped in size.
struct StartupDecision {
    WindowMode mode = WindowMode::Main;
    QString pendingOpenFilePath;  // Main: a file handed to the program
    QString receivedFilePath;     // Main: "--received PATH", a file that arrived
    QString textMode;             // TextWindow: "text_editor" or "text_viewer"
    int windowId = 0;             // ViewerWindow
    QByteArray recordText;        // TextWindow and ViewerWindow: the JSON record
};

inline const QString kStdinMarker = QStringLiteral("--stdin");

StartupDecision classifyArguments(const QStringList& args, const std::function<bool(const QString&)>& fileExists,
                                  const std::function<QByteArray()>& readStdin);

} // namespace quillora
