// The lock as a user meets it: the PIN screen, the gate in front of the
// program (first start, coming back, a store that cannot be read, wrong
// PINs across a restart), the PIN dialog and the settings rows.

#include "core/platform/CredentialStore.h"
#include "core/text/Localization.h"
#include "core/platform/Preferences.h"
#include "features/lock/AppLifecycle.h"
#include "features/lock/AppLockGateLogic.h"
#include "features/lock/AppLockService.h"
#include "features/lock/BiometricAuth.h"
#include "features/lock/ui/AppLockGate.h"
#include "features/lock/ui/AppLockScreen.h"
#include "features/lock/ui/AppLockSettingsSection.h"
#include "features/lock/ui/PinDialog.h"
#include "support/FailingKeysStore.h"
#include "support/FakeMonotonicClock.h"
#include "support/Fakes.h"
#include "ui/ScreenParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Drives the lock's widgets through QTest: the PIN screen with scripted check and fingerprint
// callbacks and a FakeMonotonicClock, the gate over a full LockWorld of services, the PIN dialog
// and the settings section. The gate reads the store and checks PINs off the UI thread, so tests
// wait on its settled or unlocked signals, or poll with QTRY, before asserting. Every test ends by
// draining the global thread pool. A restart is modelled as a new session over the same store, so
// only what the store holds carries across. kCheap keeps each PIN hash fast.
const crypto::Argon2Params kCheap{1, 64, 4, 32, 1};
const QString kNs = QString::fromLatin1(AppLockService::kNamespace);

QString lt(const char* key)
{
    // Expected texts go through the same lookup the screens use, in English as set in
    // initTestCase, so comparisons follow the catalogue rather than fixed wording.
    return L::get(QString::fromLatin1(key));
}

// Returns the configured availability and answer. attempts is atomic because a fingerprint attempt
// can run on a worker thread.
class ScriptedBiometrics final : public BiometricAuth {
public:
    bool available = true;
    bool recognises = false;
    std::atomic<int> attempts{0};
    bool isAvailable() override { return available; }
    bool authenticate(const QString&) override
    {
        ++attempts;
        return recognises;
    }
};

// One program's worth of lock services over a store the test owns.
struct LockWorld {
    FailingKeysStore store;
    SeededRandom random;
    FakeClock clock;
    FakeMonotonicClock monotonic;
    ScriptedBiometrics biometrics;
    AppLifecycle lifecycle;
    // Shared with the gate, it records whether this run is unlocked and when. It survives a
    // rebuilt gate but is replaced by restart().
    std::shared_ptr<AppLockSession> session = std::make_shared<AppLockSession>();

    // A fingerprint attempt or a store read still running on a worker uses
    // these services; they must outlive it.
    ~LockWorld() { QThreadPool::globalInstance()->waitForDone(); }

    // Bundles references to the members, so the world must outlive every gate and section built
    // from it.
    AppLockServices services() { return {store, random, clock, monotonic, biometrics, lifecycle, session, kCheap}; }
    // Each call makes a new service, so tests learn nothing from it beyond what is in the store.
    AppLockService lock() { return AppLockService(store, random, clock, kCheap); }
    void lockWithPin(const QString& pin, int autoLockMinutes = 5)
    {
        // Each step uses its own short-lived service, so the gate later sees only what reached the
        // store. The auto-lock minutes go to the settings namespace, where the gate reads them.
        lock().setPin(pin);
        lock().setEnabled(true);
        store.write(QStringLiteral("settings"), QStringLiteral("auto_lock_minutes"), QString::number(autoLockMinutes));
    }
    // A new start of the program: the same store, a fresh session.
    void restart() { session = std::make_shared<AppLockSession>(); }
};

