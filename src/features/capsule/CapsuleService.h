#pragma once

#include "core/storage/StorageService.h"
#include "features/capsule/CapsuleFileCodec.h"
#include "features/capsule/CapsuleTypes.h"

#include <functional>

namespace quillora {

class CapsuleRepository;

// Where reminders for the start and end of a capsule's window belong; the
// program's own does nothing yet.
class CapsuleTimerNotificationService {
public:
    virtual ~CapsuleTimerNotificationService() = default;
    virtual void scheduleForCapsule(const std::optional<codec::IsoTime>& notBefore,
                                    const std::optional<codec::IsoTime>& notAfter)
    {
        Q_UNUSED(notBefore);
        Q_UNUSED(notAfter);
    }
    // Called whenever an entry is opened again or removed.
    virtual void onCapsuleRemoved(const QString& id, const QStringList& paths)
    {
        Q_UNUSED(id);
        Q_UNUSED(paths);
    }
};

namespace capsule {
inline constexpr int kMaxAttachments = 50;
inline constexpr qint64 kMaxCapsuleBytes = 1073741824;  // 1 GiB
inline constexpr qint64 kMaxHistory = 1000000;
inline constexpr int kMaxTitleCharacters = 96;
inline constexpr int kMaxNameUtf8Bytes = 200;
inline constexpr int kMaxSnippetCharacters = 80;
inline constexpr qint64 kPublicHeaderReadLimit = 262144;

// The file-name stem from a title: <>:/\|?*" and control characters become
// "_", runs of white space one blank, trimmed; at most 96 code points and 200
// UTF-8 bytes, cut between code points. Empty when nothing is left.
QString sanitizeCapsuleName(const QString& title);
// The trimmed message, cut after 80 code points with "…"; nothing when empty.
std::optional<QString> makeSnippet(const QString& message);
} // namespace capsule

// The screens' one entry point to capsules on disk: writes and opens capsule
// files, keeps copies of received ones, records both in the list and removes
// old entries. Synchronous; run it on a worker.
class CapsuleService {
public:
    CapsuleService(UnlockServices codecServices, CapsuleRepository& repository,
                   StorageService storage, CapsuleTimerNotificationService* timers = nullptr);

    CapsuleRecord createCapsule(const QList<CapsuleAttachment>& attachments, const QString& title,
                                const QString& message, const CapsuleProtection& protection,
                                const QString& recipientInstruction, bool showUnlockTimer,
                                const CapsuleVisualIdentity& visualIdentity, bool scheduleTimerNotifications = true);
    CapsuleOpenResult openCapsule(CapsuleDirection direction, const QString& path, const CapsuleOpenInputs& inputs);
    std::optional<CapsulePublicInfo> readCapsulePublicInfo(const QString& path) const;
    QString resolveInboxCapsulePath(const QString& path);
    QString ensureLocalCapsuleFile(const QString& path);

    CapsuleCleanupStats deleteCapsules(const QList<CapsuleRecord>& records, bool deleteFiles);
    CapsuleCleanupStats clearHistoryNow(bool deleteFiles, bool deleteTemp);
    CapsuleCleanupStats cleanupOldCapsules(bool deleteFiles, bool deleteTemp, int ttlDays);

    // The private storage folder + "capsules", and its "incoming".
    QString capsuleDirectory() const;
    QString incomingDirectory() const;
    // Inside the private storage folder, compared by whole path components.
    bool isManagedPath(const QString& path) const;
    // Where created capsules go; the capsule folder unless a caller (the
    // command line's --out-dir) chose another.
    void setOutputDirectory(std::function<QString()> directory) { _outputDirectory = std::move(directory); }

    const CapsuleFileCodec& codec() const { return _codec; }

private:
    bool _deleteManagedFile(const CapsuleRecord& record);
    int _emptyTemporaryFolders();
    std::optional<QString> _findManagedCopy(const QString& wantedName) const;
    void _removed(const QString& id, const QStringList& paths);

    UnlockServices _services;
    CapsuleFileCodec _codec;
    CapsuleRepository& _repository;
    StorageService _storage;
    CapsuleTimerNotificationService* _timers;
    std::function<QString()> _outputDirectory;
};

} // namespace quillora
