#pragma once

// Runs one measured piece of work in a forked child, so the peak resident set
// it reports belongs to that run alone.

#include <QElapsedTimer>

#include <cstdlib>
#include <utility>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillora::bench {

inline long maxRssKib()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct ChildResult {
    double seconds = -1;  // wall time of `work`
    long grownKib = -1;   // peak resident set less the child's size before `work`
    bool ok() const { return seconds >= 0 && grownKib >= 0; }
};

// A child that crashes or exits non-zero gives a result that is not ok().
template <typename F>
ChildResult inChild(F&& work)
{
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        ChildResult r;
        const long before = maxRssKib();
        QElapsedTimer timer;
        timer.start();
        work();
        r.seconds = double(timer.nsecsElapsed()) / 1e9;
        r.grownKib = maxRssKib() - before;
        if (write(pipeFd[1], &r, sizeof r) != sizeof r)
            _exit(2);
        _exit(0);
    }
    close(pipeFd[1]);
    ChildResult r;
    if (read(pipeFd[0], &r, sizeof r) != sizeof r)
        r = {};
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        r = {};
    return r;
}

// Peak growth of one run in KiB; a failed run ends the benchmark.
template <typename F>
double grownKib(F&& work)
{
    const ChildResult r = inChild(std::forward<F>(work));
    if (!r.ok())
        std::abort();
    return double(r.grownKib);
}

} // namespace quillora::bench
