// Black-box checks of `quillora-cli batch`, run with a throwaway HOME.

#include "../combined/CombinedTestKit.h"
#include "support/CliRunner.h"

#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Lists only the regular files directly in dir, sorted by name; subfolders are not searched.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Sources, their contents and the password file are made once in initTestCase and shared by all
// tests, so each test writes into output folders of its own.
class TestBatchCli : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _dir;
    QString _passwordFile;
    QStringList _sources;
    QList<QByteArray> _contents;

    // Every run gets the same throwaway HOME for the whole test case, passed through the
    // environment.
    CliResult run(const QStringList& args) { return runCli(args, {}, throwawayHomeEnvironment(_home.path())); }

    // Creates the folder if needed and returns its path, so calling it again with the same name
    // gives the same folder.
    QString dir(const QString& name)
    {
        const QString d = _dir.filePath(name);
        QDir().mkpath(d);
        return d;
    }

    // Lines of standard output: one per file and the summary.
    static int lines(const CliResult& r) { return int(r.out.split('\n').size()); }

    // Returns whatever files the output folder holds after the run, not paths read from the CLI
    // output; a non-zero exit only logs a warning, so the caller's size check is what fails.
    QStringList encryptEach(const QString& outName, const QStringList& extra = {})
    {
        const CliResult r = run(QStringList{"batch", "encrypt"} + _sources
                                + QStringList{"--out-dir", dir(outName), "--password-file", _passwordFile} + extra);
        if (r.exitCode != 0)
            qWarning() << r.out << r.key;
        QStringList containers;
        for (const QString& name : filesIn(dir(outName)))
            containers << dir(outName) + u'/' + name;
        return containers;
    }

    // Sorting makes the comparison independent of file names; initTestCase sorts _contents the
    // same way.
    QList<QByteArray> contentsIn(const QString& d)
    {
        QList<QByteArray> out;
        for (const QString& name : filesIn(d))
            out << readFile(d + u'/' + name);
        std::sort(out.begin(), out.end());
        return out;
    }

