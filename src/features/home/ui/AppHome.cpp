/*
 * The root widget. It starts with an animated splash in a stacked layout. When the widget is first
 * shown, a timer ends the splash and swaps in the application page, which is either onboarding or
 * the main home screen. That page is wrapped in the lock gate when a lock is configured, and it
 * fades in. Files handed over through AppEvents are kept there as pending. They are opened only
 * after the handlers have started, which happens at the first unlock or right after the build when
 * there is no lock. Each incoming file runs under a blocking overlay that shows its progress.
 * Navigation routes the file to a screen, and incomingFileHandled is emitted once the overlay is
 * gone.
 */
#include "features/home/ui/AppHome.h"

#include "core/text/ErrorHandler.h"
#include "core/text/ErrorLogger.h"
#include "core/text/Localization.h"
#include "features/home/IncomingFiles.h"
#include "features/home/ui/AnimatedSplashScreen.h"
#include "features/home/ui/MainHomeScreen.h"
#include "features/lock/ui/AppLockGate.h"
#include "features/onboarding/ui/OnboardingScreen.h"
#include "core/platform/Preferences.h"
#include "ui/BlockingProgressOverlay.h"
#include "ui/BottomNotice.h"
#include "ui/Navigation.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QTimer>

#include <algorithm>

namespace quillora {
// The splash is the only page in the stack until _buildApplication replaces it. The file handler
// is connected right away, so files that arrive during the splash are stored as pending rather
// than lost.
AppHome::AppHome(Navigation& navigation, ThemeManager& themes, AppEvents& events, AppHomeStart start,
                 QWidget* parent)
    : QWidget(parent), _navigation(navigation), _themes(themes), _events(events), _start(std::move(start))
{
    setObjectName(QStringLiteral("appHome"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(new AnimatedSplashScreen);
    _installOpenFileHandler();
}

AppHome::~AppHome()
{
    // The overlay lives on the window, which outlasts a rebuilt home.
    if (_overlay)
        _overlay->deleteLater();
}

BlockingProgressOverlay* AppHome::overlay() const
{
    return _overlay;
}

// The flag keeps the connections to a single set. A second set would handle every request twice.
void AppHome::_installOpenFileHandler()
{
    if (_openFileHandlerInstalled)
        return;
    _openFileHandlerInstalled = true;
    // The path is stored even before the handlers start, so _ensureHandlersInitialized can open it
    // later.
    connect(&_events, &AppEvents::openFileRequested, this, [this](const QString& path) {
        if (path.trimmed().isEmpty())
            return;
        // A later file replaces one that is still waiting for the gate.
        _events.setPendingOpenFilePath(path.trimmed());
        // Behind a closed lock the file waits for the unlock.
        if (_handlersInitialized && (!_gate || _gate->isOpen()))
            _openPendingFileIfAny();
    });
    // Drops that arrive earlier stay queued in AppEvents until _ensureHandlersInitialized takes
    // them.
    connect(&_events, &AppEvents::filesDropped, this, [this] {
        if (_handlersInitialized)
            _openDroppedFiles();
    });
}

void AppHome::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show starts the timer, so hiding and showing the widget again does not
    // restart the splash.
    if (_splashTimerStarted)
        return;
    _splashTimerStarted = true;
    // The QPointer lets the timer fire harmlessly if the home has already been destroyed.
    QTimer::singleShot(kSplashMs, this, [self = QPointer<AppHome>(this)] {
        if (self)
            self->finishSplash();
    });
}

void AppHome::finishSplash()
{
    // A manual call clears the flag, so the timer's later call does nothing and the application is
    // built only once.
    if (!_showSplash)
        return;
    _showSplash = false;
    _buildApplication();
}

void AppHome::_buildApplication()
{
    QWidget* app = _lockGate(_firstStartDecision(), [self = QPointer<AppHome>(this)] {
        if (self)
            self->_ensureHandlersInitialized();
    });
    // The splash is taken before the app page is added. The app is made current before the splash
    // is removed, so the stack never shows an empty page.
    QWidget* splash = _stack->widget(0);
    _stack->addWidget(app);
    _stack->setCurrentWidget(app);
    if (splash) {
        _stack->removeWidget(splash);
        splash->deleteLater();
    }
    // Fade the application in over the dark page the splash leaves.
    auto* fade = new QGraphicsOpacityEffect(app);
    fade->setOpacity(0.0);
    app->setGraphicsEffect(fade);
    // The animation is a child of the app page and deletes itself when it stops. The finished
    // handler removes the effect, so the page is no longer drawn through an opacity effect
    // afterwards.
    auto* animation = new QPropertyAnimation(fade, "opacity", app);
    animation->setDuration(kCrossFadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QPropertyAnimation::finished, app, [app] { app->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QWidget* AppHome::_lockGate(QWidget* page, std::function<void()> onUnlocked)
{
    if (_start.lock) {
        _gate = new AppLockGate(page, *_start.lock, std::move(onUnlocked));
        // A relock sends navigation back to the start place. An unlock opens a file that arrived
        // while the gate was closed, but only once the handlers exist.
        connect(_gate, &AppLockGate::relocked, this, [this] { _navigation.backToStart(); });
        connect(_gate, &AppLockGate::unlocked, this, [this] {
            if (_handlersInitialized)
                _openPendingFileIfAny();
        });
        return _gate;
    }
    // With no lock, onUnlocked is queued rather than called. It runs after _buildApplication has
    // put the page in the stack.
    QTimer::singleShot(0, this, std::move(onUnlocked));
    return page;
}

QWidget* AppHome::_firstStartDecision()
{
    // Without preferences there is nowhere to store the onboarding choice, so onboarding is
    // skipped.
    const bool hide = !_start.preferences
                      || _start.preferences->value(QString::fromLatin1(OnboardingScreen::kHideKey)) == QLatin1String("true");
    if (hide)
        return new MainHomeScreen(_navigation, _themes);
    // The onboarding gives way to the main home screen in the same place.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("firstStart"));
    auto* stack = new QStackedLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    // The guard stops the finish callback from touching a holder that has already been deleted.
    // The stack is the holder's layout, so it is valid whenever the guard is.
    const QPointer<QWidget> guard(holder);
    auto* onboarding = new OnboardingScreen(*_start.preferences, [this, guard, stack] {
        if (!guard)
            return;
        QWidget* old = stack->currentWidget();
        auto* home = new MainHomeScreen(_navigation, _themes);
        stack->addWidget(home);
        stack->setCurrentWidget(home);
        // The screen being replaced is deleted later rather than at once, because the call may
        // come from inside that screen.
        if (old) {
            stack->removeWidget(old);
            old->deleteLater();
        }
    });
    stack->addWidget(onboarding);
    return holder;
}

void AppHome::_ensureHandlersInitialized()
{
    if (_handlersInitialized)
        return;
    // The flag is set first, so any call made during the steps below returns at once. The pending
    // file is opened before the dropped files.
    _handlersInitialized = true;
    _events.announceHandlersStarted();
    _openPendingFileIfAny();
    _openDroppedFiles();
}

void AppHome::_openPendingFileIfAny()
{
    // Taking the path clears it, so each pending file is opened once.
    const QString path = _events.takePendingOpenFilePath().trimmed();
    if (!path.isEmpty())
        _openIncomingFile(path);
}

// Dropped files go where the user would take them by hand: one container to
// its opening screen, one other file to encryption, several to batch work
// (decryption when every one is a combined container).
void AppHome::_openDroppedFiles()
{
    // Taking the list empties it, so a drop is handled once even when the target place is
    // unavailable.
    const QStringList files = _events.takePendingDroppedFiles();
    if (files.isEmpty())
        return;
    // A single file of a known kind goes through the overlay to its decryption screen, for example
    // Simple to SimpleDecryption. A single file of kind None goes to SimpleEncryption. Two
    // Combined files go to BatchDecryption, while one Combined file together with one of kind None
    // goes to BatchOperations.
    if (files.size() == 1 && _placeForFile(files.first()))
        return _openIncomingFile(files.first());
    const bool allCombined = std::all_of(files.begin(), files.end(), [](const QString& file) {
        return incomingFileKind(file) == IncomingFileKind::Combined;
    });
    const Place place = files.size() == 1 ? Place::SimpleEncryption
                        : allCombined     ? Place::BatchDecryption
                                          : Place::BatchOperations;
    if (!_navigation.canOpen(place))
        return;
    try {
        if (files.size() == 1)
            _navigation.open(place, files.first());
        else
            _navigation.open(place, files);
    } catch (const std::exception& e) {
        // A drop comes from outside the event the screen would have thrown into.
        ErrorLogger::instance().logError(QStringLiteral("AppHome._openDroppedFiles"), QString::fromUtf8(e.what()));
        showBottomNotice(window(), ErrorHandler::getUserFriendlyError(e), true);
    }
}

// Each known kind maps to one place. None gives nullopt, which callers treat as "no screen for
// this file".
std::optional<Place> AppHome::_placeForFile(const QString& path)
{
    switch (incomingFileKind(path)) {
    case IncomingFileKind::Capsule:
        return Place::OpenCapsule;
    case IncomingFileKind::Simple:
        return Place::SimpleDecryption;
    case IncomingFileKind::TimeLegacy:
        return Place::TimeDecryption;
    case IncomingFileKind::GeolocationLegacy:
        return Place::GeolocationDecryption;
    case IncomingFileKind::FileLegacy:
        return Place::FileDecryption;
    case IncomingFileKind::Combined:
        return Place::CombinedDecryption;
    case IncomingFileKind::None:
        break;
    }
    return std::nullopt;
}

void AppHome::_setIncomingOpenProgress(double fraction)
{
    // Out-of-range values are pinned, so 1.3 is stored as 1.0 and -0.2 as 0.0.
    _incomingProgress = std::clamp(fraction, 0.0, 1.0);
    if (_overlay)
        _overlay->setProgress(_incomingProgress);
}

void AppHome::_openIncomingFile(const QString& path)
{
    if (path.trimmed().isEmpty())
        return;
    // The overlay is created once on the window and reused. The QPointer becomes null if the
    // window deletes it, and a new overlay is then made.
    if (!_overlay)
        _overlay = new BlockingProgressOverlay(window());
    _processingIncoming = true;
    _incomingProgress = 0.0;
    _overlay->start(L::get(QStringLiteral("processing_file")), 0.0);
    const QPointer<AppHome> self(this);
    // One frame for the overlay to be drawn before any work.
    QTimer::singleShot(16, this, [self, path] {
        if (!self)
            return;
        self->_setIncomingOpenProgress(0.2);
        if (!QFileInfo(path).isFile()) {
            return self->_finishIncoming(path, false, L::get(QStringLiteral("loading_error")));
        }
        self->_setIncomingOpenProgress(0.45);
        const std::optional<Place> place = _placeForFile(path);
        // An unknown kind or an unavailable screen ends the open with opened false and no notice.
        if (!place || !self->_navigation.canOpen(*place)) {
            self->_setIncomingOpenProgress(1.0);
            return self->_finishIncoming(path, false);
        }
        self->_setIncomingOpenProgress(0.85);
        try {
            self->_navigation.open(*place, path);
        } catch (const std::exception& e) {
            // A screen that cannot be built is reported once the overlay goes.
            ErrorLogger::instance().logError(QStringLiteral("AppHome._openIncomingFile"), QString::fromUtf8(e.what()));
            const QString text = ErrorHandler::getUserFriendlyError(e);
            return self->_finishIncoming(path, false, text);
        }
        // The short pause before success keeps the full bar visible before the overlay is
        // dismissed.
        QTimer::singleShot(120, self, [self, path] {
            if (!self)
                return;
            self->_setIncomingOpenProgress(1.0);
            self->_finishIncoming(path, true);
        });
    });
}

// If the overlay exists, done runs after it has been dismissed; otherwise done runs at once. The
// failure notice appears only once the overlay is gone, and then the state is reset and the signal
// is emitted.
void AppHome::_finishIncoming(const QString& path, bool opened, const QString& failure)
{
    const QPointer<AppHome> self(this);
    const auto done = [self, path, opened, failure] {
        if (!self)
            return;
        if (!failure.isEmpty())
            showBottomNotice(self->window(), failure, true);
        self->_processingIncoming = false;
        self->_incomingProgress.reset();
        emit self->incomingFileHandled(path, opened);
    };
    if (_overlay)
        _overlay->dismiss(done);
    else
        done();
}

} // namespace quillora
