// Black-box checks of `quillora-cli combined` and `quillora-cli inspect`, run
// with a throwaway HOME.

#include "CombinedTestKit.h"
#include "support/CliRunner.h"

#include <QTest>

using namespace quillora;
using namespace quillora::test;

// Drives the command-line binary as a separate process and checks its exit code, standard output
// and reported error key. initTestCase requires the binary's path in QUILLORA_CLI. The error-key
// checks here always pair with exit code 2, while the slots only assert exit code 1 for cases
// checked without a key.
class TestCombinedCli : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    // Holds the password file, the source and every output folder, apart from the throwaway home
    // in _home.
    QTemporaryDir _dir;
    QString _passwordFile;
    QString _source;
    // 4096 bytes from SeededRandom(9), so the source is the same on every run and its SHA-256 can
    // be compared with the CLI's digest.
    QByteArray _plain;

    // Every invocation gets a throwaway HOME built from _home, so settings written by one run are
    // the only ones another run can see.
    CliResult run(const QStringList& args) { return runCli(args, {}, throwawayHomeEnvironment(_home.path())); }

    // Creates the named subfolder of _dir on demand. mkpath also succeeds when the folder already
    // exists, so usageAndRefusals can call outDir("none") twice and get the same empty folder.
    QString outDir(const QString& name)
    {
        const QString d = _dir.filePath(name);
        QDir().mkpath(d);
        return d;
    }

    // Always writes into the "out" folder and returns standard output, which on success is the
    // container's path. A failed run only logs its key here, so the failure shows up later as a
    // path assertion in the caller.
    QString encrypt(const QStringList& extra)
    {
        const CliResult r = run(QStringList{"combined", "encrypt", _source, "--out-dir", outDir("out")} + extra);
        if (r.exitCode != 0)
            qWarning() << r.key;
        return QString::fromUtf8(r.out);
    }

private slots:
    void initTestCase()
    {
        // Every slot runs the binary named by this variable, so the whole case stops here when it
        // is unset.
        QVERIFY(!qEnvironmentVariable("QUILLORA_CLI").isEmpty());
        _passwordFile = _dir.filePath(QStringLiteral("pw"));
        writeFile(_passwordFile, kStrongPassword.toUtf8() + "\n");
        SeededRandom r(9);
        _plain = r.bytes(4096);
        _source = _dir.filePath(QStringLiteral("letter.odt"));
        writeFile(_source, _plain);
    }

    // The target is 55.755814,37.617635 with a 200 m radius, and the decryption position
    // 55.7558,37.6176 lies well inside it. In `and` both password and position are needed, so
    // leaving the password out gives error_password_required. A distant position with no password
    // gives `or` nothing it can open.
    void geoAndPasswordRoundTrip()
    {
        const QString container =
            encrypt({"--password-file", _passwordFile, "--target", "55.755814,37.617635", "--radius", "200"});
        QVERIFY(container.endsWith(QLatin1String(".combined")));

        // --digest prints a JSON object with the plaintext's SHA-256 in hex and its extension
        // instead of writing the plaintext anywhere.
        CliResult r = run({"combined", "decrypt", container, "--mode", "and", "--position", "55.7558,37.6176",
                           "--digest", "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        const codec::Json digest = codec::parseJson(r.out.toStdString());
        QCOMPARE(QByteArray::fromStdString(digest["sha256"].get<std::string>()), crypto::sha256(_plain).toHex());
        QCOMPARE(digest["extension"].get<std::string>(), ".odt");

        r = run({"combined", "decrypt", container, "--mode", "and", "--position", "55.7558,37.6176", "--digest"});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("error_password_required"));

        r = run({"combined", "decrypt", container, "--mode", "or", "--position", "48.0,2.0", "--digest"});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("capsule_no_conditions_met"));

        // To a folder: the plaintext under the container's name.
        const QString plainDir = outDir("plain");
        // In `or` the position alone is enough. With --out-dir the plaintext is written and its
        // path is printed, keeping the source's extension.
        r = run({"combined", "decrypt", container, "--mode", "or", "--position", "55.7558,37.6176", "--out-dir",
                 plainDir});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readFile(QString::fromUtf8(r.out)), _plain);
        QVERIFY(QString::fromUtf8(r.out).endsWith(QLatin1String(".odt")));
    }

    // An in-app-only container is refused with exit 2 when asked to write to a folder, and that
    // folder stays empty. Printing a digest of the same container still succeeds.
    void inAppOnlyNeverWritten()
    {
        const QString container = encrypt({"--password-file", _passwordFile, "--in-app-only"});
        const QString plainDir = outDir("inapp");
        CliResult r = run({"combined", "decrypt", container, "--mode", "and", "--out-dir", plainDir,
                           "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("cli_combined_in_app_only"));
        QCOMPARE(entries(plainDir), QStringList());
        r = run({"combined", "decrypt", container, "--mode", "and", "--digest", "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
    }

    // inspect reports the kind, the beacon and the header without opening anything. Envelope
    // fields holding key material are absent from the output, while target coordinates stay as the
    // header's decimal strings, so 10 shows as "10.0". A signature verdict appears only for
    // military containers.
    void inspect()
    {
        const QString container =
            encrypt({"--password-file", _passwordFile, "--target", "10,20", "--radius", "5", "--instruction", "hi"});
        CliResult r = run({"inspect", container});
        QCOMPARE(r.exitCode, 0);
        const codec::Json j = codec::parseJson(r.out.toStdString());
        QCOMPARE(j["kind"].get<std::string>(), "combined");
        QCOMPARE(j["beacon"]["metadata"]["original_filename"].get<std::string>(), "letter.odt");
        const codec::Json envelopes = j["header"]["envelopes"];
        // Every listed field must be missing from both the password and the geolocation envelope.
        // QVERIFY2 names the field that leaked.
        for (const char* secret : {"nonce", "mac", "cipherText", "salt", "encryptedGeoKey"}) {
            QVERIFY2(!envelopes["password"].contains(secret) && !envelopes["geolocation"].contains(secret), secret);
        }
        QCOMPARE(envelopes["geolocation"]["targetLatitude"].get<std::string>(), "10.0");
        QVERIFY(!j.contains("signature"));

        const QString military = encrypt({"--password-file", _passwordFile, "--military"});
        r = run({"inspect", military});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(codec::parseJson(r.out.toStdString())["signature"].get<std::string>(), "valid");

        // Plain text with neither a beacon nor a combined header is refused with its own key
        // instead of being misread.
        const QString other = _dir.filePath(QStringLiteral("other.bin"));
        writeFile(other, "just some bytes\n");
        r = run({"inspect", other});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("cli_inspect_unknown_format"));
    }

    // Without any condition nothing is written. An end before the start is refused by key.
    // Decrypting a file that is not a container, and a latitude of 91, are only checked for exit
    // code 1.
    void usageAndRefusals()
    {
        CliResult r = run({"combined", "encrypt", _source, "--out-dir", outDir("none")});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("capsule_no_conditions"));
        QCOMPARE(entries(outDir("none")), QStringList());
        r = run({"combined", "encrypt", _source, "--start", "2027-01-02T10:00", "--end", "2027-01-01T10:00"});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("svc_feat_combined_end_not_after_start"));
        r = run({"combined", "decrypt", _source, "--digest"});
        QCOMPARE(r.exitCode, 1);
        r = run({"combined", "encrypt", _source, "--target", "91,0", "--radius", "5"});
        QCOMPARE(r.exitCode, 1);
    }
};

QTEST_GUILESS_MAIN(TestCombinedCli)
#include "tst_combined_cli.moc"
