// quillora-cli killed with SIGKILL while it encrypts or decrypts a large file:
// the output folder then holds nothing or only complete outputs, the input is
// untouched, and the next start's sweep clears the private temporary root.
// Every completed flow is audited too: a marker planted in the plaintext shows
// up nowhere but in the outputs that were asked for.
//
// Kill points follow the run's own progress, never the machine's speed: half
// of them when the process has written a seeded random share of the bytes a
// complete run writes (/proc/PID/io), the other half after a seeded random
// share of the time a complete run of the same flow took.

#include "core/crypto/AESService.h"
#include "core/platform/Clock.h"
#include "core/storage/LiveTempFiles.h"
#include "features/reencryption/StartupSweep.h"
#include "support/CliRunner.h"
#include "support/Fakes.h"
#include "support/LegacyTestWriter.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#include <signal.h>

using namespace quillora;
using namespace quillora::test;

namespace {

// Nineteen characters planted in every plaintext. Finding them in a file shows that plaintext
// bytes reached that file.
constexpr char kMarker[] = "QX-LEAK-MARKER-5e1d";
// Kills that must actually hit a running process in each flow. Attempts where the run finished
// first do not count.
constexpr int kKillsPerFlow = 12;
// Upper bound on attempts per flow, so a flow whose runs always finish before the kill fails
// instead of looping forever.
constexpr int kMaxAttemptsPerFlow = 60;

// Random (incompressible) bytes with the marker every 4 KiB, so any 4 KiB of
// the plaintext that lands somewhere carries it.
QByteArray markedPlaintext(qint64 size, quint32 seed)
{
    SeededRandom random(seed);
    QByteArray bytes = random.bytes(qsizetype(size));
    const QByteArrayView marker(kMarker);
    // The marker goes at offsets 0, 4096, 8192 and so on, but only where it fits whole. A 12 MiB
    // file (12582912 bytes) therefore holds 3072 markers.
    for (qsizetype at = 0; at + marker.size() <= bytes.size(); at += 4096)
        std::copy(marker.begin(), marker.end(), bytes.begin() + at);
    return bytes;
}

QByteArray sha256Of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData on a device reads it to the end. A file that cannot be opened returns an empty hash
    // instead.
    hash.addData(&f);
    return hash.result().toHex();
}

bool holdsMarker(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Keeps sizeof(kMarker), which is 20 bytes including the terminator, from the end of each
    // window. A marker split across two 1 MiB reads is still found. A file that cannot be opened
    // counts as holding no marker.
    const qsizetype overlap = qsizetype(sizeof(kMarker));
    QByteArray carry;
    for (;;) {
        const QByteArray piece = f.read(1 << 20);
        if (piece.isEmpty())
            return false;
        const QByteArray window = carry + piece;
        if (window.contains(kMarker))
            return true;
        carry = window.right(overlap);
    }
}

// Everything directly in `dir`, hidden entries too.
QStringList entriesOf(const QString& dir)
{
    // Sorted by name, which is QDir's default. It also lists hidden and system entries, so a
    // leftover dot-file in an output folder is caught too.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Bytes the process has handed to write() so far; nullopt once it is gone.
std::optional<qint64> bytesWritten(qint64 pid)
{
    // Linux only. The wchar line counts every byte passed to write-style calls, including writes
    // to temporary files and bytes that never reached disk. A missing file means the process has
    // already been reaped.
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return std::nullopt;
}

// One command to kill and how to judge what it leaves behind. args are given without --json,
// because start and runCli add what each needs. inputs are hashed before the run and after each
// attempt.
struct Flow {
    QString name;
    QStringList args;
    QString outDir;
    QStringList inputs;
    // Checks one file a run left in outDir; true when it is a complete output.
    std::function<bool(const QString& path)> isComplete;
    // Outputs that may hold the plaintext (the decrypted files themselves).
    bool outputsArePlaintext = false;
};

} // namespace

