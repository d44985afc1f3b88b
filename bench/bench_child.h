// A step measured in a child process of its own, so that its peak memory and its processor time are
// its own: the step's result comes back through a pipe, its resource use through wait4.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_check.h"
#include "bench_session.h"

namespace wmtk_bench {

struct ChildRun {
    double user = 0, system = 0;  // the child's processor time, seconds
    double wall = 0;              // the step's wall time in the child, seconds
    double value = 0;             // what the step gave back
    long max_rss_kb = 0;          // the child's largest resident set
    double seconds() const { return user + system; }
};

template <typename Step>
ChildRun in_child(Step step) {
    int fds[2];
    bench_require_ok(pipe(fds), "pipe");
    const pid_t pid = fork();
    bench_require_ok(pid < 0 ? 1 : 0, "fork");
    if (pid == 0) {
        close(fds[0]);
        const double start = session_now_s(false);
        const double value = step();
        const double out[2] = {session_now_s(false) - start, value};
        const ssize_t put = write(fds[1], out, sizeof out);
        _exit(put == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    close(fds[1]);
    double in[2] = {0, 0};
    const ssize_t got = read(fds[0], in, sizeof in);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    bench_require_ok(got != static_cast<ssize_t>(sizeof in) || !WIFEXITED(status) || WEXITSTATUS(status) != 0, "child");
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    ChildRun r;
    r.user = s(usage.ru_utime);
    r.system = s(usage.ru_stime);
    r.wall = in[0];
    r.value = in[1];
    r.max_rss_kb = usage.ru_maxrss;
    return r;
}

}  // namespace wmtk_bench
