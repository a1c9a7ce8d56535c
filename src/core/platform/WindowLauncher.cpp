#include "core/platform/WindowLauncher.h"

#include <QCoreApplication>

namespace quillora {

WindowLauncher::WindowLauncher(QString program, QObject* parent)
    : QObject(parent), _program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{
}

QProcess* WindowLauncher::launch(const QByteArray& record)
{
    auto* process = new QProcess(this);
    process->setProgram(_program);
    process->setArguments({QStringLiteral("multi_window"), QString::number(_nextId++), QStringLiteral("--stdin")});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start();
    if (!process->waitForStarted(10000)) {
        process->deleteLater();
        return nullptr;
    }
    // Qt ignores SIGPIPE on process pipes: a window that dies early only
    // makes this write fail.
    process->write(record);
    process->closeWriteChannel();
    return process;
}

} // namespace quillora
