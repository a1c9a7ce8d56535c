/*
 * One shared routine runs the same sequence of settings checks against any CredentialStore, so
 * each backend test only has to build its store and pass it in. It first clears the "settings" and
 * "applock" namespaces, so leftovers from an earlier run cannot change the defaults. It then walks
 * through these stages in order: use before initialize, fresh defaults, reading malformed stored
 * text, setters, typed generic values, and reset. Each stage reads what the one before wrote, so
 * the order must stay. At the end it clears both namespaces again.
 */
#pragma once

// The same checks run against every credential store the settings can sit on.

#include "core/platform/CredentialStore.h"
#include "core/settings/SecureSettingsService.h"
#include "core/text/LocalizedError.h"

#include <QtTest>

namespace quillora::test {

// The store is borrowed, and the service reads through it on each call. Text written straight into
// the store is therefore seen by the getters right away, with no reload.
inline void checkSecureSettings(CredentialStore& store)
{
    store.removeAll(QStringLiteral("settings"));
    store.removeAll(QStringLiteral("applock"));
    SecureSettingsService settings(store);

    // Nothing works before initialize().
    QVERIFY_THROWS_EXCEPTION(LocalizedError, settings.autoLockMinutes());
    settings.initialize();

    // A fresh store: secure deletion and notifications on, the rest off.
    QCOMPARE(settings.isSecureDeletionEnabled(), true);
    QCOMPARE(settings.areNotificationsEnabled(), true);
    QCOMPARE(settings.isBiometricAuthEnabled(), false);
    QCOMPARE(settings.isBeaconMonitoringEnabled(), false);
    QCOMPARE(settings.isCapsuleAutoCleanupEnabled(), false);
    QCOMPARE(settings.capsuleDeleteFiles(), false);
    QCOMPARE(settings.capsuleDeleteTemp(), false);
    QCOMPARE(settings.autoLockMinutes(), 5);
    QCOMPARE(settings.capsuleHistoryTtlDays(), 0);
    QCOMPARE(settings.geoTrustProfile(), QStringLiteral("strict"));

    // Read rules for odd stored texts.
    store.write(QStringLiteral("settings"), QStringLiteral("auto_lock_minutes"), QStringLiteral("abc"));
    store.write(QStringLiteral("settings"), QStringLiteral("capsule_history_ttl_days"), QStringLiteral("abc"));
    store.write(QStringLiteral("settings"), QStringLiteral("geo_trust_profile"), QStringLiteral("  Balanced "));
    store.write(QStringLiteral("settings"), QStringLiteral("time_trust_profile"), QStringLiteral("lenient"));
    store.write(QStringLiteral("settings"), QStringLiteral("secure_deletion"), QStringLiteral("TRUE"));
    QCOMPARE(settings.autoLockMinutes(), 5);
    QCOMPARE(settings.capsuleHistoryTtlDays(), 0);
    QCOMPARE(settings.geoTrustProfile(), QStringLiteral("balanced"));
    QCOMPARE(settings.timeTrustProfile(), QStringLiteral("strict"));
    QCOMPARE(settings.isSecureDeletionEnabled(), false);

    // Setters round-trip; profile setters normalise.
    settings.setAutoLockMinutes(15);
    settings.setCapsuleHistoryTtlDays(30);
    settings.setTimeTrustProfile(QStringLiteral(" BALANCED"));
    // Called without an argument, this leaves beacon monitoring off, as the check below requires.
    settings.setBeaconMonitoringEnabled();
    QCOMPARE(settings.autoLockMinutes(), 15);
    QCOMPARE(settings.capsuleHistoryTtlDays(), 30);
    // The raw stored text is read to show that the profile is normalised when written, not only
    // when read.
    QCOMPARE(store.read(QStringLiteral("settings"), QStringLiteral("time_trust_profile")).value_or(QString()),
             QStringLiteral("balanced"));
    QCOMPARE(settings.isBeaconMonitoringEnabled(), false);

    // Generic values are checked against their type.
    settings.setValue(QStringLiteral("ntp_servers"), QStringLiteral("127.0.0.1:12345, ,localhost"));
    QCOMPARE(settings.listValue(QStringLiteral("ntp_servers")),
             (QStringList{QStringLiteral("127.0.0.1:12345"), QStringLiteral("localhost")}));
    // A non-integer for an integer key and an unknown key are both rejected with LocalizedError.
    QVERIFY_THROWS_EXCEPTION(LocalizedError, settings.setValue(QStringLiteral("auto_lock_minutes"), QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(LocalizedError, settings.setValue(QStringLiteral("no_such_key"), QStringLiteral("1")));

    // A reset writes the defaults and leaves other namespaces alone.
    store.write(QStringLiteral("applock"), QStringLiteral("pin_hash"), QStringLiteral("kept"));
    settings.resetAll();
    // Defaults are written out explicitly, so dark_mode has a stored "true" after the reset.
    QCOMPARE(store.read(QStringLiteral("settings"), QStringLiteral("dark_mode")).value_or(QString()), QStringLiteral("true"));
    QCOMPARE(settings.autoLockMinutes(), 5);
    QCOMPARE(settings.timeTrustProfile(), QStringLiteral("strict"));
    // ntp_servers has no default, so the reset leaves it unset.
    QVERIFY(!store.read(QStringLiteral("settings"), QStringLiteral("ntp_servers")).has_value());
    QCOMPARE(store.read(QStringLiteral("applock"), QStringLiteral("pin_hash")).value_or(QString()), QStringLiteral("kept"));
    // After the reset the namespace holds exactly the twelve default keys.
    QCOMPARE(store.keys(QStringLiteral("settings")).size(), 12);

    // Runs the cleanup so that a persistent store, such as the file or keyring, starts empty for
    // the next run.
    store.removeAll(QStringLiteral("settings"));
    store.removeAll(QStringLiteral("applock"));
    QVERIFY(store.keys(QStringLiteral("settings")).isEmpty());
}

} // namespace quillora::test
