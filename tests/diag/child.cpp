/*
 * Runs a callable in a forked child, collecting its standard output through a pipe until end of
 * file or a deadline, and then reaps it. The status is taken only from a child that exited by
 * itself in time; otherwise it stays -1. The file helpers below make fixture files, parent
 * directories first.
 */
#include "child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

child_out run_child(const std::function<int()> &fn, uid_t uid, int timeout_s)
{
    child_out r;
    int p[2];
    if (pipe(p) != 0) return r;
    // fork copies unwritten stdio buffers, so text left in them would come out a second time from
    // the child.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(p[0]);
        dup2(p[1], 1);
        close(p[1]);
        // setuid comes last because setgroups and setgid need the privilege it gives up.
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
            _exit(126);
        int st = fn();
        fflush(stdout);
        _exit(st & 0xff);
    }
    // While the parent holds a write end, read cannot report end of file after the child is gone.
    close(p[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd pf{p[0], POLLIN, 0};
        int n = poll(&pf, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        ssize_t got = read(p[0], buf, sizeof buf);
        if (got <= 0) break;
        r.out.append(buf, static_cast<size_t>(got));
    }
    close(p[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (!r.timed_out && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

void make_dirs(const std::string &path)
{
    std::filesystem::create_directories(path);
}

void put_file(const std::string &path, const std::string &text)
{
    make_dirs(std::filesystem::path(path).parent_path().string());
    std::ofstream f(path, std::ios::binary);
    f << text;
}
