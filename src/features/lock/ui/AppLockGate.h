#pragma once

#include "features/lock/AppLockGateLogic.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;

namespace quillora {

class AppLockScreen;
class StatusCard;

// Shows `child` only to whoever may see it: while the lock's settings are
// read a progress mark, then the lock screen when the lock is on, and the
// child once unlocked (or at once without a lock). Coming back to the
// program after the auto-lock time locks it again. When the lock is on but
// its PIN cannot be read, a "retry" page stands in front instead of letting
// anyone in.
class AppLockGate : public QWidget {
    Q_OBJECT
public:
    // How long the settings may take before the gate offers "retry".
    static constexpr int kReadLimitMs = 4000;

    // `onUnlocked` runs at the first unlock (or when there is no lock).
    AppLockGate(QWidget* child, AppLockServices services, std::function<void()> onUnlocked,
                QWidget* parent = nullptr);

    enum class Showing { loading, child, lockScreen, retry };
    Showing showing() const;
    bool loading() const { return !_settings.has_value(); }
    std::optional<LockSettings> settings() const { return _settings; }
    AppLockScreen* lockScreen() const;
    // The child is what the user sees.
    bool isOpen() const { return showing() == Showing::child; }
    QWidget* child() const { return _child; }

    // Reads the settings again (the retry page's button).
    void reload();
    // What a resume of the program does.
    void onResumed();

signals:
    // The settings were read (or found unreadable) and the gate chose a page.
    void settled();
    void unlocked();
    // Locked again after the user came back: whatever was open above the
    // home must go too.
    void relocked();

private:
    void _apply(const LockSettings& settings);
    void _showLock(qint64 waitMs);
    void _showRetry();
    void _unlock();

    AppLockServices _services;
    std::function<void()> _onUnlocked;
    QStackedLayout* _stack;
    QWidget* _loadingPage;
    QWidget* _retryPage;
    StatusCard* _retryStatus;
    QWidget* _child;
    QPointer<AppLockScreen> _lockScreen;
    std::optional<LockSettings> _settings;
    bool _handlersStarted = false;
    int _readGeneration = 0;
};

} // namespace quillora
