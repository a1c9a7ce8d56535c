// Black-box checks of `quillora-cli capsule` with a throwaway HOME.

#include "core/codec/CompactJson.h"
#include "core/crypto/Primitives.h"
#include "support/CliRunner.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

// Each slot drives the real CLI binary against one shared throwaway home, so files and list
// records left by one slot are still there for the next. createInfoOpenListDelete leaves its
// capsule file on disk, which is why inAppOnlyAttachmentsStayInside expects the " (2)" name.
class TestCapsuleCli : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _dir;
    QString _password;
    QString _message;
    QString _attachment;
    // The attachment is a PDF-like header padded to more than 5000 bytes. Its SHA-256, size, name
    // and extension are checked against what `open --digest` reports.
    QByteArray _attachmentBytes = QByteArray("%PDF-1.7\n") + QByteArray(5000, 'p');

    // Every invocation gets the same throwaway HOME, so storage, lists and name collisions carry
    // over between calls and between slots.
    CliResult run(const QStringList& args, const QByteArray& input = {})
    {
        return runCli(args, input, throwawayHomeEnvironment(_home.path()));
    }
    // The CLI prints one JSON object per line. Blank or whitespace-only lines are skipped, so a
    // trailing newline does not yield an empty entry.
    QList<codec::Json> lines(const QByteArray& out)
    {
        QList<codec::Json> list;
        for (const QByteArray& line : out.split('\n'))
            if (!line.trimmed().isEmpty())
                list.append(codec::parseJson(line.toStdString()));
        return list;
    }
    // Creates a capsule with the shared title, message and attachment, plus the caller's
    // conditions. It returns stdout, which the CLI fills with the new file's path. On failure it
    // logs the error key and returns whatever was printed, so the caller's path check fails.
    QString create(const QStringList& extra)
    {
        const CliResult r = run(QStringList{"capsule", "create", "--title", "Quarterly report", "--message-file", _message,
                                            "--attach", _attachment} + extra);
        if (r.exitCode != 0)
            qWarning() << r.key;
        return QString::fromUtf8(r.out);
    }

