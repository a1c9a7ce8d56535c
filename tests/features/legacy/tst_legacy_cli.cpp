// Black-box checks of `quillora-cli legacy`: decrypt and --digest for each
// kind, exit codes, nothing left behind on failure, and `info`. The trusted
// clock and the position come from servers on 127.0.0.1 that the test starts.

#include "support/CliRunner.h"
#include "features/simple/SimpleTestKit.h"
#include "support/FakeConnectivity.h"
#include "support/FakePositionNmeaServer.h"
#include "support/FakeSntpServer.h"
#include "support/Fakes.h"
#include "support/LegacyTestWriter.h"

#include "core/crypto/Primitives.h"

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
namespace lw = quillora::test::legacy;

namespace {

// The password mixes ASCII symbols with non-ASCII letters, so the password file (written as UTF-8
// with a trailing line feed) must be read back as UTF-8 and with the line feed dropped for any
// decryption below to succeed.
const QString kPassword = QString::fromUtf8("Str0ng&Пароль");

// Outcome of one tool run: exitCode stays -1 on a timeout or an abnormal exit, out is the trimmed
// standard output, and key is the "key" member of a JSON object on standard error, or empty when
// there is none.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QString key;
    // Parses without exceptions, so non-JSON output gives a discarded value and the comparisons
    // made on it simply fail.
    nlohmann::json json() const { return nlohmann::json::parse(out.toStdString(), nullptr, false); }
};

} // namespace

