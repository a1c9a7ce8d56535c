// The exit code of quillora-cli follows the category of the failure, for
// every command: 0 done, 1 usage, 2 refused, 3 damaged, I/O or internal.

#include "core/crypto/AESService.h"
#include "support/CliRunner.h"
#include "support/Fakes.h"
#include "support/LegacyTestWriter.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

// Runs quillora-cli against inputs made once in initTestCase, one table row per command and
// outcome, checking the exit code, the reported category and, where given, the message key.
class TestCliExitCodes : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    // Holds the passwords, sources, encrypted inputs, truncated copies and output folders.
    QTemporaryDir _dir;
    QString _password;  // passes every reader's password rules
    // A second password file with a different valid password, used to provoke refusals.
    QString _wrong;
    QString _source;
    QString _simple;
    QString _combined;
    QString _capsule;
    QString _enc;
    QString _geo;

    // Every run gets the environment throwawayHomeEnvironment builds from _home, so all runs share
    // one temporary home.
    CliResult run(const QStringList& args)
    {
        return runCli(args, {}, throwawayHomeEnvironment(_home.path()));
    }
    QString path(const QString& name) const { return _dir.filePath(name); }
    // A copy of the first `bytes` bytes of `file`.
    QString head(const QString& file, const QString& name, qsizetype bytes)
    {
        writeFile(path(name), readFile(file).left(bytes));
        return path(name);
    }
    // Runs a command that must succeed and returns its standard output as the path of what it
    // created; a failure aborts the whole run with qFatal, since every row depends on these files.
    QString made(const QStringList& args)
    {
        const CliResult r = run(args);
        if (r.exitCode != 0)
            qFatal("fixture failed: %s", qPrintable(r.key));
        return QString::fromUtf8(r.out);
    }

