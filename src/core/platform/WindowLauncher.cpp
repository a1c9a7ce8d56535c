#include "core/platform/WindowLauncher.h"

#include "core/platform/WipedMemory.h"

#include <QCoreApplication>

#include <cstring>
#include <memory>

namespace quillora {

WindowLauncher::WindowLauncher(QString program, QObject* parent)
    : QObject(parent), _program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{
}

QProcess* WindowLauncher::launch(QByteArray record)
{
    // Qt copies a short write (under 4 KiB here, its buffer chunk) into a
    // buffer of its own and frees that unwiped; a long one it only shares.
    // 16 KiB is past that mark in every Qt 6. A JSON text may end in any
    // whitespace, so a short record is padded.
    constexpr qsizetype kSharedWrite = 16384;
    if (record.size() < kSharedWrite) {
        QByteArray padded(kSharedWrite, ' ');
        std::memcpy(padded.data(), record.constData(), size_t(record.size()));
        wipeBytes(record);
        record.swap(padded);
    }
    // The pipe's write buffer shares the record until the child has read it
    // all; only then is this copy the last and can be wiped. The connections
    // hold it, so it also goes (wiped) with the process.
    const std::shared_ptr<QByteArray> held(new QByteArray(std::move(record)), [](QByteArray* bytes) {
        wipeBytes(*bytes);
        delete bytes;
    });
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
    connect(process, &QProcess::bytesWritten, process, [process, held] {
        if (process->bytesToWrite() == 0)
            wipeBytes(*held);
    });
    // Qt ignores SIGPIPE on process pipes: a window that dies early only
    // makes this write fail.
    process->write(*held);
    process->closeWriteChannel();
    return process;
}

} // namespace quillora