class TestLegacyCli : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    // Private slots run in declaration order and share this folder, so a.enc and b.enc written by
    // the first test are still listed by entries() in the later tests.
    QTemporaryDir _dir;
    SystemRandom _random;
    // The real parameters: the tool derives with nothing else.
    AESService _aes{_random};
    QString _passwordFile;

    // Output files land next to their input unless --out-dir is given, so the tests find them
    // through this helper.
    QString path(const QString& name) const { return _dir.filePath(name); }

    // Every run uses the same _home, so settings stored by one run (the SNTP and probe servers)
    // are seen by the following runs.
    Run cli(const QStringList& args)
    {
        QProcess p;
        // A throwaway home without a session bus: the settings go to a file there.
        QProcessEnvironment env = test::throwawayHomeEnvironment(_home.path());
        env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        // The binary comes from QUILLORA_CLI, and --json always comes first so that both the
        // results and the errors can be parsed.
        p.start(qEnvironmentVariable("QUILLORA_CLI"), QStringList{QStringLiteral("--json")} + args);
        // Closing stdin gives the tool end-of-input at once, so a run that asks for input cannot
        // wait there until the timeout.
        p.closeWriteChannel();
        Run r;
        // After 120 s the process is given up on and the Run keeps its exitCode of -1.
        if (!p.waitForFinished(120000))
            return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().trimmed();
        // Standard error holds at most one JSON object; its "key" is the error identifier that the
        // tests compare.
        const auto err = nlohmann::json::parse(p.readAllStandardError().trimmed().toStdString(), nullptr, false);
        if (err.is_object() && err.contains("key"))
            r.key = QString::fromStdString(err["key"].get<std::string>());
        return r;
    }

    Run decrypt(const QString& file, const QStringList& more = {})
    {
        // Every decryption passes the password through a file; any extra options are appended
        // after it.
        return cli(QStringList{"legacy", "decrypt", file, "--password-file", _passwordFile} + more);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!qEnvironmentVariable("QUILLORA_CLI").isEmpty());
        // The password file lives in _home rather than _dir, so it never shows up in the entries()
        // listings of _dir.
        _passwordFile = _home.filePath(QStringLiteral("pw"));
        writeFile(_passwordFile, kPassword.toUtf8() + "\n");
    }

    void encOnePieceAndStreamed()
    {
        const QByteArray small = patternBytes(5000);
        const QByteArray large = patternBytes(300000, 3);
        writeFile(path("a.enc"), lw::encOnePiece(_aes, kPassword, small, ".pdf"));
        // 300000 bytes in chunks of 65536 give four full chunks and one of 37856 bytes.
        writeFile(path("b.enc"), lw::encStreamed(_aes, kPassword, large, ".mp3", 65536, lw::StreamHeader::SaltBeforeStreamed));

        Run r = decrypt(path("a.enc"), {"--out-dir", path("out")});
        QCOMPARE(r.exitCode, 0);
        // With --out-dir the output goes to out/a.pdf, and stdout carries only that path.
        QCOMPARE(QString::fromUtf8(r.out), path("out/a.pdf"));
        QCOMPARE(readFile(path("out/a.pdf")), small);
        // Without --out-dir the output goes beside the input, here b.mp3 in _dir.
        r = decrypt(path("b.enc"));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readFile(path("b.mp3")), large);

        // --digest writes no file and prints the SHA-256, size and extension of the plaintext as
        // JSON.
        r = decrypt(path("b.enc"), {"--digest"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.json()["sha256"] == crypto::sha256(large).toHex().toStdString());
        QVERIFY(r.json()["size"] == qint64(large.size()));
        QVERIFY(r.json()["extension"] == ".mp3");

        r = cli({"legacy", "info", path("b.enc")});
        QCOMPARE(r.exitCode, 0);
        // For a streamed file info reports the size from the header; the one-piece file below has
        // no "size" member at all.
        QCOMPARE(QString::fromUtf8(r.out),
                 QStringLiteral(R"({"kind":"enc","extension":".mp3","streamed":true,"size":300000,"salt":true})"));
        r = cli({"legacy", "info", path("a.enc")});
        QCOMPARE(QString::fromUtf8(r.out), QStringLiteral(R"({"kind":"enc","extension":".pdf","streamed":false,"salt":true})"));
        // Removed so that later entries() lists hold only a.enc and b.enc.
        QFile::remove(path("b.mp3"));
        QDir(path("out")).removeRecursively();
    }

    void encRefusedOrDamaged()
    {
        const QByteArray large = patternBytes(200000, 5);
        // Written with another password, so the derived key is wrong and the first chunk fails to
        // decrypt.
        const QByteArray file = lw::encStreamed(_aes, QStringLiteral("Other&Secret1"), large, ".bin", 65536);
        writeFile(path("w.enc"), file);
        Run r = decrypt(path("w.enc"));
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("svc_aes_data_decryption_failed"));
        r = decrypt(path("w.enc"), {"--digest"});
        QCOMPARE(r.exitCode, 2);
        // A failed --digest prints nothing on stdout.
        QVERIFY(r.out.isEmpty());

        const QByteArray mine = lw::encStreamed(_aes, kPassword, large, ".bin", 65536);
        // 200000 = 3 × 65536 + 3392, so this cuts the last chunk, 3392 bytes of data plus 32 (4 +
        // 28) of framing, and leaves three whole chunks.
        writeFile(path("w.enc"), mine.left(mine.size() - (200000 - 3 * 65536) - 32));
        // An existing file with the output's name must survive a failed decryption.
        writeFile(path("w.bin"), "keep me");
        r = cli({"legacy", "decrypt", path("w.enc"), "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.key, QStringLiteral("svc_streaming_truncated"));
        QCOMPARE(readFile(path("w.bin")), QByteArray("keep me"));
        // No partial or temporary file is left behind in the folder.
        QCOMPARE(entries(_dir.path()), QStringList({"a.enc", "b.enc", "w.bin", "w.enc"}));
        QFile::remove(path("w.bin"));
        QFile::remove(path("w.enc"));

        // x.simple is never written, and the expected refusal key is the not-a-legacy-file one.
        QCOMPARE(cli({"legacy", "decrypt", path("x.simple"), "--password-file", _passwordFile}).key,
                 QStringLiteral("svc_feat_legacy_not_legacy_file"));
        // Usage errors exit with 1: no file or password, a location option given for a ".enc"
        // file, and an unknown subcommand.
        QCOMPARE(cli({"legacy", "decrypt"}).exitCode, 1);
        QCOMPARE(cli({"legacy", "decrypt", path("a.enc"), "--lat", "1"}).exitCode, 1);
        QCOMPARE(cli({"legacy", "frobnicate", path("a.enc")}).exitCode, 1);
    }

    // The unlock time is checked against the trusted clock of the settings,
    // here one SNTP server and one connectivity probe on 127.0.0.1.
    void timeencOverLoopback()
    {
        SystemClock clock;
        FakeSntpServer ntp(clock);
        FakeHttpProbeServer probe(204);
        QCOMPARE(cli({"settings", "set", "ntp_servers", ntp.setting()}).exitCode, 0);
        QCOMPARE(cli({"settings", "set", "connectivity_probe_urls", probe.url()}).exitCode, 0);
        // DNS probing is switched off with an empty list, so only the SNTP server and the HTTP
        // probe on loopback decide the time.
        QCOMPARE(cli({"settings", "set", "dns_probe_hosts", QString()}).exitCode, 0);

        const QByteArray plain("a letter for later");
        // One minute ago and one day (86400000 ms) ahead of the local clock.
        const qint64 past = clock.nowMillis() - 60000;
        const qint64 future = clock.nowMillis() + 86400000;
        writeFile(path("open.timeenc"), lw::timeenc(_aes, ".txt", {"TIME:" + QByteArray::number(past)}, plain, kPassword));
        writeFile(path("shut.timeenc"), lw::timeenc(_aes, ".txt", {"TIME:" + QByteArray::number(future)}, plain, kPassword));

        Run r = decrypt(path("open.timeenc"));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readFile(path("open.txt")), plain);
        // Shows that the unlock check really asked the loopback SNTP server.
        QVERIFY(ntp.requests() >= 1);
        r = decrypt(path("shut.timeenc"));
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("svc_feat_time_file_locked"));

        r = cli({"legacy", "info", path("shut.timeenc")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.json()["unlockTimeMs"] == future);
        QVERIFY(r.json()["salt"] == true);
        // The locked file produced no output; open.txt is the only new plaintext.
        QCOMPARE(entries(_dir.path()), QStringList({"a.enc", "b.enc", "open.timeenc", "open.txt", "shut.timeenc"}));
        QFile::remove(path("open.txt"));
    }

    void geoOverLoopbackReceiver()
    {
        // The receiver reports a fix at the target of the "near" options.
        FakePositionNmeaServer receiver({.latitude = 52.52, .longitude = 13.405, .altitude = 34.0, .hdop = 0.9});
        writeFile(path("here.geo_encrypted"), lw::geoEncrypted(_aes, ".jpg", "photo", kPassword));
        // Written without a password, so it has no salt line and its key cannot be derived.
        writeFile(path("old.geo_encrypted"), lw::geoEncrypted(_aes, ".jpg", "photo"));
        // 52.5201 is 0.0001° north of the fix, about 11 m, inside 50 m; 52.53 is 0.01° north,
        // about 1.1 km, outside.
        const QStringList near{"--lat", "52.5201", "--lon", "13.405", "--radius", "50", "--nmea", receiver.source()};
        const QStringList far{"--lat", "52.53", "--lon", "13.405", "--radius", "50", "--nmea", receiver.source()};

        Run r = decrypt(path("here.geo_encrypted"), near);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readFile(path("here.jpg")), QByteArray("photo"));
        r = decrypt(path("here.geo_encrypted"), far);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("svc_feat_geo_current_location_outside_radius"));
        r = decrypt(path("old.geo_encrypted"), near);
        // A file without a salt is refused with exit 3 even though the position matches.
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.key, QStringLiteral("svc_feat_legacy_key_unknown"));
        // A radius of 5 m is rejected before any position is needed, which is why no --nmea is
        // given here.
        r = decrypt(path("here.geo_encrypted"), {"--lat", "52.52", "--lon", "13.405", "--radius", "5"});
        QCOMPARE(r.key, QStringLiteral("svc_feat_geo_radius_out_of_range"));
        // A geo file needs the location options; without them it is a usage error.
        QCOMPARE(decrypt(path("here.geo_encrypted")).exitCode, 1);

        r = cli({"legacy", "info", path("old.geo_encrypted")});
        QCOMPARE(QString::fromUtf8(r.out),
                 QStringLiteral(R"({"kind":"geo_encrypted","extension":".jpg","streamed":false,"target":null,"salt":false})"));
    }
};

QTEST_GUILESS_MAIN(TestLegacyCli)
#include "tst_legacy_cli.moc"