private slots:
    void initTestCase()
    {
        // Runs the real CLI binary named by QUILLORA_CLI; without it no row can run.
        QVERIFY(!qEnvironmentVariable("QUILLORA_CLI").isEmpty());
        const QString strong = QStringLiteral("Kx7#mQ2!vLp9");
        _password = path("pw");
        writeFile(_password, strong.toUtf8() + "\n");
        _wrong = path("wrong");
        writeFile(_wrong, "Wr0ng&Pass99\n");
        _source = path("letter.txt");
        SeededRandom random(3);
        // A fixed seed makes the 3000-byte source the same on every run.
        writeFile(_source, random.bytes(3000));
        const QString message = path("message.txt");
        writeFile(message, "see you");
        QDir().mkpath(path("out"));

        _simple = made({"simple", "encrypt", _source, "--out-dir", path("out"), "--password-file", _password});
        _combined = made({"combined", "encrypt", _source, "--out-dir", path("out"), "--password-file", _password});
        _capsule = made({"capsule", "create", "--title", "Note", "--message-file", message, "--password-file", _password});

        // The legacy .enc and .geo_encrypted inputs are written by the test's own legacy writer,
        // using the same strong password.
        AESService aes(random);
        _enc = path("old.enc");
        writeFile(_enc, legacy::encOnePiece(aes, strong, QByteArray(500, 'e'), QStringLiteral(".txt")));
        _geo = path("old.geo_encrypted");
        writeFile(_geo, legacy::geoEncrypted(aes, QStringLiteral(".txt"), QByteArray(500, 'g'), strong));
    }

    void exitCodeByCategory_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("category"); // empty: none reported
        QTest::addColumn<QString>("key");      // empty: not checked

        // The parent folder is missing as well, so the file cannot exist.
        const QString missing = path("nowhere/gone.simple");
        const QStringList pw{"--password-file", _password};
        const QStringList wrong{"--password-file", _wrong};

        QTest::newRow("simple done") << (QStringList{"simple", "decrypt", _simple, "--digest"} + pw) << 0 << "" << "";
        // A password given inline as "x" exits 1 with no category reported.
        QTest::newRow("simple usage") << QStringList{"simple", "decrypt", _simple, "--password", "x"} << 1 << "" << "";
        QTest::newRow("simple refused") << (QStringList{"simple", "decrypt", _simple, "--digest"} + wrong) << 2
                                        << "refused" << "svc_aes_data_decryption_failed";
        // Drops 3010 bytes from the end, more than the whole 3000-byte source, so the data left is
        // too short.
        QTest::newRow("simple damaged") << (QStringList{"simple", "decrypt", head(_simple, "cut.simple", readFile(_simple).size() - 3010), "--digest"} + pw)
                                        << 3 << "damaged" << "svc_feat_simple_corrupted_data_insufficient";
        QTest::newRow("simple missing") << (QStringList{"simple", "decrypt", missing, "--digest"} + pw) << 3 << "io"
                                        << "svc_io_file_not_found";

        QTest::newRow("combined done")
            << (QStringList{"combined", "decrypt", _combined, "--mode", "or", "--digest"} + pw) << 0 << "" << "";
        QTest::newRow("combined refused")
            << (QStringList{"combined", "decrypt", _combined, "--mode", "or", "--digest"} + wrong) << 2 << "refused" << "";
        QTest::newRow("combined damaged")
            << (QStringList{"combined", "decrypt", head(_combined, "cut.combined", 60), "--mode", "or", "--digest"} + pw)
            << 3 << "damaged" << "";

        QTest::newRow("legacy done") << (QStringList{"legacy", "decrypt", _enc, "--digest"} + pw) << 0 << "" << "";
        QTest::newRow("legacy refused") << (QStringList{"legacy", "decrypt", _enc, "--digest"} + wrong) << 2
                                        << "refused" << "svc_aes_data_decryption_failed";
        QTest::newRow("legacy damaged") << (QStringList{"legacy", "decrypt", head(_enc, "cut.enc", 40), "--digest"} + pw)
                                        << 3 << "damaged" << "";
        // A geo file opened with --radius 5 exits as usage, keyed to the radius range check.
        QTest::newRow("legacy usage")
            << (QStringList{"legacy", "decrypt", _geo, "--digest", "--lat", "1", "--lon", "2", "--radius", "5"} + pw)
            << 1 << "usage" << "svc_feat_geo_radius_out_of_range";

        QTest::newRow("capsule done") << (QStringList{"capsule", "open", _capsule, "--digest"} + pw) << 0 << "" << "";
        QTest::newRow("capsule refused") << (QStringList{"capsule", "open", _capsule, "--digest"} + wrong) << 2
                                         << "refused" << "capsule_no_conditions_met";
        QTest::newRow("capsule damaged") << (QStringList{"capsule", "open", head(_capsule, "cut.qzcaps", 60), "--digest"} + pw)
                                         << 3 << "damaged" << "";

        // Batch rows check only the exit code: a wrong password alone gives 2, but once a
        // truncated file is in the batch the result is 3, even with the same wrong password.
        QTest::newRow("batch refused") << (QStringList{"batch", "decrypt", _combined, "--out-dir", path("b1")} + wrong)
                                       << 2 << "" << "";
        QTest::newRow("batch damaged")
            << (QStringList{"batch", "decrypt", _combined, head(_combined, "cut2.combined", 60), "--out-dir", path("b2")} + wrong)
            << 3 << "" << "";

        QTest::newRow("inspect done") << QStringList{"inspect", _simple} << 0 << "" << "";
        // The plaintext source is not a known format, which counts as refused and not as damaged.
        QTest::newRow("inspect refused") << QStringList{"inspect", _source} << 2 << "refused" << "cli_inspect_unknown_format";
        // A missing path reports the io category but shares exit code 3 with damaged files.
        QTest::newRow("inspect missing") << QStringList{"inspect", missing} << 3 << "io" << "svc_io_file_not_found";

        QTest::newRow("settings usage") << QStringList{"settings", "set", "no_such_setting", "1"} << 1 << "usage"
                                        << "svc_setting_unknown";
    }
    void exitCodeByCategory()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, category);
        QFETCH(QString, key);
        const CliResult r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.category, category);
        // Rows with an empty key skip the key check; the category is always compared, and empty
        // means none reported.
        if (!key.isEmpty())
            QCOMPARE(r.key, key);
    }
};

QTEST_GUILESS_MAIN(TestCliExitCodes)
#include "tst_cli_exit_codes.moc"
