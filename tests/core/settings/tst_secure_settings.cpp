/*
 * Runs the shared settings checks against the in-memory and the encrypted-file credential stores.
 * It then checks how the file store behaves on disk. The file must be created with mode 0600
 * inside a folder that did not exist yet. Its bytes must contain neither the namespace nor the
 * value. A second instance must read what the first one wrote. A single changed byte must make
 * reads throw LocalizedError.
 */
#include "SecureSettingsChecks.h"

#include "core/storage/CredentialStores.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace quillora;

class TstSecureSettings : public QObject {
    Q_OBJECT
private slots:
    void inMemoryStore()
    {
        InMemoryCredentialStore store;
        test::checkSecureSettings(store);
    }

    void encryptedFileStore()
    {
        QTemporaryDir dir;
        EncryptedFileCredentialStore store(dir.path() + QStringLiteral("/credentials.bin"));
        test::checkSecureSettings(store);
    }

    void fileStoreIsPrivateAndNeverPlain()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/sub/credentials.bin");
        {
            EncryptedFileCredentialStore store(path);
            store.write(QStringLiteral("applock"), QStringLiteral("pin"), QStringLiteral("needle-1234"));
            // This store reports false here, even though the raw bytes below must not show the
            // value.
            QVERIFY(!store.encryptedAtRest());
        }
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        QVERIFY(!raw.contains("needle-1234"));
        QVERIFY(!raw.contains("applock"));

        // A second instance (another process) reads what the first wrote.
        EncryptedFileCredentialStore again(path);
        QCOMPARE(again.read(QStringLiteral("applock"), QStringLiteral("pin")).value_or(QString()), QStringLiteral("needle-1234"));

        // A damaged file is one clear error, never a crash or garbage.
        f.close();
        QFile w(path);
        QVERIFY(w.open(QIODevice::ReadWrite));
        // Flips the lowest bit of the last byte, leaving the rest of the file as written.
        w.seek(raw.size() - 1);
        w.write(QByteArray(1, static_cast<char>(raw.back() ^ 1)));
        w.close();
        QVERIFY_THROWS_EXCEPTION(LocalizedError, again.read(QStringLiteral("applock"), QStringLiteral("pin")));
    }
};

QTEST_GUILESS_MAIN(TstSecureSettings)
#include "tst_secure_settings.moc"
