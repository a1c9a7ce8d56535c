/*
 * Gets a password from one of three sources, chosen in this order: the first line of a file, the
 * first line of standard input, or a prompt on the controlling terminal with echo off.
 * takePasswordOptions must run first, while the options are still in the argument list. Its result
 * then drives readPassword. Every source ends in firstLine, so a trailing CR or LF never becomes
 * part of the password. Every source is capped at kMaxLineBytes, which turns an endless input into
 * a usage error instead of unbounded growth.
 */
#include "cli/PasswordInput.h"

#include "cli/CliSupport.h"
#include "core/text/LocalizedError.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace quillora::cli {
namespace {

// A password longer than this is not a password; refusing it keeps a
// mistaken --password-file /dev/zero from eating memory.
constexpr qint64 kMaxLineBytes = 64 * 1024;

// Keeps only what comes before the first LF, then drops one trailing CR. For example "pw\r\nrest"
// gives "pw", and "pw" with no line ending is returned unchanged.
QString firstLine(QByteArray bytes)
{
    const qsizetype lf = bytes.indexOf('\n');
    if (lf >= 0)
        bytes.truncate(lf);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

// Reads up to the first line feed (or the limit) from a descriptor, one byte
// at a time so nothing after the line is consumed.
QByteArray readLineFrom(int fd, bool* sawEnd = nullptr)
{
    QByteArray line;
    char c = 0;
    for (;;) {
        // A read interrupted by a signal is retried. Zero bytes (end of input) or any other
        // failure ends the line and reports the end through sawEnd.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (sawEnd)
                *sawEnd = true;
            break;
        }
        if (c == '\n')
            break;
        // The check comes before the append, so the line can hold at most kMaxLineBytes bytes. A
        // line of exactly 65536 bytes followed by LF is still accepted.
        if (line.size() >= kMaxLineBytes)
            throw UsageError(QStringLiteral("the password line is too long"));
        line.append(c);
    }
    return line;
}

// Turns terminal echo off for as long as the object lives. When tcgetattr or tcsetattr fails, for
// instance because the descriptor is no terminal, nothing is changed and the destructor restores
// nothing.
class EchoOff {
public:
    explicit EchoOff(int fd) : _fd(fd)
    {
        if (::tcgetattr(fd, &_saved) == 0) {
            termios quiet = _saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // ECHONL still echoes the Enter the user types, so output after the prompt starts on a
            // new line even though the password itself stays hidden.
            quiet.c_lflag |= ECHONL;
            // TCSAFLUSH also discards input typed before the prompt appeared, so stray keystrokes
            // do not leak into the password.
            _active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff()
    {
        if (_active)
            ::tcsetattr(_fd, TCSAFLUSH, &_saved);
    }

private:
    int _fd;
    termios _saved{};
    bool _active = false;
};

} // namespace

PasswordSource takePasswordOptions(QStringList& args)
{
    PasswordSource source;
    // Both options are taken before the conflict check, so both leave args even when the call then
    // throws.
    source.file = takeOption(args, QStringLiteral("--password-file"));
    source.fromStdin = takeFlag(args, QStringLiteral("--password-stdin"));
    if (source.file && source.fromStdin)
        throw UsageError(QStringLiteral("use either --password-file or --password-stdin"));
    return source;
}

QString readPassword(const PasswordSource& source, const QString& prompt)
{
    if (source.file) {
        QFile f(*source.file);
        if (!f.open(QIODevice::ReadOnly))
            throw LocalizedError::io(QStringLiteral("cli_password_file_unreadable"),
                                     {{QStringLiteral("path"), *source.file},
                                      {QStringLiteral("error"), f.errorString()}});
        // Reads two bytes past the limit. A file longer than the limit is refused only when no LF
        // falls within the first kMaxLineBytes + 1 bytes. For example, 65536 bytes followed by LF
        // is accepted, while 70000 bytes without a LF is refused. Anything after the bytes read is
        // ignored.
        QByteArray head = f.read(kMaxLineBytes + 2);
        if (head.size() > kMaxLineBytes && !head.left(kMaxLineBytes + 1).contains('\n'))
            throw UsageError(QStringLiteral("the password line is too long"));
        return firstLine(head);
    }
    if (source.fromStdin)
        return firstLine(readLineFrom(STDIN_FILENO));

    // Opens the terminal directly rather than using standard input, so the prompt still works when
    // stdin or stdout is redirected. O_NOCTTY keeps the tool from acquiring it as its controlling
    // terminal.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0 || !::isatty(tty)) {
        if (tty >= 0)
            ::close(tty);
        throw UsageError(QStringLiteral("no terminal for a password prompt: use --password-file FILE or --password-stdin"));
    }
    const QByteArray text = prompt.toUtf8();
    (void)!::write(tty, text.constData(), size_t(text.size()));
    QByteArray line;
    {
        // The inner scope makes EchoOff restore the terminal before the descriptor is closed
        // below.
        EchoOff quiet(tty);
        line = readLineFrom(tty);
    }
    ::close(tty);
    return firstLine(line);
}

} // namespace quillora::cli