private slots:
    void initTestCase()
    {
        // The tests need QUILLORA_CLI to point to the binary and stop at once without it.
        QVERIFY(!qEnvironmentVariable("QUILLORA_CLI").isEmpty());
        _passwordFile = _dir.filePath("pw");
        // The password file ends with a newline, so the CLI must take the password without its
        // line ending.
        writeFile(_passwordFile, kStrongPassword.toUtf8() + "\n");
        for (int i = 0; i < 3; ++i) {
            _contents << patternBytes(5000 + i, i);
            _sources << _dir.filePath(QStringLiteral("doc%1.txt").arg(i));
            writeFile(_sources.last(), _contents.last());
        }
        std::sort(_contents.begin(), _contents.end());
    }

    void encryptAndDecryptEach()
    {
        const QStringList containers = encryptEach("each");
        QCOMPARE(containers.size(), 3);

        const QString out = dir("plain");
        CliResult r = run(QStringList{"batch", "decrypt"} + containers
                          + QStringList{"--out-dir", out, "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        // Three files plus the summary give four lines.
        QCOMPARE(lines(r), 4);
        QCOMPARE(contentsIn(out), _contents);

        // Again into the same folder: new names, the first files untouched.
        const QStringList first = filesIn(out);
        r = run(QStringList{"batch", "decrypt", "--mode", "or"} + containers
                + QStringList{"--out-dir", out, "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        // The second run must add three new names beside the first three and leave the originals
        // in place.
        QCOMPARE(filesIn(out).size(), 6);
        for (const QString& name : first)
            QVERIFY(filesIn(out).contains(name));
        QCOMPARE(contentsIn(out).size(), 6);
    }

    void failuresSetTheExitCode()
    {
        const QStringList containers = encryptEach("fail");
        const QString wrongPassword = _dir.filePath("wrong");
        writeFile(wrongPassword, "Wrong#Pass99\n");

        // Refusals only: 2, nothing written.
        const QString out = dir("fail-plain");
        CliResult r = run(QStringList{"batch", "decrypt"} + containers
                          + QStringList{"--out-dir", out, "--password-file", wrongPassword});
        // Exit code 2 is the case where every file was refused, here by the wrong password.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(lines(r), 4);
        QCOMPARE(filesIn(out), QStringList());

        // A damaged file among good ones: 3, and the good ones are still done.
        const QString bogus = _dir.filePath("bogus.combined");
        writeFile(bogus, patternBytes(300));
        r = run(QStringList{"batch", "decrypt", bogus} + containers
                + QStringList{"--out-dir", out, "--password-file", _passwordFile});
        // Exit code 3 marks a damaged input even though the three good containers still decrypt;
        // five lines means four files plus the summary.
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(lines(r), 5);
        QCOMPARE(contentsIn(out), _contents);
    }

    void viewOnlyContentStaysInside()
    {
        // --in-app-only makes the containers view-only, so plain decryption is refused with exit
        // code 2 and writes nothing.
        const QStringList containers = encryptEach("view", {"--in-app-only"});
        const QString out = dir("view-plain");
        CliResult r = run(QStringList{"batch", "decrypt"} + containers
                          + QStringList{"--out-dir", out, "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(filesIn(out), QStringList());

        r = run(QStringList{"batch", "encrypt"} + _sources
                + QStringList{"--into-one", "viewpack", "--in-app-only", "--out-dir", dir("viewpack"),
                              "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        // A packed archive made with --in-app-only also refuses --extract with exit code 2.
        r = run({"batch", "decrypt", dir("viewpack") + "/viewpack.combined", "--extract", "--out-dir", out,
                 "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(filesIn(out), QStringList());
    }

    void intoOneAndExtract()
    {
        const QString packDir = dir("pack");
        CliResult r = run(QStringList{"batch", "encrypt"} + _sources
                          + QStringList{"--into-one", "bundle", "--out-dir", packDir, "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        // Packing into one gives one result line plus the summary.
        QCOMPARE(lines(r), 2);
        const QString container = packDir + "/bundle.combined";
        QVERIFY(QFile::exists(container));
        const QByteArray containerBytes = readFile(container);

        // The name is taken now: refused, the container untouched.
        r = run(QStringList{"batch", "encrypt", _sources[0], "--into-one", "bundle", "--out-dir", packDir,
                            "--password-file", _passwordFile});
        // An --into-one name that already exists is refused with exit code 2 instead of
        // overwriting the container.
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(readFile(container), containerBytes);
        QCOMPARE(filesIn(packDir), QStringList{"bundle.combined"});

        const QString out = dir("extracted");
        r = run({"batch", "decrypt", container, "--extract", "--out-dir", out, "--password-file", _passwordFile});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(lines(r), 4);
        // The extracted files keep the source base names, since the three names do not collide.
        QCOMPARE(filesIn(out), (QStringList{"doc0.txt", "doc1.txt", "doc2.txt"}));
        QCOMPARE(contentsIn(out), _contents);
    }

    // Every row is a malformed command line that must end with exit code 1.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no verb") << QStringList{"batch"};
        QTest::newRow("no files") << QStringList{"batch", "encrypt", "--into-one", "x"};
        QTest::newRow("unknown option") << QStringList{"batch", "decrypt", "a.combined", "--bogus"};
        QTest::newRow("bad mode") << QStringList{"batch", "decrypt", "a.combined", "--mode", "xor"};
        QTest::newRow("radius alone") << QStringList{"batch", "encrypt", "a.txt", "--radius", "10"};
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        // Exit code 1 is what separates usage errors from refusals (2) and damaged inputs (3).
        QCOMPARE(run(args).exitCode, 1);
    }
};

QTEST_GUILESS_MAIN(TestBatchCli)
#include "tst_batch_cli.moc"
