/*
 * Tests the non-GUI settings rules. They cover how cleanup controls change the cleanup state, how
 * a trust document's language and file path are chosen, how each server list checks its lines, how
 * server lists are stored and read back, what a full reset keeps, and how time diagnostics are
 * read. Most cases are data-driven through QTest columns. The storage tests build an in-memory
 * credential store and preferences, and initialize a SecureSettingsService on that store before
 * any read or write.
 */
#include "core/platform/CredentialStore.h"
#include "core/platform/Preferences.h"
#include "core/settings/SecureSettingsService.h"
#include "core/text/LocalizedError.h"
#include "core/trust/MapServices.h"
#include "core/trust/OfflineManager.h"
#include "features/settings/SettingsRules.h"

#include <QtTest>

using namespace quillora;

// Registering CleanupState as a metatype lets it be a QTest column type and go through QFETCH.
Q_DECLARE_METATYPE(quillora::CleanupState)

class TstSettingsRules : public QObject {
    Q_OBJECT

private slots:
    // The rows read CleanupState as {enabled, days, delete files, delete temp}. Turning cleanup on
    // with 0 days picks 30, and turning it off keeps the days. Choosing days above 0 turns it on,
    // and choosing 0 turns it off and stores 0. The file and temp choices are always stored, but
    // they run only while cleanup is on with days above 0.
    void cleanupRules_data()
    {
        QTest::addColumn<CleanupState>("before");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("value");
        QTest::addColumn<CleanupState>("after");
        QTest::addColumn<bool>("runs");
        const CleanupState off{};
        const CleanupState on30{true, 30, false, false};
        // For the "auto", "files" and "temp" controls, value 1 means checked and 0 means
        // unchecked; for "days" it is the day count.
        QTest::newRow("on with no days picks 30") << off << "auto" << 1 << on30 << true;
        QTest::newRow("on keeps chosen days") << CleanupState{false, 90, false, false} << "auto" << 1
                                              << CleanupState{true, 90, false, false} << true;
        QTest::newRow("off never runs") << on30 << "auto" << 0 << CleanupState{false, 30, false, false} << false;
        QTest::newRow("90 days turns it on and runs") << off << "days" << 90 << CleanupState{true, 90, false, false}
                                                      << true;
        QTest::newRow("0 days turns it off") << on30 << "days" << 0 << CleanupState{false, 0, false, false} << false;
        QTest::newRow("files while on runs") << on30 << "files" << 1 << CleanupState{true, 30, true, false} << true;
        QTest::newRow("files while off only stores") << off << "files" << 1 << CleanupState{false, 0, true, false}
                                                     << false;
        QTest::newRow("temp while on runs") << on30 << "temp" << 1 << CleanupState{true, 30, false, true} << true;
        QTest::newRow("temp while on without days") << CleanupState{true, 0, false, false} << "temp" << 1
                                                    << CleanupState{true, 0, false, true} << false;
    }
    void cleanupRules()
    {
        QFETCH(CleanupState, before);
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(CleanupState, after);
        QFETCH(bool, runs);
        // Each control name picks one rule function; anything other than the first three names
        // falls through to the temp toggle.
        CleanupChange change;
        if (control == QLatin1String("auto"))
            change = cleanup_rules::autoCleanupToggled(before, value != 0);
        else if (control == QLatin1String("days"))
            change = cleanup_rules::daysChosen(before, value);
        else if (control == QLatin1String("files"))
            change = cleanup_rules::deleteFilesChosen(before, value != 0);
        else
            change = cleanup_rules::deleteTempToggled(before, value != 0);
        // The whole state is compared with ==, and the run flag is checked separately, because a
        // change can store a new state without running.
        QVERIFY(change.state == after);
        QCOMPARE(change.runNow, runs);
    }

