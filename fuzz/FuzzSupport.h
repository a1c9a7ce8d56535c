#pragma once

// What every fuzz target shares: the Qt application object, a scratch file
// for readers that only take a path, and stand-ins for the clock, trusted
// time and position so a run never waits on the network or a sensor.

#include "core/text/LocalizedError.h"
#include "core/unlock/UnlockServices.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace quillora::fuzz {

inline QByteArrayView bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Writes the input to a file of this name in the process's scratch folder
// and returns its path. The name decides what a reader takes the file for.
QString scratchFile(const QString& name, QByteArrayView content);

// A refusal is the expected outcome for most inputs; anything else that
// escapes (a foreign exception, a crash) is a finding.
template <typename F>
void refusalsAreFine(F&& f)
{
    try {
        f();
    } catch (const LocalizedError&) {
    }
}

// Services with a fixed clock, trusted time and position: the same input
// always takes the same path.
UnlockServices fixedServices();

} // namespace quillora::fuzz
