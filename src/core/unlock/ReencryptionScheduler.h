#pragma once

#include "core/codec/IsoTime.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// What the writer was called with, handed to the scheduler so the file can be
// written again under the same conditions when its window closes. Lives only
// in memory.
struct ReencryptionParameters {
    codec::IsoTime scheduledTime;
    codec::IsoTime endTime;
    std::optional<QString> password;
    QStringList imagePaths;
    std::optional<double> targetLatitude;
    std::optional<double> targetLongitude;
    std::optional<double> radiusMeters;
    QString geoScreenshotPath;
    QString geoAddress;
    bool secureDecryption = false;
    bool militaryGrade = false;
    bool allowSave = true;
    QString recipientInstruction;
    // The source's extension as the container stores it, so the file written
    // again keeps it.
    QString originalExtension;
    bool useEnhancedGPS = false;
};

// Re-encrypts a time-limited container's working copy when its window ends.
// The writer only schedules; what happens then belongs to the service behind
// this interface. Implementations must not block, and whatever they throw is
// ignored by the writer.
class ReencryptionScheduler {
public:
    virtual ~ReencryptionScheduler() = default;
    virtual void scheduleAutoReencrypt(const QString& containerPath, const QString& decryptedPath,
                                       const codec::IsoTime& endTime, const ReencryptionParameters& parameters) = 0;
};

// Until the service exists: nothing is scheduled.
class NoReencryptionScheduler final : public ReencryptionScheduler {
public:
    void scheduleAutoReencrypt(const QString&, const QString&, const codec::IsoTime&,
                               const ReencryptionParameters&) override
    {
    }
    static NoReencryptionScheduler& instance()
    {
        static NoReencryptionScheduler none;
        return none;
    }
};

// Told about a decrypted working copy written beside its container, so the
// copy is watched and destroyed when idle or when the window closes. May be
// called from any thread.
class WorkingCopyWatch {
public:
    virtual ~WorkingCopyWatch() = default;
    virtual void watchFile(const QString& path) = 0;
};

} // namespace quillora
