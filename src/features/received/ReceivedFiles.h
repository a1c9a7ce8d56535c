#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace quillora {

// Where a received file's notice came from, and what it told.
namespace received {

inline constexpr qint64 kMinimumSize = 100;
inline constexpr qint64 kSniffBytes = 1024;

// The beacon of a received file that looks like one of ours: at least 100
// bytes, and its first 1024 bytes hold the start marker and the signature.
// Nothing otherwise (never throws).
std::optional<QVariantMap> examineReceivedFile(const QString& path);

bool isCapsulePath(const QString& path);

// "military" -> "cascading_encryption", "combined", "simple", else "unknown"
// (a translation key).
QString typeLabelKey(const QString& encryptionType);

// "512 B", "1.5 KB", "3.0 MB", "1.0 GB" (binary units, one decimal).
QString formatFileSize(qint64 bytes);
// d.MM.yyyy HH:mm; "unknown" when absent, "invalid_date" when unreadable
// (both translated).
QString formatDate(const std::optional<QString>& isoText);

// The file name a beacon names, else the part of the path after its last
// "/" or "\".
QString displayName(const QString& path, const QVariantMap& beacon);

// The beacon's constraint flags.
struct Restrictions {
    bool time = false;
    bool geo = false;
    bool images = false;
    bool any() const { return time || geo || images; }
};
Restrictions restrictionsOf(const QVariantMap& beacon);

} // namespace received

// The event source the notification handler listens to: "beacon_detected"
// and "notification_tapped" maps.
class BeaconDetectorService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void publish(const QVariantMap& event) { emit beaconEvent(event); }

signals:
    void beaconEvent(const QVariantMap& event);
};

// What a channel call answers: success, or an error with a code.
struct ChannelReply {
    bool ok = true;
    QString errorCode;
    QString details;
};

// The "com.quillora/beacon" channel: notices of incoming files from the
// desktop side (a later start, the Downloads watcher). It never decrypts;
// it opens capsules, examines other files and reports what it found.
class BeaconIntentHandler : public QObject {
    Q_OBJECT
public:
    static constexpr char kChannel[] = "com.quillora/beacon";
    static constexpr int kReceivedDelayMs = 500;

    using QObject::QObject;

    static bool isChannelMethod(const QString& method);
    ChannelReply handleMethodCall(const QString& method, const QVariantMap& arguments);
    // Examines `path` after `delayMs` (0: at once, still through the event loop).
    void examine(const QString& path, const QString& source, int delayMs = 0);

signals:
    void capsuleOpenRequested(const QString& path);
    // A file carrying a beacon, found by examination or told by the caller.
    void beaconFound(const QString& path, const QVariantMap& beacon, const QString& source);
    // Every examination ends here, with or without a beacon.
    void examined(const QString& path, bool found);
};

} // namespace quillora
