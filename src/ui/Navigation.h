#pragma once

#include <QVariant>

#include <functional>

class QWidget;

namespace quillora {

// The screens a screen may ask for. Which widget stands behind a place, and
// under which route, only the application knows; a place that has no screen
// yet cannot be opened.
enum class Place {
    SimpleEncryption,
    SimpleDecryption,
    CombinedEncryption,
    CombinedDecryption,
    TimeDecryption,
    GeolocationDecryption,
    FileDecryption,
    OpenCapsule,
    CapsuleHub,
    GeoRelayPhone,
    TutorialCivilian,
    BatchOperations,
    BatchDecryption,
    Settings,
    Viewer,
    TextEditor,
    // Hands back {"latitude", "longitude"}; takes the same as its start.
    LocationPicker,
    // Takes an optional edit seed; hands back the created entry's path.
    CreateCapsule,
    // Hands back the list holding the chosen file's path.
    StorageFilePicker,
    // Watched working copies, scheduled re-encryptions and their controls.
    ReencryptionDashboard,
    // Takes the viewer's {"documentPath", "title", "showGallery", "language"}.
    TutorialViewer,
    Onboarding,
    TextViewer,
};

// A screen that may hold the user back (unsaved changes). The navigator asks
// before Escape or back() closes it, the window before it closes; false
// keeps the screen, which may ask the user and, once leaving is confirmed,
// runs `leave` (empty: back()).
class LeaveGuard {
public:
    virtual ~LeaveGuard() = default;
    virtual bool mayLeave(std::function<void()> leave = {}) = 0;
};

// A screen that answers its opener even when the user leaves it by the
// arrow or Escape: back() without a result hands on this one.
class LeaveResult {
public:
    virtual ~LeaveResult() = default;
    virtual QVariant leaveResult() const = 0;
};

// How a screen moves the user on. Screens name places, never routes or other
// screens' classes, so they depend on this and not on the application.
class Navigation {
public:
    using ResultCallback = std::function<void(const QVariant& result)>;

    virtual ~Navigation() = default;

    virtual bool canOpen(Place place) const = 0;
    // Shows the place's screen over the current one; false when it has none.
    // `onResult` hears what that screen hands to back() (an invalid QVariant
    // when it closes without a result).
    virtual bool open(Place place, const QVariant& arguments = {}, ResultCallback onResult = {}) = 0;
    // Closes the current screen with a result (none given: its LeaveResult,
    // if it has one); the first screen stays.
    virtual void back(const QVariant& result = {}) = 0;
    virtual bool canGoBack() const = 0;
    // Closes every screen above the first.
    virtual void backToStart() = 0;
    virtual QWidget* currentScreen() const = 0;

    // The navigation that shows `widget`, if any.
    static Navigation* of(QWidget* widget);
};

} // namespace quillora