// Holds a shown gate over a bare child widget. The start callback counts its calls, which lets
// tests check that the program behind the gate starts once and not on every unlock.
struct GateUnderTest {
    explicit GateUnderTest(LockWorld& world)
    {
        child = new QWidget;
        gate = std::make_unique<AppLockGate>(child, world.services(), [this] { ++started; });
        gate->resize(600, 700);
        gate->show();
    }
    QWidget* child;
    std::unique_ptr<AppLockGate> gate;
    int started = 0;
};

void typePin(AppLockScreen* screen, const QString& pin)
{
    // Clearing first keeps repeated attempts on the same screen from appending to the previous
    // PIN.
    screen->pinField()->edit()->clear();
    QTest::keyClicks(screen->pinField()->edit(), pin);
}

} // namespace

class TstAppLockScreens : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;

private slots:
    void initTestCase()
    {
        // Set up once, in English, so lt() and the screens agree on every message.
        initializeLocalization(_prefs);
        LanguageNotifier::instance().initialize();
        LanguageNotifier::instance().setLanguage(QStringLiteral("en"));
    }

    // Runs after each test so that no worker left from one test touches the services of the next.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    // What the PIN screen makes of what is typed: the field takes digits
    // (at most eight) and blanks; the check gets the trimmed PIN.
    void lockScreenValidation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("unlocked");
        // Columns: what is typed, what the field keeps, the error key shown (empty for none), the
        // PIN handed to the check (empty when the check is never called) and whether the screen
        // opened.
        QTest::newRow("nothing") << "" << "" << "app_lock_pin_required" << "" << false;
        // For blanks only, the trimmed PIN is empty, the local rule rejects it and the check is
        // never called.
        QTest::newRow("blanks") << "   " << "   " << "app_lock_pin_required" << "" << false;
        QTest::newRow("three digits") << "123" << "123" << "app_lock_pin_length" << "" << false;
        QTest::newRow("letters are not taken") << "12ab" << "12" << "app_lock_pin_length" << "" << false;
        // The field stops at eight digits. Those pass the local rules, so the check runs and
        // answers wrong.
        QTest::newRow("a ninth digit is not taken") << "123456789" << "12345678" << "app_lock_pin_invalid"
                                                    << "12345678" << false;
        QTest::newRow("right PIN with blanks") << " 1234 " << " 1234 " << "" << "1234" << true;
        QTest::newRow("wrong PIN keeps its text") << "5555" << "5555" << "app_lock_pin_invalid" << "5555" << false;
    }

    void lockScreenValidation()
    {
        QFETCH(QString, typed);
        QFETCH(QString, fieldText);
        QFETCH(QString, error);
        QFETCH(QString, checked);
        QFETCH(bool, unlocked);
        FakeMonotonicClock clock;
        QStringList asked;
        bool opened = false;
        // The check answers at once and says right only for 1234. The fingerprint callback always
        // fails, and false as the fourth argument keeps the fingerprint button away.
        AppLockScreen screen(
            [&asked](const QString& pin, std::function<void(PinCheck)> done, std::function<void(const QString&)>) {
                asked << pin;
                done({pin == QLatin1String("1234") ? PinCheck::Outcome::right : PinCheck::Outcome::wrong, 0});
            },
            [](std::function<void(bool)> done) { done(false); }, [&opened] { opened = true; }, false, clock);
        screen.show();
        QTest::keyClicks(screen.pinField()->edit(), typed);
        QCOMPARE(screen.pinField()->text(), fieldText);
        QVERIFY(screen.pinField()->obscured());
        QTest::keyClick(screen.pinField()->edit(), Qt::Key_Return);
        QCOMPARE(screen.errorText(), error.isEmpty() ? QString() : lt(qPrintable(error)));
        QCOMPARE(asked, checked.isEmpty() ? QStringList() : QStringList{checked});
        QCOMPARE(opened, unlocked);
        // After any outcome the screen is idle again and keeps the typed text, even after a wrong
        // PIN.
        QVERIFY(!screen.busy());
        QVERIFY(screen.unlockButton()->isEnabled());
        QCOMPARE(screen.pinField()->text(), fieldText);
        QVERIFY(!screen.biometricButton());
    }

    // While a PIN is being checked, nothing else is submitted.
    void busyIgnoresSubmits()
    {
        FakeMonotonicClock clock;
        int checks = 0;
        std::function<void(PinCheck)> pending;
        AppLockScreen screen(
            [&](const QString&, std::function<void(PinCheck)> done, std::function<void(const QString&)>) {
                ++checks;
                pending = done;
            },
            [](std::function<void(bool)> done) { done(false); }, [] {}, true, clock);
        typePin(&screen, QStringLiteral("4321"));
        screen.submit();
        QVERIFY(screen.busy());
        QVERIFY(!screen.unlockButton()->isEnabled());
        QVERIFY(!screen.biometricButton()->isEnabled());
        // While busy, neither a second submit nor a fingerprint request reaches the check.
        screen.submit();
        screen.useBiometrics();
        QCOMPARE(checks, 1);
        pending({PinCheck::Outcome::wrong, 0});
        QVERIFY(!screen.busy());
        QCOMPARE(screen.errorText(), lt("app_lock_pin_invalid"));
    }

    // After too many wrong PINs the field waits, counting down, then comes back.
    void waitingDisablesTheField()
    {
        FakeMonotonicClock clock;
        AppLockScreen screen(
            [](const QString&, std::function<void(PinCheck)> done, std::function<void(const QString&)>) {
                // Every check answers wrong with a 30 s wait, so one submit is enough to start the
                // wait.
                done({PinCheck::Outcome::wrong, 30'000});
            },
            [](std::function<void(bool)> done) { done(false); }, [] {}, false, clock);
        screen.show();
        typePin(&screen, QStringLiteral("9999"));
        screen.submit();
        QVERIFY(screen.waiting());
        QVERIFY(!screen.pinField()->isEnabled());
        QVERIFY(!screen.unlockButton()->isEnabled());
        QCOMPARE(screen.errorText(), L::fmt(QStringLiteral("app_lock_wait"), {{QStringLiteral("time"), QStringLiteral("0:30")}}));
        // At 29 001 ms in, 999 ms remain and round up to 0:01. refreshWait is called directly, so
        // no real time has to pass.
        clock.advanceMillis(29'001);
        screen.refreshWait();
        QCOMPARE(screen.errorText(), L::fmt(QStringLiteral("app_lock_wait"), {{QStringLiteral("time"), QStringLiteral("0:01")}}));
        QVERIFY(screen.waiting());
        // The last 999 ms bring the remaining time to zero, which ends the wait, enables the field
        // again and clears the message.
        clock.advanceMillis(999);
        screen.refreshWait();
        QVERIFY(!screen.waiting());
        QVERIFY(screen.pinField()->isEnabled());
        QVERIFY(screen.unlockButton()->isEnabled());
        QCOMPARE(screen.errorText(), QString());
    }

    void waitText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Times round up to whole seconds and print as minutes and two-digit seconds, so 29 001 ms
        // shows as 0:30 and 900 000 ms as 15:00.
        QTest::newRow("30 s") << qint64(30'000) << "0:30";
        QTest::newRow("rounded up") << qint64(29'001) << "0:30";
        QTest::newRow("15 min") << qint64(900'000) << "15:00";
        QTest::newRow("none") << qint64(0) << "0:00";
    }

    void waitText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(quillora::waitText(ms), text);
    }

    // With a reader, the fingerprint is asked for once the screen shows; a
    // failure leaves the PIN usable.
    void biometricAttemptStartsByItself()
    {
        FakeMonotonicClock clock;
        int attempts = 0;
        bool opened = false;
        // true as the fourth argument offers the fingerprint. The attempt should start from
        // showing the screen, so the test polls for it rather than calling useBiometrics.
        AppLockScreen screen(
            [](const QString&, std::function<void(PinCheck)> done, std::function<void(const QString&)>) {
                done({PinCheck::Outcome::right, 0});
            },
            [&attempts](std::function<void(bool)> done) {
                ++attempts;
                done(false);
            },
            [&opened] { opened = true; }, true, clock);
        QVERIFY(screen.biometricButton());
        screen.show();
        QTRY_COMPARE(attempts, 1);
        QCOMPARE(screen.errorText(), lt("app_lock_biometric_failed"));
        QVERIFY(!opened);
        typePin(&screen, QStringLiteral("1234"));
        screen.submit();
        QVERIFY(opened);
        // Hiding and showing the screen again after the unlock does not start a second attempt.
        screen.hide();
        screen.show();
        QCoreApplication::processEvents();
        QCOMPARE(attempts, 1);
    }

    void gateWithoutLockOpensAtOnce()
    {
        LockWorld world;
        GateUnderTest g(world);
        // Right after construction the gate is still reading the store, and it settles later on
        // its own.
        QVERIFY(g.gate->loading());
        QSignalSpy settled(g.gate.get(), &AppLockGate::settled);
        QVERIFY(settled.wait());
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::child);
        QCOMPARE(g.started, 1);
        // The session is marked unlocked even though no PIN was asked for.
        QVERIFY(world.session->unlocked);
    }

    // Switched on, but the PIN is missing: let in, as before any PIN was set.
    void gateSwitchedOnWithoutPinOpens()
    {
        LockWorld world;
        world.lock().setEnabled(true);
        GateUnderTest g(world);
        QSignalSpy settled(g.gate.get(), &AppLockGate::settled);
        QVERIFY(settled.wait());
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::child);
    }

    // The PIN opens the gate once; coming back before the auto-lock time
    // keeps it open, at the time it locks again, with 0 never.
    void gateLocksAndRelocks_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<qint64>("awayMs");
        QTest::addColumn<bool>("relocks");
        QTest::newRow("5 min, back after 4:59") << 5 << qint64(299'000) << false;
        QTest::newRow("5 min, back after 5:00") << 5 << qint64(300'000) << true;
        QTest::newRow("never, back after a day") << 0 << qint64(86'400'000) << false;
    }

    void gateLocksAndRelocks()
    {
        QFETCH(int, minutes);
        QFETCH(qint64, awayMs);
        QFETCH(bool, relocks);
        LockWorld world;
        world.lockWithPin(QStringLiteral("2580"), minutes);
        GateUnderTest g(world);
        QSignalSpy settled(g.gate.get(), &AppLockGate::settled);
        QVERIFY(settled.wait());
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::lockScreen);
        QCOMPARE(g.started, 0);
        AppLockScreen* screen = g.gate->lockScreen();
        QVERIFY(!screen->biometricButton());  // the user has not allowed the reader

        QSignalSpy unlocked(g.gate.get(), &AppLockGate::unlocked);
        typePin(screen, QStringLiteral("2580"));
        // The PIN is submitted with Return in the field, as a user would, rather than through
        // submit().
        QTest::keyClick(screen->pinField()->edit(), Qt::Key_Return);
        QVERIFY(unlocked.wait());
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::child);
        QCOMPARE(g.started, 1);

        QSignalSpy relocked(g.gate.get(), &AppLockGate::relocked);
        // The time away is measured on the monotonic clock. The lifecycle's resumed signal makes
        // the gate decide at once, so the assertions follow without waiting.
        world.monotonic.advanceMillis(awayMs);
        emit world.lifecycle.resumed();
        QCOMPARE(relocked.size(), relocks ? 1 : 0);
        QCOMPARE(g.gate->showing(), relocks ? AppLockGate::Showing::lockScreen : AppLockGate::Showing::child);
        if (!relocks)
            return;
        // The second unlock does not start the home's handling again.
        typePin(g.gate->lockScreen(), QStringLiteral("2580"));
        g.gate->lockScreen()->submit();
        QVERIFY(unlocked.wait());
        QCOMPARE(g.started, 1);
    }

    // On, but the PIN cannot be read: nobody gets in until it can.
    void unreadableStoreOffersRetry()
    {
        LockWorld world;
        world.lockWithPin(QStringLiteral("1470"));
        // Only the PIN read fails, so the switch still reads as on. That is the unreadable case,
        // not the missing-PIN one that lets the user in.
        world.store.failingReads = {QString::fromLatin1(AppLockService::kHashKey)};
        GateUnderTest g(world);
        QSignalSpy settled(g.gate.get(), &AppLockGate::settled);
        QVERIFY(settled.wait());
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::retry);
        QCOMPARE(g.started, 0);
        auto* retry = g.gate->findChild<QPushButton*>(QStringLiteral("lockRetry"));
        QVERIFY(retry && retry->isVisible());
        QCOMPARE(g.gate->findChild<StatusCard*>(QStringLiteral("lockUnreadable"))->text(), lt("app_lock_store_unreadable"));

        // Still failing: still no way in.
        retry->click();
        // Each retry reads the store again and emits settled when it is done.
        QVERIFY(settled.wait());
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::retry);

        // Once reads succeed, the next retry leads to the PIN screen and not straight into the
        // program.
        world.store.failingReads.clear();
        retry->click();
        QVERIFY(settled.wait());
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::lockScreen);
    }

    // Wrong PINs through the real store: the fifth starts the wait, which a
    // restart of the program does not end.
    void wrongPinsWaitAcrossARestart()
    {
        LockWorld world;
        world.lockWithPin(QStringLiteral("1111"));
        {
            // Scoped so that this gate and its screen are gone before the restart.
            GateUnderTest g(world);
            QSignalSpy settled(g.gate.get(), &AppLockGate::settled);
            QVERIFY(settled.wait());
            AppLockScreen* screen = g.gate->lockScreen();
            for (int i = 0; i < 5; ++i) {
                typePin(screen, QStringLiteral("2222"));
                screen->submit();
                // Each check runs off the UI thread. Polling until the screen is no longer busy
                // keeps the next submit from being ignored while the previous one is still out.
                QTRY_VERIFY(!screen->busy());
            }
            QVERIFY(screen->waiting());
            QVERIFY(!screen->pinField()->isEnabled());
        }
        // The failure count and the deadline are in the store, and only the session is new.
        world.restart();
        GateUnderTest again(world);
        QSignalSpy settled(again.gate.get(), &AppLockGate::settled);
        QVERIFY(settled.wait());
        QCOMPARE(again.gate->showing(), AppLockGate::Showing::lockScreen);
        QTRY_VERIFY(again.gate->lockScreen()->waiting());
        QVERIFY(!again.gate->lockScreen()->pinField()->isEnabled());
        // Neither clock has moved, so the whole 30 s remain after the restart.
        QVERIFY(again.gate->lockScreen()->errorText().contains(QStringLiteral("0:30")));
    }

    // With the reader allowed and a finger enrolled, the fingerprint opens it.
    void fingerprintOpensTheGate()
    {
        LockWorld world;
        world.lockWithPin(QStringLiteral("3690"));
        // Allowing the reader in settings and recognising the finger is enough; no PIN is typed.
        world.store.write(QStringLiteral("settings"), QStringLiteral("biometric_auth"), QStringLiteral("true"));
        world.biometrics.recognises = true;
        GateUnderTest g(world);
        QSignalSpy unlocked(g.gate.get(), &AppLockGate::unlocked);
        QVERIFY(unlocked.wait());
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::child);
        QCOMPARE(world.biometrics.attempts.load(), 1);
    }

    // A rebuilt program (a new language) keeps an unlocked user in.
    void rebuiltGateKeepsTheUnlock()
    {
        LockWorld world;
        world.lockWithPin(QStringLiteral("2580"));
        world.session->unlocked = true;
        // An unlock stamped at the current monotonic time, as an earlier gate would leave it,
        // keeps the user in.
        world.session->lastUnlockMs = world.monotonic.elapsedMillis();
        GateUnderTest g(world);
        QSignalSpy settled(g.gate.get(), &AppLockGate::settled);
        // The gate shows the program before its store read finishes. The start callback still runs
        // once, and settling later does not move it to the lock screen.
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::child);
        QTRY_COMPARE(g.started, 1);
        QTRY_COMPARE(settled.size(), 1);
        QCOMPARE(g.gate->showing(), AppLockGate::Showing::child);
    }

    void pinDialog_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("error");
        QTest::newRow("three digits") << "123" << "123" << "app_lock_pin_length";
        // Unlike on the lock screen, an empty PIN is reported here as a length problem.
        QTest::newRow("empty") << "" << "" << "app_lock_pin_length";
        QTest::newRow("different") << "1234" << "1235" << "app_lock_pin_mismatch";
        // Both entries are trimmed before they are compared, and the trimmed PIN is what reaches
        // the save callback.
        QTest::newRow("same, blanks trimmed") << "1234 " << " 1234" << "";
        QTest::newRow("eight digits") << "12345678" << "12345678" << "";
    }

    void pinDialog()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, error);
        QStringList storedPins;
        PinDialog dialog([&storedPins](const QString& pin) { storedPins << pin; });
        dialog.show();
        QTest::keyClicks(dialog.pinField()->edit(), first);
        QTest::keyClicks(dialog.confirmField()->edit(), second);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // Return in the confirm field saves. On any error nothing reaches the callback.
        QTest::keyClick(dialog.confirmField()->edit(), Qt::Key_Return);
        if (!error.isEmpty()) {
            QCOMPARE(dialog.errorText(), lt(qPrintable(error)));
            QVERIFY(storedPins.isEmpty());
            return;
        }
        QVERIFY(accepted.wait());
        QCOMPARE(storedPins, QStringList{first.trimmed()});
    }

    void pinDialogShowsAStoreFailure()
    {
        // The save callback throws a LocalizedError, so the dialog must show it and stay
        // unaccepted. QTRY allows the message to appear after save() returns.
        PinDialog dialog([](const QString&) { throw LocalizedError::io(QStringLiteral("svc_credential_store_failed")); });
        dialog.pinField()->edit()->setText(QStringLiteral("1234"));
        dialog.confirmField()->edit()->setText(QStringLiteral("1234"));
        dialog.save();
        QTRY_VERIFY(!dialog.errorText().isEmpty());
        QVERIFY(dialog.result() != QDialog::Accepted);
    }

    // The switch needs a PIN first: cancelling the dialog leaves it off;
    // saving one switches it on; switching off keeps the PIN.
    void settingsSwitchNeedsAPin()
    {
        LockWorld world;
        world.biometrics.available = false;
        QWidget window;
        // The section gets only the store, the random source, the wall clock, the reader and the
        // hashing cost, with no session or monotonic clock.
        auto* section = new AppLockSettingsSection({world.store, world.random, world.clock, world.biometrics, kCheap}, &window);
        window.show();
        QSignalSpy loaded(section, &AppLockSettingsSection::loaded);
        QVERIFY(loaded.wait());
        QVERIFY(!section->lockSwitch()->isChecked());
        // With no reader the fingerprint row is hidden and disabled, and the auto-lock choice
        // starts at 5 minutes.
        QVERIFY(!section->biometricSwitch()->isVisibleTo(section));
        QVERIFY(!section->biometricSwitch()->isEnabled());
        QCOMPARE(section->autoLockChoice()->currentData().toInt(), 5);

        // Turning the switch on opens the PIN dialog and leaves the switch unchecked while the
        // dialog is open.
        section->lockSwitch()->click();
        PinDialog* dialog = section->pinDialog();
        QVERIFY(dialog);
        QVERIFY(!section->lockSwitch()->isChecked());
        // Rejecting the dialog stores nothing: there is no PIN and the lock stays off.
        dialog->reject();
        QCoreApplication::processEvents();
        QVERIFY(!section->lockSwitch()->isChecked());
        QVERIFY(!world.lock().isEnabled());
        QVERIFY(!world.lock().hasPin());

        QSignalSpy changed(section, &AppLockSettingsSection::changed);
        section->lockSwitch()->click();
        dialog = section->pinDialog();
        QVERIFY(dialog);
        dialog->pinField()->edit()->setText(QStringLiteral("8642"));
        dialog->confirmField()->edit()->setText(QStringLiteral("8642"));
        // Saving a PIN checks the switch and enables the lock. The changed signal marks the end of
        // the write.
        dialog->save();
        QVERIFY(changed.wait());
        QVERIFY(section->lockSwitch()->isChecked());
        QVERIFY(section->pinSet());
        QVERIFY(world.lock().isEnabled());
        QVERIFY(world.lock().verifyPin(QStringLiteral("8642")));

        // Switching off writes "false" to the switch key and leaves the PIN stored.
        section->lockSwitch()->click();
        QVERIFY(changed.wait());
        QVERIFY(!world.lock().isEnabled());
        QCOMPARE(world.store.read(kNs, QString::fromLatin1(AppLockService::kEnabledKey)), QStringLiteral("false"));
        QVERIFY(world.lock().hasPin());

        // Picking the entry whose data is 0 stores "0", the never setting.
        section->autoLockChoice()->setCurrentIndex(section->autoLockChoice()->findData(0));
        QVERIFY(changed.wait());
        QCOMPARE(world.store.read(QStringLiteral("settings"), QStringLiteral("auto_lock_minutes")), QStringLiteral("0"));
    }

    // The fingerprint row shows only with a reader, works only while the lock
    // is on, and switches on only after a recognised finger.
    void settingsFingerprintRow()
    {
        LockWorld world;
        // The reader is available by default and the lock is on with a PIN, so the fingerprint row
        // is shown and usable.
        world.lockWithPin(QStringLiteral("1234"));
        QWidget window;
        auto* section = new AppLockSettingsSection({world.store, world.random, world.clock, world.biometrics, kCheap}, &window);
        window.show();
        QSignalSpy loaded(section, &AppLockSettingsSection::loaded);
        QVERIFY(loaded.wait());
        QVERIFY(section->biometricSwitch()->isVisible());
        QVERIFY(section->biometricSwitch()->isEnabled());
        QSignalSpy changed(section, &AppLockSettingsSection::changed);

        world.biometrics.recognises = false;
        // With an unrecognised finger the switch stays off and "false" is stored.
        section->biometricSwitch()->click();
        QVERIFY(changed.wait());
        QVERIFY(!section->biometricSwitch()->isChecked());
        QCOMPARE(world.store.read(QStringLiteral("settings"), QStringLiteral("biometric_auth")), QStringLiteral("false"));

        world.biometrics.recognises = true;
        section->biometricSwitch()->click();
        QVERIFY(changed.wait());
        QVERIFY(section->biometricSwitch()->isChecked());
        QCOMPARE(world.store.read(QStringLiteral("settings"), QStringLiteral("biometric_auth")), QStringLiteral("true"));

        // Turning the lock off disables the fingerprint row.
        section->lockSwitch()->click();
        QVERIFY(changed.wait());
        QVERIFY(!section->biometricSwitch()->isEnabled());
    }
};

// QTEST_MAIN rather than the GUI-less form, since these tests create widgets.
QTEST_MAIN(TstAppLockScreens)
#include "tst_app_lock_screens.moc"
