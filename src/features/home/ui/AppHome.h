#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;

namespace quillora {

class AppEvents;
class BlockingProgressOverlay;
class Navigation;
class ThemeManager;
enum class Place;

// The root screen: the splash for 2200 ms, then the application behind the
// lock gate, and the opening of files handed to the program (on the command
// line or by a later start) by routing them to their screen.
class AppHome : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSplashMs = 2200;
    static constexpr int kCrossFadeMs = 400;

    // `events` brings the files handed to the program.
    AppHome(Navigation& navigation, ThemeManager& themes, AppEvents& events, QWidget* parent = nullptr);
    ~AppHome() override;

    bool showingSplash() const { return _showSplash; }
    bool handlersInitialized() const { return _handlersInitialized; }
    bool processingIncoming() const { return _processingIncoming; }
    std::optional<double> incomingProgress() const { return _incomingProgress; }
    BlockingProgressOverlay* overlay() const;

    // Ends the splash now (tests; a later start that skips it).
    void finishSplash();

signals:
    // The opening of an incoming file is over (overlay hidden); `opened`
    // when a screen took it.
    void incomingFileHandled(const QString& path, bool opened);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _installOpenFileHandler();
    void _buildApplication();
    // The one place the lock gate of the app lock goes: it wraps the page
    // and calls `onUnlocked` at the first unlock (right away with no lock).
    QWidget* _lockGate(QWidget* page, std::function<void()> onUnlocked);
    // Onboarding on a first start, else the main home screen.
    QWidget* _firstStartDecision();
    void _ensureHandlersInitialized();
    void _openPendingFileIfAny();
    void _openIncomingFile(const QString& path);
    static std::optional<Place> _placeForFile(const QString& path);
    void _openDroppedFiles();
    void _setIncomingOpenProgress(double fraction);
    // Hides the overlay after its minimum time, then shows `failure` if any.
    void _finishIncoming(const QString& path, bool opened, const QString& failure = {});

    Navigation& _navigation;
    ThemeManager& _themes;
    AppEvents& _events;
    QStackedLayout* _stack;
    QPointer<BlockingProgressOverlay> _overlay;
    bool _handlersInitialized = false;
    bool _showSplash = true;
    bool _splashTimerStarted = false;
    bool _openFileHandlerInstalled = false;
    bool _processingIncoming = false;
    std::optional<double> _incomingProgress;
};

} // namespace quillora
