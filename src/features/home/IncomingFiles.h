#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <utility>

namespace quillora {

// The screens a file handed to the program can open, by route name.
namespace routes {
inline constexpr char kOpenCapsule[] = "/open_capsule";
inline constexpr char kSimpleEncryption[] = "/simple_encryption";
inline constexpr char kSimpleDecryption[] = "/simple_decryption";
inline constexpr char kTimeDecryption[] = "/time_decryption";
inline constexpr char kGeolocationDecryption[] = "/geolocation_decryption";
inline constexpr char kFileDecryption[] = "/file_decryption";
inline constexpr char kCombinedDecryption[] = "/combined_decryption";
inline constexpr char kCombinedEncryption[] = "/combined_encryption";
inline constexpr char kCapsuleHub[] = "/capsule_hub";
inline constexpr char kGeoRelayPhone[] = "/geo_relay_phone";
inline constexpr char kTutorialCivilian[] = "/tutorial_civilian";
inline constexpr char kBatchOperations[] = "/batch_operations";
inline constexpr char kBatchDecryption[] = "/batch_decryption";
inline constexpr char kSettings[] = "/settings";
inline constexpr char kViewer[] = "/viewer";
inline constexpr char kTextEditor[] = "/text_editor";
} // namespace routes

// The route that opens an incoming file: by the format its first bytes
// prove, else by its extension (case ignored, first match wins); empty when
// no screen takes it.
QString incomingRouteForFile(const QString& path);

// The desktop's "com.quillora/app_events" channel. The running instance
// feeds it what a second start hands over; the home listens.
class AppEvents : public QObject {
    Q_OBJECT
public:
    static constexpr char kChannel[] = "com.quillora/app_events";
    static AppEvents& instance();

    // "openFile" with a text, or a map whose "path" is a text, emits
    // openFileRequested with that path trimmed; anything else is ignored.
    // Returns whether the call was taken.
    bool deliver(const QString& method, const QVariant& argument);

    // The file handed to the program that waits for the home to open it.
    void setPendingOpenFilePath(const QString& path) { _pendingOpenFilePath = path; }
    QString pendingOpenFilePath() const { return _pendingOpenFilePath; }
    QString takePendingOpenFilePath() { return std::exchange(_pendingOpenFilePath, QString()); }

signals:
    void openFileRequested(const QString& path);

private:
    QString _pendingOpenFilePath;
};

} // namespace quillora