    // The locale's language part wins when it has one. It is lower-cased, may use a dash or an
    // underscore, and the deprecated code iw becomes he. The "C" locale is ignored, so the chosen
    // language is used. With nothing chosen the current language is used, and with nothing at all
    // English.
    void trustDocumentLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("language");
        QTest::newRow("locale wins") << "de_DE" << "fr" << "ru" << "de";
        QTest::newRow("dash and case") << "PT-br" << "" << "" << "pt";
        QTest::newRow("deprecated code") << "iw_IL" << "" << "" << "he";
        QTest::newRow("C locale falls to the choice") << "C" << "it" << "ru" << "it";
        QTest::newRow("nothing chosen: current") << "" << "" << "tr" << "tr";
        QTest::newRow("nothing at all") << "" << "" << "" << "en";
    }
    void trustDocumentLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, chosen);
        QFETCH(QString, current);
        QFETCH(QString, language);
        QCOMPARE(quillora::trustDocumentLanguage(locale, chosen, current), language);
    }

    // The requested language is used when its file exists, then English, then Russian. The last
    // row expects Italian although Turkish comes first in the available list, so the order there
    // is the function's own, not the list's; with no file at all the path is empty.
    void trustDocumentFallback_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("available");
        QTest::addColumn<QString>("used");
        const QStringList all{"ru", "en", "de", "es", "fr", "it", "pt", "tr"};
        QTest::newRow("german has it") << "de" << all << "de";
        QTest::newRow("unsupported language") << "ja" << all << "en";
        QTest::newRow("no english: russian") << "ja" << QStringList{"ru", "tr"} << "ru";
        QTest::newRow("neither: the first that has it") << "ja" << QStringList{"tr", "it"} << "it";
        QTest::newRow("none") << "de" << QStringList() << "";
    }
    void trustDocumentFallback()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, available);
        QFETCH(QString, used);
        // The existence check is injected and returns true only for root + language +
        // "/PUBLIC_SECURITY_MODEL.md" paths of the listed languages, so no real files are read.
        const QString path = trustDocumentPath(QStringLiteral("PUBLIC_SECURITY_MODEL.md"), language, [&](const QString& p) {
            for (const QString& lang : available)
                if (p == QString::fromLatin1(kTrustDocumentRoot) + lang + QStringLiteral("/PUBLIC_SECURITY_MODEL.md"))
                    return true;
            return false;
        });
        QCOMPARE(path, used.isEmpty() ? QString()
                                      : QString::fromLatin1(kTrustDocumentRoot) + used + QStringLiteral("/PUBLIC_SECURITY_MODEL.md"));
    }

    // Every listed trust document must exist on disk in both English and Russian, the two fallback
    // languages; on failure the missing path is printed.
    void everyTrustDocumentShipsInBothFallbackLanguages()
    {
        for (const TrustDocument& doc : trustDocuments())
            for (const char* lang : {"en", "ru"}) {
                const QString path = QString::fromLatin1(kTrustDocumentRoot) + QString::fromLatin1(lang) + u'/' + doc.file;
                QVERIFY2(QFile::exists(path), qPrintable(path));
            }
    }

    // Each row holds the list kind as an int, the lines to check, and the index of the first
    // invalid line, or -1 when all lines pass.
    void serverLines_data()
    {
        QTest::addColumn<int>("list");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("firstBad");
        const int ntp = int(ServerList::timeServers), probes = int(ServerList::connectivityProbes),
                  dns = int(ServerList::dnsProbes), tiles = int(ServerList::mapTiles),
                  search = int(ServerList::addressSearch);
        QTest::newRow("ntp names and ports") << ntp << QStringList{"pool.ntp.org", "127.0.0.1:1123", "[::1]:123", ""} << -1;
        QTest::newRow("ntp empty is offline") << ntp << QStringList{} << -1;
        QTest::newRow("ntp bad port") << ntp << QStringList{"pool.ntp.org", "host:99999"} << 1;
        QTest::newRow("ntp two in a line") << ntp << QStringList{"a.example,b.example"} << 0;
        // Probe lines need an http or https scheme and a host.
        QTest::newRow("probe https") << probes << QStringList{"https://example.test/generate_204"} << -1;
        QTest::newRow("probe other scheme") << probes << QStringList{"ftp://example.test/"} << 0;
        QTest::newRow("probe no host") << probes << QStringList{"http://"} << 0;
        QTest::newRow("dns host") << dns << QStringList{"example.com"} << -1;
        // A DNS host containing a blank is invalid.
        QTest::newRow("dns with blank") << dns << QStringList{"exa mple.com"} << 0;
        // A tile template needs {z}, {x} and {y}, and only one template is allowed, so the second
        // line is the first bad one.
        QTest::newRow("tiles template") << tiles << QStringList{"https://tile.example/{z}/{x}/{y}.png"} << -1;
        QTest::newRow("tiles without y") << tiles << QStringList{"https://tile.example/{z}/{x}.png"} << 0;
        QTest::newRow("tiles only one") << tiles
                                        << QStringList{"https://a.example/{z}/{x}/{y}.png", "https://b.example/{z}/{x}/{y}.png"}
                                        << 1;
        // Address search accepts an http URL with a port but rejects a bare host name without a
        // scheme.
        QTest::newRow("search http") << search << QStringList{"http://127.0.0.1:8080"} << -1;
        QTest::newRow("search no scheme") << search << QStringList{"nominatim.example"} << 0;
    }
    void serverLines()
    {
        QFETCH(int, list);
        QFETCH(QStringList, lines);
        QFETCH(int, firstBad);
        // The int column is cast back to ServerList, and an empty optional is mapped to -1 to
        // match the data.
        QCOMPARE(firstInvalidServerLine(ServerList(list), lines).value_or(-1), firstBad);
    }

    void storedListsAreWhatTheServicesRead()
    {
        InMemoryCredentialStore store;
        InMemoryPreferences preferences;
        SecureSettingsService settings(store);
        settings.initialize();
        ServerSettings servers(settings, preferences);
        // The blank line is dropped before storing, so only the two real entries reach
        // "ntp_servers".
        servers.store(ServerList::timeServers, {"127.0.0.1:1123", " ", "time.example"});
        QCOMPARE(settings.listValue(QStringLiteral("ntp_servers")), (QStringList{"127.0.0.1:1123", "time.example"}));
        servers.store(ServerList::connectivityProbes, {});
        // Reading the store's "settings" namespace directly shows that an empty probe list leaves
        // nothing stored under its key.
        QCOMPARE(store.read(QStringLiteral("settings"), QStringLiteral("connectivity_probe_urls")), QString());
        // An invalid line makes store throw LocalizedError instead of storing it.
        QVERIFY_THROWS_EXCEPTION(LocalizedError, servers.store(ServerList::dnsProbes, {"bad host"}));
        servers.store(ServerList::mapTiles, {"http://127.0.0.1:9/{z}/{x}/{y}.png"});
        // Map tiles are kept in preferences through MapSettings, not in the secure settings.
        QCOMPARE(MapSettings::read(preferences).tileUrlTemplate, QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
        servers.restoreDefaults(ServerList::mapTiles);
        QCOMPARE(MapSettings::read(preferences).tileUrlTemplate, MapSettings::defaults().tileUrlTemplate);
        servers.restoreDefaults(ServerList::timeServers);
        QCOMPARE(servers.lines(ServerList::timeServers), defaultServerLines(ServerList::timeServers));
        // Guards against the default comparison passing only because both lists are empty.
        QVERIFY(!defaultServerLines(ServerList::timeServers).isEmpty());
    }

    void resetKeepsTheLockTheKeysAndTheClock()
    {
        InMemoryCredentialStore store;
        InMemoryPreferences preferences;
        SecureSettingsService settings(store);
        settings.initialize();
        // Seeds the app lock, a key and the trusted-time score, which reset must leave alone, next
        // to settings it must restore.
        store.write(QStringLiteral("applock"), QStringLiteral("pin_hash"), QStringLiteral("h"));
        store.write(QStringLiteral("keystore"), QStringLiteral("key_1"), QStringLiteral("k"));
        store.write(QString::fromLatin1(trusted_time_keys::kNamespace),
                    QString::fromLatin1(trusted_time_keys::kReliabilityScore), QStringLiteral("80"));
        settings.setSecureDeletion(false);
        settings.setGeoTrustProfile(QStringLiteral("balanced"));
        settings.setValue(QStringLiteral("ntp_servers"), QStringLiteral("127.0.0.1:1123"));
        preferences.setValue(QString::fromLatin1(MapSettings::kGeocoderUrlKey), QStringLiteral("http://127.0.0.1:1"));
        preferences.setValue(QStringLiteral("selected_language"), QStringLiteral("de"));

        resetAllSettings(settings, preferences);

        QCOMPARE(store.read(QStringLiteral("applock"), QStringLiteral("pin_hash")), QStringLiteral("h"));
        QCOMPARE(store.read(QStringLiteral("keystore"), QStringLiteral("key_1")), QStringLiteral("k"));
        QCOMPARE(readTimeDiagnostics(store).reliabilityScore, 80);
        // After reset, secure deletion is back on, the geo profile is strict, the time servers are
        // the defaults, beacon monitoring is off and the geocoder URL preference is removed.
        QVERIFY(settings.isSecureDeletionEnabled());
        QCOMPARE(settings.geoTrustProfile(), QStringLiteral("strict"));
        QCOMPARE(settings.listValue(QStringLiteral("ntp_servers")), defaultServerLines(ServerList::timeServers));
        QVERIFY(!settings.isBeaconMonitoringEnabled());
        QVERIFY(!preferences.value(QString::fromLatin1(MapSettings::kGeocoderUrlKey)));
        // The language is the user's own choice, not a setting to reset.
        QCOMPARE(preferences.value(QStringLiteral("selected_language")), QStringLiteral("de"));
    }

    void diagnosticsReadWhatTheClockStored()
    {
        InMemoryCredentialStore store;
        // With nothing stored the score reads as 50 and there is no last sync.
        QCOMPARE(readTimeDiagnostics(store).reliabilityScore, 50);
        QVERIFY(!readTimeDiagnostics(store).lastSync);
        const QString ns = QString::fromLatin1(trusted_time_keys::kNamespace);
        store.write(ns, QString::fromLatin1(trusted_time_keys::kReliabilityScore), QStringLiteral("140"));
        store.write(ns, QString::fromLatin1(trusted_time_keys::kLastSyncTimestamp), QStringLiteral("1700000000000"));
        const TimeDiagnostics d = readTimeDiagnostics(store);
        // A stored score of 140 is capped at 100, and the last-sync text is read as milliseconds
        // since the epoch.
        QCOMPARE(d.reliabilityScore, 100);
        QCOMPARE(d.lastSync->toMSecsSinceEpoch(), 1700000000000LL);
    }
};

// No widgets are used, so the suite runs without a GUI application.
QTEST_GUILESS_MAIN(TstSettingsRules)
#include "tst_settings_rules.moc"
