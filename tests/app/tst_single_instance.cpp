/*
 * Tests SingleInstance, the local-socket channel through which a later start passes a method and
 * argument to the copy already running. In-process tests run a listening SingleInstance and send
 * from a separate thread, since the sender blocks while the listener answers from this thread's
 * event loop, which QTRY macros keep spinning. rawSend speaks the line protocol directly over a
 * POSIX socket, so refusals and malformed input can be tested; any reply other than "ok\n" counts
 * as refused. Further tests cover a forked child that switches user, replacement of a leftover
 * socket file, and the real binary from QUILLORA_GUI, either handing its file over or staying a
 * single running copy, each with private home and runtime directories.
 */
#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillora;

namespace {

// Connects as a plain client, sends one line and reports whether "ok" came
// back. Allocates nothing, so a forked child may call it.
bool rawSend(const QByteArray& p, const QByteArray& line)
{
    // Uses raw system calls rather than QLocalSocket, which also lets it run in the forked child
    // below.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most sizeof sun_path - 1 bytes, so the zeroed last byte keeps the path terminated;
    // a longer path is cut short.
    std::memcpy(address.sun_path, p.constData(), std::min<size_t>(p.size(), sizeof address.sun_path - 1));
    // A 10-second receive timeout keeps read from blocking forever when the server neither answers
    // nor closes.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool ok = false;
    // The whole line must go out in one write; a short write counts as a failure.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::write(fd, line.constData(), line.size()) == line.size()) {
        char reply[8] = {};
        // Exactly three bytes "o", "k", newline are required; an error, a timeout or a close
        // before three bytes all give false.
        ok = ::read(fd, reply, 3) == 3 && reply[0] == 'o' && reply[1] == 'k' && reply[2] == '\n';
    }
    ::close(fd);
    return ok;
}

} // namespace

class TstSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // The real program gets temporary home, config, data and runtime folders, so its socket lands
    // in the given runtime folder and nothing touches the user's files; offscreen lets it run
    // without a display, and the session bus address is removed.
    QProcessEnvironment programEnvironment(const QString& home, const QString& runtime)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

