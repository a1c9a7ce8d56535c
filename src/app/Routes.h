#pragma once

#include <QString>

namespace quillora {

class Navigator;
struct AppContext;
enum class Place;

// The route names of the main window: the one table that knows which screen
// a place is. A place whose screen is not built yet has a name but no route.
namespace routes {
inline constexpr char kRoot[] = "/";
inline constexpr char kHome[] = "/home";
inline constexpr char kOriginalHome[] = "/original";
inline constexpr char kEnhancedHome[] = "/enhanced";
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
inline constexpr char kLocationPicker[] = "/location_picker";
inline constexpr char kCreateCapsule[] = "/create_capsule";
inline constexpr char kStorageFilePicker[] = "/filepicker";
inline constexpr char kReencryptionDashboard[] = "/auto_reencryption_dashboard";
inline constexpr char kTutorialMarkdown[] = "/tutorial_markdown";
inline constexpr char kOnboarding[] = "/onboarding";
inline constexpr char kTextViewer[] = "/text_viewer";
} // namespace routes

QString routeOf(Place place);

// Every screen that exists, each built from the services it needs.
void registerAppRoutes(Navigator& navigator, AppContext& context);

} // namespace quillora
