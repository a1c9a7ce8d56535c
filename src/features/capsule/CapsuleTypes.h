#pragma once

#include "core/codec/IsoTime.h"
#include "core/modes/EncryptionModes.h"
#include "core/unlock/AttachmentsAccess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

enum class CapsuleVisualType { document, photo, ticket, secret, time, geo, proof, message, custom };
enum class CapsuleDirection { outbox, inbox };

// Condition bits shared by every policy summary.
namespace capsule_bits {
inline constexpr int kPassword = 1;
inline constexpr int kTime = 2;
inline constexpr int kGeo = 4;
inline constexpr int kImages = 8;
} // namespace capsule_bits

QString capsuleVisualTypeName(CapsuleVisualType type);
// Unknown names give document.
CapsuleVisualType capsuleVisualTypeFromName(const QString& name);
QString capsuleDirectionName(CapsuleDirection direction);
// "inbox" gives inbox, anything else outbox.
CapsuleDirection capsuleDirectionFromName(const QString& name);

struct CapsuleAttachment {
    QString name;
    QByteArray bytes;
    // A file read only when the capsule is built, straight into its place in
    // the payload, so a large attachment is never held twice. `sourceSize` is
    // its size when it was given; a file that changed since is refused.
    QString sourcePath{};
    qint64 sourceSize = 0;

    // The attachment called `name` whose content is the file at `path`.
    // Throws the reading error of codec::throwReadFailed when it cannot be
    // opened.
    static CapsuleAttachment fromFile(const QString& name, const QString& path);
    qint64 contentSize() const { return sourcePath.isEmpty() ? bytes.size() : sourceSize; }
    friend bool operator==(const CapsuleAttachment&, const CapsuleAttachment&) = default;
};

struct CapsulePolicySummary {
    int mask = 0;
    int op = 0;  // 0 single or none, 1 all, 2 any
};

struct CapsuleGeoPoint {
    double latitude = 0.0;
    double longitude = 0.0;
};

struct CapsuleProtection {
    DecryptionMode mode = DecryptionMode::or_;
    CapsuleAttachmentAccess attachmentsAccess = CapsuleAttachmentAccess::inAppOnly;
    std::optional<QString> password;
    std::optional<codec::IsoTime> notBefore;
    std::optional<codec::IsoTime> notAfter;
    QStringList imagePaths;
    std::optional<CapsuleGeoPoint> target;
    std::optional<double> radiusMeters;

    bool usesPassword() const { return password && !password->trimmed().isEmpty(); }
    bool usesTime() const { return notBefore.has_value(); }
    bool usesVisual() const { return !imagePaths.isEmpty(); }
    bool usesGeo() const { return target.has_value() && radiusMeters.has_value(); }
    bool hasAnyCondition() const { return usesPassword() || usesTime() || usesVisual() || usesGeo(); }
    CapsulePolicySummary toSummary() const;
};

struct CapsuleVisualIdentity {
    CapsuleVisualType visualType = CapsuleVisualType::document;
    QString visualLabel;
    QString visualEmoji;
    std::optional<QByteArray> visualCover;
    std::optional<QString> visualCoverName;
};

struct CapsuleOpenInputs {
    std::optional<QString> password;
    QStringList imagePaths;
    // A position established elsewhere (the geo relay); taken without a
    // trust check. Absent: the codec measures the position itself.
    std::optional<CapsuleGeoPoint> location;
};

struct CapsuleOpenResult {
    QString id;
    codec::IsoTime createdAt;  // local
    QString message;
    QList<CapsuleAttachment> attachments;
    int policyMask = 0;
    int policyOp = 0;
    CapsuleAttachmentAccess attachmentsAccess = CapsuleAttachmentAccess::allowSave;
    CapsuleVisualType visualType = CapsuleVisualType::document;
    QString visualLabel;
    std::optional<QByteArray> visualCover;
    std::optional<QString> visualCoverName;
    QString visualEmoji;
};

// What the first line of a capsule tells without any key. Times are as read
// (UTC in files this program writes); the service converts them to local time.
struct CapsulePublicHeader {
    std::optional<codec::IsoTime> createdAt;
    std::optional<QString> title;
    bool showUnlockTimer = false;
    std::optional<codec::IsoTime> notBefore;
    std::optional<codec::IsoTime> notAfter;
    DecryptionMode mode = DecryptionMode::or_;
    bool hasPassword = false;
    bool hasTime = false;
    bool hasGeo = false;
    bool hasImage = false;
    std::optional<double> targetLatitude;
    std::optional<double> targetLongitude;
    std::optional<double> radiusMeters;
};
using CapsulePublicInfo = CapsulePublicHeader;

// One entry of the capsule list (a row of the "capsules" table).
struct CapsuleRecord {
    QString id;
    CapsuleDirection direction = CapsuleDirection::outbox;
    qint64 createdAtMs = 0;
    std::optional<qint64> openedAtMs;
    bool showUnlockTimer = false;
    std::optional<qint64> unlockAtMs;
    qint64 attachmentsCount = 0;
    qint64 sizeBytes = 0;
    QString filePath;
    std::optional<QString> snippet;
    int policyMask = 0;
    int policyOp = 0;
    bool isManagedFile = false;
    CapsuleVisualType visualType = CapsuleVisualType::document;
    std::optional<QString> visualLabel;
    std::optional<QByteArray> visualCover;
    std::optional<QString> visualCoverName;
    std::optional<QString> visualEmoji;

    friend bool operator==(const CapsuleRecord&, const CapsuleRecord&) = default;
};

struct CapsuleCleanupStats {
    int records = 0;
    int files = 0;
    int tempItems = 0;
};

} // namespace quillora
