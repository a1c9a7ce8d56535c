/*
 * Gathers facts that identify this computer from CPUID, statvfs, /etc and /sys, plus host, kernel,
 * CPU count, time zone and environment values from Qt. Each probe stands alone and shares no
 * state, so they can be called in any order. Facts that cannot be read or come out empty are
 * returned as std::nullopt rather than as an error.
 */
#include "core/platform/MachineInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

#include <sys/statvfs.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quillora {
namespace {

// Reads at most the first 4096 bytes and trims them, so a file that is missing, unreadable or
// holds only whitespace all count as absent.
std::optional<QString> readTrimmed(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(f.read(4096)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> SystemMachineInfo::processorId() const
{
#if defined(__x86_64__) || defined(__i386__)
    // Leaf 1 gives the version signature in EAX and the feature flags in EDX; each is printed as 8
    // zero-padded hex digits, EDX first. For example, EDX 0x1A and EAX 0x306 give
    // "0000001A00000306".
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return std::nullopt;
    // EBX holds the APIC id of the core we run on; it is left out so the
    // answer is the same on every core.
    return QStringLiteral("%1%2").arg(edx, 8, 16, QLatin1Char('0')).arg(eax, 8, 16, QLatin1Char('0')).toUpper();
#else
    // Other architectures have no CPUID, so no processor id is reported.
    return std::nullopt;
#endif
}

std::optional<QString> SystemMachineInfo::machineId() const
{
    return readTrimmed(QStringLiteral("/etc/machine-id"));
}

std::optional<QString> SystemMachineInfo::rootVolumeId() const
{
    struct statvfs st {};
    if (::statvfs("/", &st) != 0)
        return std::nullopt;
    // The 32-bit id is split into two 16-bit halves of 4 hex digits each: 0x12345678 gives
    // "1234-5678" and 0xABCD gives "0000-ABCD". A zero id counts as unknown.
    const auto id = static_cast<quint32>(st.f_fsid);
    if (id == 0)
        return std::nullopt;
    return QStringLiteral("%1-%2")
        .arg(id >> 16, 4, 16, QLatin1Char('0'))
        .arg(id & 0xFFFF, 4, 16, QLatin1Char('0'))
        .toUpper();
}

std::optional<QString> SystemMachineInfo::firstNetworkAddress() const
{
    const QDir net(QStringLiteral("/sys/class/net"));
    // The names are sorted, so "first" means the first physical interface in name order, not in
    // any kernel order.
    const QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        // Physical interfaces have a backing device; bridges, tunnels and
        // loopback do not.
        if (!QFileInfo::exists(net.filePath(name + QStringLiteral("/device"))))
            continue;
        const auto address = readTrimmed(net.filePath(name + QStringLiteral("/address")));
        // Keeps only text in the form of six two-digit hex pairs joined by colons (17 characters)
        // and skips the all-zero address, so "aa:bb:cc:dd:ee:ff" becomes "AA-BB-CC-DD-EE-FF".
        if (!address || address->size() != 17 || *address == QLatin1String("00:00:00:00:00:00"))
            continue;
        return address->toUpper().replace(u':', u'-');
    }
    return std::nullopt;
}

std::optional<QString> SystemMachineInfo::productUuid() const
{
    return readTrimmed(QStringLiteral("/sys/class/dmi/id/product_uuid"));
}

QString SystemMachineInfo::hostName() const
{
    return QSysInfo::machineHostName();
}

QString SystemMachineInfo::osVersion() const
{
    return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
}

int SystemMachineInfo::processorCount() const
{
    return QThread::idealThreadCount();
}

int SystemMachineInfo::utcOffsetSeconds() const
{
    // Takes the offset in effect at this moment, so it changes when daylight saving time starts or
    // ends.
    return QDateTime::currentDateTime().offsetFromUtc();
}

std::optional<QString> SystemMachineInfo::environment(const QString& name) const
{
    // A variable that is unset and one that is set to an empty value both give std::nullopt.
    const QString value = qEnvironmentVariable(name.toLocal8Bit().constData());
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace quillora
