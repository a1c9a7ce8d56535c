#include "SecureSettingsChecks.h"

#include "core/platform/SecretServiceCredentialStore.h"
#include "core/storage/CredentialStores.h"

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
};

QTEST_GUILESS_MAIN(TstSecureSettingsKeyring)
#include "tst_secure_settings_keyring.moc"