private slots:
    void initTestCase()
    {
        // The binary under test is located through QUILLORA_CLI. Without it, every later run would
        // fail for reasons unrelated to capsules.
        QVERIFY(!qEnvironmentVariable("QUILLORA_CLI").isEmpty());
        _password = _dir.filePath("pw");
        // The password file ends with a newline. Opening with this same file must still succeed,
        // as in createInfoOpenListDelete.
        writeFile(_password, "Пароль 42\n");
        _message = _dir.filePath("message.txt");
        writeFile(_message, "Привет! The numbers are inside.");
        _attachment = _dir.filePath("q3.pdf");
        writeFile(_attachment, _attachmentBytes);
    }

    void createInfoOpenListDelete()
    {
        const QString image = _dir.filePath("key.bmp");
        writeFile(image, "BM not really a picture, hashed as bytes");
        // The "all" policy with both a password and an image. The file lands in the storage's
        // capsules folder, named after the title.
        const QString path = create({"--policy", "all", "--password-file", _password, "--image", image});
        QVERIFY(path.endsWith(QLatin1String("/quillora_storage/capsules/Quarterly report.qzcaps")));

        CliResult r = run({"capsule", "info", path});
        QCOMPARE(r.exitCode, 0);
        const codec::Json info = codec::parseJson(r.out.toStdString());
        QCOMPARE(info["title"].get<std::string>(), std::string("Quarterly report"));
        // Only password and image were given, so the public info reports no time condition.
        QVERIFY(info["hasPassword"].get<bool>() && info["hasImage"].get<bool>() && !info["hasTime"].get<bool>());
        // The "all" policy shows up as mode "and" in the info output.
        QCOMPARE(info["mode"].get<std::string>(), std::string("and"));
        r = run({"inspect", path});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(codec::parseJson(r.out.toStdString())["kind"].get<std::string>(), std::string("capsule"));
        // inspect identifies the kind but must not expose key material such as the salt or the
        // wrapped key.
        QVERIFY(!r.out.contains("salt") && !r.out.contains("cipherText"));

        // The images alone do not open an "all" capsule.
        r = run({"capsule", "open", path, "--digest", "--image", image});
        // Exit code 2 marks a refused unlock, as opposed to 1 for usage errors and 3 for a
        // malformed file.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("capsule_password_required"));
        // The wrong password goes through stdin, with its own newline.
        r = run({"capsule", "open", path, "--digest", "--password-stdin"}, "wrong\n");
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("capsule_password_invalid"));

        r = run({"capsule", "open", path, "--digest", "--password-file", _password, "--image", image});
        QCOMPARE(r.exitCode, 0);
        const QList<codec::Json> digests = lines(r.out);
        // The digest output has two lines: the message first, then one per attachment.
        QCOMPARE(digests.size(), 2);
        QCOMPARE(QByteArray::fromStdString(digests[0]["sha256"].get<std::string>()),
                 crypto::sha256(QByteArray("Привет! The numbers are inside.")).toHex());
        QCOMPARE(QByteArray::fromStdString(digests[1]["sha256"].get<std::string>()), crypto::sha256(_attachmentBytes).toHex());
        // The attachment file name is reported split into the stem "q3" and the extension ".pdf".
        QCOMPARE(digests[1]["name"].get<std::string>(), std::string("q3"));
        QCOMPARE(digests[1]["extension"].get<std::string>(), std::string(".pdf"));
        QCOMPARE(digests[1]["size"].get<qint64>(), _attachmentBytes.size());

        const QString out = _dir.filePath("saved");
        // Opening twice into the same folder must not overwrite. The second copy of the attachment
        // gets a "_1" suffix before the extension.
        for (int i = 0; i < 2; ++i) {
            r = run({"capsule", "open", path, "--out-dir", out, "--password-file", _password, "--image", image});
            QCOMPARE(r.exitCode, 0);
        }
        QCOMPARE(readFile(out + "/q3.pdf"), _attachmentBytes);
        QCOMPARE(readFile(out + "/q3_1.pdf"), _attachmentBytes);
        // The message is saved next to the attachments as message.txt.
        QCOMPARE(readFile(out + "/message.txt"), QByteArray("Привет! The numbers are inside."));

        // The list keeps one entry per capsule id: opened here, the sender's
        // own capsule moves to the received side.
        QVERIFY(lines(run({"capsule", "list", "--sent"}).out).isEmpty());
        r = run({"capsule", "list", "--received"});
        const QList<codec::Json> received = lines(r.out);
        QCOMPARE(received.size(), 1);
        const std::string id = received.first()["id"].get<std::string>();
        QCOMPARE(QString::fromStdString(received.first()["filePath"].get<std::string>()), path);
        // 9 is the password bit (1) plus the image bit (8), the same values the codec tests use as
        // masks 1 and 8.
        QCOMPARE(received.first()["policyMask"].get<int>(), 9);
        QCOMPARE(received.first()["snippet"].get<std::string>(), std::string("Привет! The numbers are inside."));

        // Deleting by id removes the single list record but leaves the capsule file itself on
        // disk, as checked just below.
        r = run({"capsule", "delete", QString::fromStdString(id)});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(codec::parseJson(r.out.toStdString())["records"].get<int>(), 1);
        QVERIFY(lines(run({"capsule", "list"}).out).isEmpty());
        QVERIFY(QFileInfo::exists(path));
    }

    void inAppOnlyAttachmentsStayInside()
    {
        // The title is the same as the capsule from createInfoOpenListDelete, whose file is still
        // there, so the new one is named " (2)".
        const QString path = create({"--in-app-only", "--target", "55.755814,37.617635", "--radius", "100"});
        QVERIFY(path.endsWith(QLatin1String("Quarterly report (2).qzcaps")));
        // The given position is a few metres from the target, inside the 100 m radius. Exporting
        // with --out-dir is refused anyway, and no file is written.
        CliResult r = run({"capsule", "open", path, "--position", "55.7558,37.6176", "--out-dir", _dir.filePath("x")});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("cli_capsule_in_app_only"));
        QVERIFY(!QFileInfo::exists(_dir.filePath("x/q3.pdf")));
        // A digest-only open is allowed for in-app-only capsules. The last line, the attachment,
        // carries allowExport false.
        r = run({"capsule", "open", path, "--position", "55.7558,37.6176", "--digest"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(lines(r.out).last()["allowExport"].get<bool>(), false);
        // This point is several kilometres from the target, so the only condition fails and
        // nothing opens.
        r = run({"capsule", "open", path, "--position", "55.80,37.70", "--digest"});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("capsule_no_conditions_met"));
    }

    void refusalsAndUsage()
    {
        const QString junk = _dir.filePath("junk.qzcaps");
        // A capsule line with the right magic but an empty envelopes object is a format error,
        // exit code 3.
        writeFile(junk, "QZCAPS1 {\"envelopes\":{}}\nxxxx");
        CliResult r = run({"capsule", "open", junk, "--digest"});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.key, QStringLiteral("invalid_capsule_format"));
        // A capsule with a title and message but no condition at all is refused with exit code 2.
        r = run({"capsule", "create", "--title", "T", "--message-file", _message});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.key, QStringLiteral("capsule_no_conditions"));
        // From here on, each case is a usage error with exit code 1: a missing title, an unknown
        // policy, --digest combined with --out-dir, both list filters at once, and an unknown
        // subcommand.
        QCOMPARE(run({"capsule", "create", "--message-file", _message}).exitCode, 1);
        QCOMPARE(run({"capsule", "create", "--title", "T", "--message-file", _message, "--policy", "most"}).exitCode, 1);
        QCOMPARE(run({"capsule", "open", junk, "--digest", "--out-dir", "x"}).exitCode, 1);
        QCOMPARE(run({"capsule", "list", "--sent", "--received"}).exitCode, 1);
        QCOMPARE(run({"capsule", "fly"}).exitCode, 1);
    }
};

QTEST_GUILESS_MAIN(TestCapsuleCli)
#include "tst_capsule_cli.moc"