class TestCliKills : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    // Holds the sources, the output and scratch folders, the private TMPDIR and the password file.
    // _home is a separate throwaway home.
    QTemporaryDir _dir;
    QProcessEnvironment _env;
    QString _passwordFile;
    QString _tmp;
    // A fixed seed makes the kill points repeat from one run of the test to the next.
    QRandomGenerator _rng{20261217};
    // Kills landed across all flows. The flows run in nine killRuns calls; at 12 kills each that
    // gives 108, which enoughKills checks against 100. It works because Qt Test runs the slots in
    // the order they are declared.
    int _landed = 0;
    QHash<QByteArray, QString> _plainHashes; // SHA-256 (hex) -> name, of every plaintext the flows carry

    QString path(const QString& name) const { return _dir.filePath(name); }
    // The private temporary root below the throwaway home. Killed runs may leave plaintext here,
    // and the startup sweep must clear it.
    QString tempRoot() const { return _home.filePath(QStringLiteral("run/quillora")); }

    QProcess* start(const QStringList& args)
    {
        // The caller owns the returned process; killRuns holds it in a unique_ptr. Both outputs go
        // to the null device, so a full pipe can never stall the child before it is killed.
        auto* p = new QProcess;
        p->setProcessEnvironment(_env);
        p->setProgram(qEnvironmentVariable("QUILLORA_CLI"));
        p->setArguments(QStringList{QStringLiteral("--json")} + args);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start();
        return p;
    }

    CliResult run(const QStringList& args) { return runCli(args, {}, _env); }

    // An output counts as a plaintext copy when its SHA-256 equals the hash of a file that source
    // or capsule registered.
    bool isPlaintextCopy(const QString& file) const { return _plainHashes.contains(sha256Of(file)); }

    // Nothing outside the outputs may hold the marker: the private TMPDIR,
    // the private root and the throwaway home.
    void auditLeaks(const QString& context, const QStringList& allowed)
    {
        // allowed holds full paths, as filesBelow returns them. Only the decrypted outputs of a
        // reference run are listed there.
        for (const QString& where : {_tmp, _home.path()})
            for (const QString& file : filesBelow(where))
                if (!allowed.contains(file) && holdsMarker(file))
                    QFAIL(qPrintable(context + QStringLiteral(": plaintext in ") + file));
    }

    void clearFolder(const QString& dir)
    {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }

    QString makeOutDir(const QString& name)
    {
        const QString dir = path(QStringLiteral("out-") + name);
        clearFolder(dir);
        return dir;
    }

    // A complete run of the flow: its duration and how much it wrote.
    struct Reference {
        qint64 ms = 0;
        qint64 outputBytes = 0;
    };
    // A complete run with no kill. It gives the time and output size that the kill points are
    // scaled from. It also requires every output to pass isComplete and runs a leak audit, so a
    // flow that is broken even without kills stops the binary at once.
    Reference reference(const Flow& flow)
    {
        QElapsedTimer timer;
        timer.start();
        const CliResult r = run(flow.args);
        Reference ref;
        ref.ms = timer.elapsed();
        if (r.exitCode != 0)
            qFatal("%s failed: %s", qPrintable(flow.name), qPrintable(r.key));
        QStringList outputs;
        for (const QString& name : entriesOf(flow.outDir)) {
            const QString file = QDir(flow.outDir).filePath(name);
            if (!flow.isComplete(file))
                qFatal("%s: unexpected output %s", qPrintable(flow.name), qPrintable(name));
            ref.outputBytes += QFileInfo(file).size();
            if (flow.outputsArePlaintext)
                outputs.append(file);
        }
        if (ref.outputBytes == 0)
            qFatal("%s wrote nothing", qPrintable(flow.name));
        auditLeaks(flow.name, outputs);
        // The folder is emptied so that the first killed attempt starts with an empty folder.
        clearFolder(flow.outDir);
        return ref;
    }

    void killRuns(const Flow& flow)
    {
        QHash<QString, QByteArray> inputHashes;
        // Inputs are hashed before anything runs, so a change caused by the reference run is
        // caught too.
        for (const QString& input : flow.inputs)
            inputHashes.insert(input, sha256Of(input));
        const Reference ref = reference(flow);

        int landed = 0;
        // landed goes up only when SIGKILL reaches a live process. attempt counts every try, and
        // even and odd attempts switch between the two ways of choosing a kill point.
        for (int attempt = 0; landed < kKillsPerFlow; ++attempt) {
            QVERIFY2(attempt < kMaxAttemptsPerFlow, qPrintable(flow.name + QStringLiteral(": kills did not land")));
            std::unique_ptr<QProcess> p(start(flow.args));
            QVERIFY(p->waitForStarted());
            const qint64 pid = p->processId();
            if (attempt % 2 == 0) {
                // Once a random share of a complete run's output has been written.
                const qint64 target = qint64(double(ref.outputBytes) * (0.02 + 0.96 * _rng.generateDouble()));
                // Polls about every millisecond. It stops as soon as the process has exited, its
                // /proc entry has gone, or it has written the target.
                while (!p->waitForFinished(1)) {
                    const std::optional<qint64> written = bytesWritten(pid);
                    if (!written || *written >= target)
                        break;
                }
            } else {
                // After a random share of a complete run's time.
                p->waitForFinished(int(double(ref.ms) * _rng.generateDouble()));
            }
            // A run that finished first is not counted, but its outputs still go through every
            // check below.
            if (p->state() != QProcess::NotRunning) {
                ::kill(pid_t(pid), SIGKILL);
                ++landed;
            }
            // Reaps the killed process so that its outputs and /proc entry are settled before the
            // checks.
            p->waitForFinished(-1);

            // Every entry left in the output folder must be complete; anything partial fails. An
            // empty folder passes.
            for (const QString& name : entriesOf(flow.outDir)) {
                const QString file = QDir(flow.outDir).filePath(name);
                QVERIFY2(flow.isComplete(file),
                         qPrintable(QStringLiteral("%1, attempt %2: partial output %3").arg(flow.name).arg(attempt).arg(name)));
            }
            for (auto it = inputHashes.cbegin(); it != inputHashes.cend(); ++it)
                QVERIFY2(sha256Of(it.key()) == it.value(), qPrintable(flow.name + QStringLiteral(": input changed")));
            // Plaintext may wait in the private root for the sweep, nowhere else.
            for (const QString& file : filesBelow(_tmp) + filesBelow(_home.path()))
                if (!file.startsWith(tempRoot() + QLatin1Char('/')) && holdsMarker(file))
                    QFAIL(qPrintable(flow.name + QStringLiteral(": plaintext left in ") + file));
            // The folder is emptied so that the next attempt judges only what it writes itself.
            clearFolder(flow.outDir);
        }
        _landed += landed;

        // The next start sweeps what the killed runs left in the private root.
        SystemClock clock;
        SeededRandom random(5);
        LiveTempFiles live;
        StartupSweepContext context;
        context.tempRoot = tempRoot();
        context.clock = &clock;
        context.random = &random;
        context.live = &live;
        InstanceLock lock(tempRoot());
        const StartupSweepReport report = sweepLeftoversAtStart(context, lock);
        // The lock must not see another instance, and afterwards the root must be empty. The audit
        // then allows no file at all, so none of the outputs below the home may hold the marker.
        QVERIFY(!report.otherInstanceRunning);
        QCOMPARE(entriesOf(tempRoot()), QStringList());
        auditLeaks(flow.name + QStringLiteral(" after the sweep"), {});
    }

    // A container is complete when it decrypts to the plaintext it was made of.
    std::function<bool(const QString&)> decryptsWith(const QStringList& verb)
    {
        // Builds a check that decrypts the container into a fresh scratch folder with the same
        // password file. It passes only if the decryption exits 0, writes at least one file and
        // every file is a registered plaintext.
        return [this, verb](const QString& container) {
            const QString scratch = path(QStringLiteral("scratch"));
            clearFolder(scratch);
            const CliResult r = run(verb + QStringList{container, QStringLiteral("--out-dir"), scratch,
                                                       QStringLiteral("--password-file"), _passwordFile});
            // A decryption that writes nothing counts as incomplete, even when it exits 0.
            bool ok = r.exitCode == 0 && !entriesOf(scratch).isEmpty();
            for (const QString& name : entriesOf(scratch))
                ok = ok && isPlaintextCopy(QDir(scratch).filePath(name));
            clearFolder(scratch);
            return ok;
        };
    }
    std::function<bool(const QString&)> plaintextCopy()
    {
        // For decrypt flows, an output is complete only if it matches a source byte for byte, by
        // its hash.
        return [this](const QString& file) { return isPlaintextCopy(file); };
    }

    QString source(const QString& name, qint64 size, quint32 seed)
    {
        const QString file = path(name);
        const QByteArray bytes = markedPlaintext(size, seed);
        writeFile(file, bytes);
        // Registers the hash so that isPlaintextCopy accepts exact copies of this source.
        _plainHashes.insert(sha256Of(file), name);
        return file;
    }

    QString madeBy(const QStringList& args, const QString& outDir)
    {
        // Makes the container that a decrypt flow will read. It must be a single file, or the
        // binary stops with qFatal.
        const CliResult r = run(args);
        if (r.exitCode != 0)
            qFatal("fixture failed: %s", qPrintable(r.key));
        const QStringList made = entriesOf(outDir);
        if (made.size() != 1)
            qFatal("fixture wrote %d files", int(made.size()));
        return QDir(outDir).filePath(made.first());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!qEnvironmentVariable("QUILLORA_CLI").isEmpty());
        _env = throwawayHomeEnvironment(_home.path());
        _tmp = path(QStringLiteral("tmp"));
        // TMPDIR points into the test folder, so the child's temporary files land where the audits
        // look.
        QDir().mkpath(_tmp);
        _env.insert(QStringLiteral("TMPDIR"), _tmp);
        _passwordFile = path(QStringLiteral("pw"));
        // The file ends with a newline. streamedEnc encrypts with the same password without it,
        // and its reference run stops the binary unless the tool ignores that trailing newline.
        writeFile(_passwordFile, "Kx7#mQ2!vLp9\n");
    }

    void simple()
    {
        // 12 << 20 is 12 MiB; seed 1 gives this source its own bytes.
        const QString big = source(QStringLiteral("big.bin"), 12 << 20, 1);
        const QString out = makeOutDir(QStringLiteral("simple-enc"));
        const QStringList encrypt{"simple", "encrypt", big, "--out-dir", out, "--password-file", _passwordFile};
        // Flow fields in order: name, args, output folder, inputs and check. outputsArePlaintext
        // stays false, so any marker in an encrypted output counts as a leak.
        killRuns({QStringLiteral("simple encrypt"), encrypt, out, {big}, decryptsWith({"simple", "decrypt"})});

        const QString containers = makeOutDir(QStringLiteral("simple-made"));
        const QString container = madeBy({"simple", "encrypt", big, "--out-dir", containers, "--password-file", _passwordFile},
                                         containers);
        const QString plain = makeOutDir(QStringLiteral("simple-dec"));
        // The trailing true lets the decrypted outputs hold the marker.
        killRuns({QStringLiteral("simple decrypt"),
                  {"simple", "decrypt", container, "--out-dir", plain, "--password-file", _passwordFile}, plain,
                  {container}, plaintextCopy(), true});
    }

    void combined()
    {
        const QString big = source(QStringLiteral("combined.bin"), 12 << 20, 2);
        const QString out = makeOutDir(QStringLiteral("combined-enc"));
        killRuns({QStringLiteral("combined encrypt"),
                  {"combined", "encrypt", big, "--out-dir", out, "--password-file", _passwordFile}, out, {big},
                  decryptsWith({"combined", "decrypt", "--mode", "and"})});

        const QString containers = makeOutDir(QStringLiteral("combined-made"));
        const QString container =
            madeBy({"combined", "encrypt", big, "--out-dir", containers, "--password-file", _passwordFile}, containers);
        const QString plain = makeOutDir(QStringLiteral("combined-dec"));
        killRuns({QStringLiteral("combined decrypt"),
                  {"combined", "decrypt", container, "--mode", "and", "--out-dir", plain, "--password-file", _passwordFile}, plain,
                  {container}, plaintextCopy(), true});
    }

    void capsule()
    {
        const QString attachment = source(QStringLiteral("attachment.bin"), 6 << 20, 3);
        const QString message = path(QStringLiteral("message.txt"));
        // The message also carries the marker, and its hash is registered, so a saved message
        // counts as plaintext.
        writeFile(message, QByteArray("the message ") + kMarker);
        _plainHashes.insert(sha256Of(message), QStringLiteral("message"));
        const QStringList create{"capsule", "create", "--title", "Kills", "--message-file", message, "--attach",
                                 attachment, "--password-file", _passwordFile};
        const QString out = makeOutDir(QStringLiteral("capsule-enc"));
        const auto opens = [this](const QString& capsule) {
            // --digest makes the tool print the opened capsule's digest, which must include the
            // SHA-256 of the attachment. The capsule is then complete without being saved
            // anywhere.
            const CliResult r = run({"capsule", "open", capsule, "--digest", "--password-file", _passwordFile});
            return r.exitCode == 0 && r.out.contains(sha256Of(path(QStringLiteral("attachment.bin"))));
        };
        killRuns({QStringLiteral("capsule create"), create + QStringList{"--out-dir", out}, out, {attachment, message},
                  opens});

        const QString made = makeOutDir(QStringLiteral("capsule-made"));
        const QString capsule = madeBy(create + QStringList{"--out-dir", made}, made);
        const QString plain = makeOutDir(QStringLiteral("capsule-dec"));
        // The message is saved as a text file of its own; it and the
        // attachment are each whole or absent.
        const auto savedWhole = [this](const QString& file) {
            return isPlaintextCopy(file) || readFile(file) == QByteArray("the message ") + kMarker;
        };
        killRuns({QStringLiteral("capsule open"), {"capsule", "open", capsule, "--out-dir", plain, "--password-file",
                                                   _passwordFile},
                  plain, {capsule}, savedWhole, true});
    }

    void batchWithExtract()
    {
        QStringList files;
        for (int i = 0; i < 3; ++i)
            files.append(source(QStringLiteral("part%1.bin").arg(i), 4 << 20, quint32(10 + i)));
        const QString out = makeOutDir(QStringLiteral("batch-enc"));
        const auto extractsWhole = [this, files](const QString& container) {
            const QString scratch = path(QStringLiteral("scratch"));
            clearFolder(scratch);
            const CliResult r = run({"batch", "decrypt", container, "--extract", "--out-dir", scratch,
                                     "--password-file", _passwordFile});
            const QStringList got = filesBelow(scratch);
            // Every part must come back out of the single container, and each must be a registered
            // plaintext.
            bool ok = r.exitCode == 0 && got.size() == files.size();
            for (const QString& file : got)
                ok = ok && isPlaintextCopy(file);
            clearFolder(scratch);
            return ok;
        };
        killRuns({QStringLiteral("batch encrypt into one"),
                  QStringList{"batch", "encrypt"} + files
                      + QStringList{"--into-one", "bundle", "--out-dir", out, "--password-file", _passwordFile},
                  out, files, extractsWhole});

        const QString made = makeOutDir(QStringLiteral("batch-made"));
        const QString container = madeBy(QStringList{"batch", "encrypt"} + files
                                              + QStringList{"--into-one", "bundle", "--out-dir", made,
                                                            "--password-file", _passwordFile},
                                          made);
        const QString plain = makeOutDir(QStringLiteral("batch-dec"));
        // Unpacked files are each whole or absent; the folder they go into may
        // stand empty.
        const auto wholeOrFolder = [this](const QString& entry) {
            // A folder passes when every file below it is a plaintext copy, so an empty folder
            // passes as well.
            if (QFileInfo(entry).isDir()) {
                for (const QString& file : filesBelow(entry))
                    if (!isPlaintextCopy(file))
                        return false;
                return true;
            }
            return isPlaintextCopy(entry);
        };
        killRuns({QStringLiteral("batch decrypt extract"),
                  {"batch", "decrypt", container, "--extract", "--out-dir", plain, "--password-file", _passwordFile},
                  plain, {container}, wholeOrFolder, true});
    }

    void streamedEnc()
    {
        const QString big = source(QStringLiteral("streamed.bin"), 12 << 20, 4);
        SeededRandom random(6);
        AESService aes(random);
        const QString container = path(QStringLiteral("old.enc"));
        // The legacy test writer builds the .enc container directly from the plaintext, using the
        // password without the newline. Only decryption is killed for this format.
        writeFile(container, legacy::encStreamed(aes, QStringLiteral("Kx7#mQ2!vLp9"), readFile(big),
                                                 QStringLiteral(".bin"), 1 << 20));
        const QString plain = makeOutDir(QStringLiteral("enc-dec"));
        killRuns({QStringLiteral("streamed enc decrypt"),
                  {"legacy", "decrypt", container, "--out-dir", plain, "--password-file", _passwordFile}, plain,
                  {container}, plaintextCopy(), true});
    }

    // Runs last and checks the total of landed kills from all the flows before it.
    void enoughKills() { QVERIFY2(_landed >= 100, qPrintable(QString::number(_landed))); }
};

QTEST_GUILESS_MAIN(TestCliKills)
#include "tst_cli_kills.moc"
