#pragma once

#include <QString>

#include <optional>

namespace quillora {

// Facts that identify this computer, read from the kernel and /sys without
// starting any process. Each answers nothing when the fact is not available.
class MachineInfo {
public:
    virtual ~MachineInfo() = default;
    // CPUID leaf 1 as EDX then EAX, 16 upper-case hex digits (a processor id).
    virtual std::optional<QString> processorId() const = 0;
    // /etc/machine-id, trimmed.
    virtual std::optional<QString> machineId() const = 0;
    // The root file system's id as "XXXX-XXXX".
    virtual std::optional<QString> rootVolumeId() const = 0;
    // The first physical network interface (by name) as "AA-BB-CC-DD-EE-FF".
    virtual std::optional<QString> firstNetworkAddress() const = 0;
    // The DMI product UUID (readable by root only on most systems).
    virtual std::optional<QString> productUuid() const = 0;
    virtual QString hostName() const = 0;
    virtual QString osVersion() const = 0;
    virtual int processorCount() const = 0;
    // Seconds east of UTC of the local time zone now.
    virtual int utcOffsetSeconds() const = 0;
    // An environment variable, when set and not empty.
    virtual std::optional<QString> environment(const QString& name) const = 0;
};

class SystemMachineInfo final : public MachineInfo {
public:
    std::optional<QString> processorId() const override;
    std::optional<QString> machineId() const override;
    std::optional<QString> rootVolumeId() const override;
    std::optional<QString> firstNetworkAddress() const override;
    std::optional<QString> productUuid() const override;
    QString hostName() const override;
    QString osVersion() const override;
    int processorCount() const override;
    int utcOffsetSeconds() const override;
    std::optional<QString> environment(const QString& name) const override;
};

} // namespace quillora