private slots:
    void secondStartHandsItsFileOver()
    {
        SingleInstance running(_dir.filePath(QStringLiteral("a.sock")));
        QVERIFY(running.listen());
        QSignalSpy messages(&running, &SingleInstance::messageReceived);
        SingleInstance second(running.socketPath());
        bool sent = false;
        // The client blocks; the server answers from the event loop, so send from a thread.
        QThread* t = QThread::create([&] { sent = second.sendToRunning(QStringLiteral("openFile"), QStringLiteral("/home/u/Report.SIMPLE")); });
        t->start();
        // QTRY_VERIFY runs the event loop while polling, which is what lets running accept and
        // answer; a blocking join here would never return.
        QTRY_VERIFY(t->isFinished());
        delete t;
        QVERIFY(sent);
        // Exactly one message, with the method first and the argument second.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("openFile"));
        QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("/home/u/Report.SIMPLE"));

        // Nobody listening: the start goes on as the running instance.
        SingleInstance lonely(_dir.filePath(QStringLiteral("none.sock")));
        // With no socket at that path sendToRunning returns false, which is what lets a start
        // carry on as the running instance.
        QVERIFY(!lonely.sendToRunning(QStringLiteral("activate"), {}, 500));
    }

    void peersOfAnotherUserAreRefused()
    {
        SingleInstance running(_dir.filePath(QStringLiteral("b.sock")));
        // Accepting only geteuid() + 1 means this process's own connection comes from a uid that
        // is refused, with no second user needed.
        running.setAcceptedUid(geteuid() + 1);
        QVERIFY(running.listen());
        QSignalSpy messages(&running, &SingleInstance::messageReceived);
        QSignalSpy refused(&running, &SingleInstance::peerRefused);
        // Starts true, so only an actual refusal from rawSend can turn it false.
        bool sent = true;
        QThread* t = QThread::create([&] { sent = rawSend(QFile::encodeName(running.socketPath()), "{\"method\":\"openFile\",\"argument\":\"/x\"}\n"); });
        t->start();
        QTRY_VERIFY(t->isFinished());
        delete t;
        QVERIFY(!sent);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(messages.size(), 0);
    }

    void realOtherUserIsRefused()
    {
        // Switching to another uid with setuid requires root, so other users skip this test.
        if (geteuid() != 0)
            QSKIP("needs root to become another user");
        QTemporaryDir open;
        ::chmod(QFile::encodeName(open.path()).constData(), 0755);
        SingleInstance running(open.filePath(QStringLiteral("c.sock")));
        // Opening the socket to all users means the connection succeeds at file level, so any
        // refusal must come from the uid check.
        running.setWorldAccessible(true);
        QVERIFY(running.listen());
        QSignalSpy messages(&running, &SingleInstance::messageReceived);
        QSignalSpy refused(&running, &SingleInstance::peerRefused);
        const QByteArray socketPath = QFile::encodeName(running.socketPath());
        const QByteArray line = "{\"method\":\"openFile\",\"argument\":\"/x\"}\n";
        // The child exits 3 if it cannot drop its group or user, 0 if it got "ok" and 1 if
        // refused; only 1 passes.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            ::_exit(rawSend(socketPath, line) ? 0 : 1);
        }
        int status = 0;
        bool reaped = false;
        // reaped latches once waitpid has collected the child, so later polls never call waitpid
        // again on a pid that is already gone, and status keeps the child's exit value.
        const auto reap = [&] { return reaped = reaped || ::waitpid(child, &status, WNOHANG) == child; };
        // Polling keeps this thread's event loop running, so the listener handles the child's
        // connection while the test waits.
        QTRY_VERIFY_WITH_TIMEOUT(reap(), 20000);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(messages.size(), 0);
    }

    // Four lines must each get no "ok": text that is not JSON, a JSON array, an object whose
    // method is a number, and kMaxMessageBytes + 10 bytes of 'a' with no newline at all.
    void malformedOrOversizedMessagesAreDropped()
    {
        SingleInstance running(_dir.filePath(QStringLiteral("d.sock")));
        QVERIFY(running.listen());
        QSignalSpy messages(&running, &SingleInstance::messageReceived);
        for (const QByteArray& line : {QByteArray("not json\n"), QByteArray("[1,2]\n"), QByteArray("{\"method\":5}\n"),
                                       QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a')}) {
            bool sent = true;
            QThread* t = QThread::create([&] { sent = rawSend(QFile::encodeName(running.socketPath()), line); });
            t->start();
            QTRY_VERIFY(t->isFinished());
            delete t;
            QVERIFY(!sent);
        }
        // Gives any queued signal one last chance to be delivered before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(messages.size(), 0);
    }

    void staleSocketIsReplaced()
    {
        // Reproduces what a crashed instance leaves behind: a bound socket file with no listener.
        const QString path = _dir.filePath(QStringLiteral("stale.sock"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(address.sun_path, p.constData(), p.size());
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the file stays, nobody listens: what a crash leaves
        QVERIFY(QFileInfo::exists(path));
        SingleInstance running(path);
        // listen must succeed over the leftover file rather than fail because the path is taken.
        QVERIFY(running.listen());
        SingleInstance other(path);
        QVERIFY(!other.listen()); // a live one is never replaced
    }

    void runningProgramTakesTheFileOfASecondStart()
    {
        const QString program = qEnvironmentVariable("QUILLORA_GUI");
        if (program.isEmpty())
            QSKIP("QUILLORA_GUI is not set");
        QTemporaryDir home;
        QTemporaryDir runtime;
        const QString file = home.filePath(QStringLiteral("Report.SIMPLE"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();

        // A stand-in running instance in the runtime folder the program will use.
        SingleInstance running(runtime.path() + QStringLiteral("/quillora-instance.sock"));
        QVERIFY(running.listen());
        QSignalSpy messages(&running, &SingleInstance::messageReceived);
        QProcess second;
        second.setProcessEnvironment(programEnvironment(home.path(), runtime.path()));
        second.setWorkingDirectory(home.path());
        // Started with a relative name from the home folder; the message must carry the absolute
        // path.
        second.start(program, {QStringLiteral("Report.SIMPLE")}); // relative: made absolute before it travels
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
        // Exit code 0 shows the start handed its file over and quit instead of running on.
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("openFile"));
        QCOMPARE(messages.at(0).at(1).toString(), QFileInfo(file).absoluteFilePath());
    }

    void twoRealStartsMakeOneRunningProgram()
    {
        const QString program = qEnvironmentVariable("QUILLORA_GUI");
        if (program.isEmpty())
            QSKIP("QUILLORA_GUI is not set");
        QTemporaryDir home;
        QTemporaryDir runtime;
        const QString file = home.filePath(QStringLiteral("data.combined.bak"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString socket = runtime.path() + QStringLiteral("/quillora-instance.sock");

        QProcess first;
        first.setProcessEnvironment(programEnvironment(home.path(), runtime.path()));
        first.start(program, {});
        // The socket file appearing shows the first instance is up and listening before the second
        // one starts.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 60000);
        QProcess second;
        second.setProcessEnvironment(programEnvironment(home.path(), runtime.path()));
        second.start(program, {file});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
        QCOMPARE(second.exitCode(), 0);
        // The first copy must still be running after the second has quit with exit code 0.
        QCOMPARE(first.state(), QProcess::Running);
        // terminate first, kill only if it has not ended within 10000 ms.
        first.terminate();
        if (!first.waitForFinished(10000))
            first.kill();
    }
};

// GUI-less main: a QCoreApplication is enough for local sockets.
QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_single_instance.moc"
