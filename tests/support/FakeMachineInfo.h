/*
 * A machine-information source whose every answer is a public field the test assigns. Identity
 * strings, host name, operating system, processor count, UTC offset and environment can then be
 * chosen per test without reading the real machine.
 */
#pragma once

#include "core/platform/MachineInfo.h"

#include <QHash>

namespace quillora::test {

// A machine whose facts the test sets; all present by default.
class FakeMachineInfo final : public MachineInfo {
public:
    std::optional<QString> cpu = QStringLiteral("BFEBFBFF000906EA");
    std::optional<QString> machine = QStringLiteral("0123456789abcdef0123456789abcdef");
    std::optional<QString> volume = QStringLiteral("1A2B-3C4D");
    std::optional<QString> mac = QStringLiteral("52-54-00-12-34-56");
    // Left unset, so productUuid() answers nullopt unless a test assigns it.
    std::optional<QString> uuid;
    QString host = QStringLiteral("testhost");
    QString os = QStringLiteral("linux 6.1.0");
    int cpus = 2;
    // Returned by utcOffsetSeconds(); 3600 seconds is one hour.
    int offset = 3600;
    QHash<QString, QString> env;

    std::optional<QString> processorId() const override { return cpu; }
    std::optional<QString> machineId() const override { return machine; }
    std::optional<QString> rootVolumeId() const override { return volume; }
    std::optional<QString> firstNetworkAddress() const override { return mac; }
    std::optional<QString> productUuid() const override { return uuid; }
    QString hostName() const override { return host; }
    QString osVersion() const override { return os; }
    int processorCount() const override { return cpus; }
    int utcOffsetSeconds() const override { return offset; }
    // A variable mapped to an empty string counts as unset, because value() also yields an empty
    // QString for names not in env, and both cases become nullopt.
    std::optional<QString> environment(const QString& name) const override
    {
        const QString v = env.value(name);
        return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
    }
};

} // namespace quillora::test
