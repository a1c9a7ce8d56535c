#include "SecureSettingsChecks.h"

#include "core/platform/SecretServiceCredentialStore.h"
#include "core/storage/CredentialStores.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace quillora;

// Runs inside a private session bus with an unlocked gnome-keyring.
class TstSecureSettingsKeyring : public QObject {
    Q_OBJECT
private slots:
    void secretServiceStore()
    {
        QVERIFY2(SecretServiceCredentialStore::isAvailable(), "no Secret Service in the test session");
        SecretServiceCredentialStore store;
        QVERIFY(store.encryptedAtRest());
        test::checkSecureSettings(store);
    }

    void factoryPicksTheSecretService()
    {
        auto store = createSystemCredentialStore(QDir::tempPath());
        QVERIFY(store->encryptedAtRest());
    }

    // Values a run without the Secret Service left in the fallback file are
    // not stranded there: the next store that finds the Secret Service moves
    // them in (the file's are the newer ones) and removes the file.
    void valuesLeaveTheFallbackFile()
    {
        QTemporaryDir appData;
        const QString file = appData.filePath(QStringLiteral("credentials.bin"));
        {
            EncryptedFileCredentialStore fallback(file);
            fallback.write(QStringLiteral("applock"), QStringLiteral("pin"), QStringLiteral("from the file"));
            fallback.write(QStringLiteral("settings"), QStringLiteral("theme"), QStringLiteral("dark"));
        }
        SecretServiceCredentialStore service;
        service.write(QStringLiteral("applock"), QStringLiteral("pin"), QStringLiteral("older"));

        auto store = createSystemCredentialStore(appData.path());
        QVERIFY(store->encryptedAtRest());
        QCOMPARE(store->read(QStringLiteral("applock"), QStringLiteral("pin")).value_or(QString()), QStringLiteral("from the file"));
        QCOMPARE(store->read(QStringLiteral("settings"), QStringLiteral("theme")).value_or(QString()), QStringLiteral("dark"));
        QVERIFY(!QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(TstSecureSettingsKeyring)
#include "tst_secure_settings_keyring.moc"
