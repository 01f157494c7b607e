/*
 * A forked child asks to be traced and then executes the program, so the parent's first wait finds
 * it stopped at exec. From there the program stops at each entry to and exit from a system call,
 * and the hook is shown these stops until it returns true. Only then does the parent read the
 * pipes and wait for the end. A program that ends while it is still traced has already given its
 * wait status, which goes into the result directly.
 */
#include "trace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Follows the program from stop to stop until the hook lets it go; false if it ended
// meanwhile, with its wait status in `st`.
bool trace_until_released(pid_t pid, const syscall_hook &hook, int &st)
{
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return false; // stopped at exec
    // TRACESYSGOOD adds 0x80 to the signal of a system call stop, which tells it from a real
    // SIGTRAP. EXITKILL kills the program if the tracer dies.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    // The exit record carries no call number, so the one seen at entry is kept for it.
    long last_nr = -1;
    int deliver = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
        deliver = 0;
        if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return false;
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(st); // a real signal: pass it on
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
        syscall_stop s{};
        s.entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
        if (s.entry) last_nr = static_cast<long>(info.entry.nr);
        s.nr = last_nr;
        if (!s.entry) s.result = info.exit.rval;
        if (hook(s)) {
            ptrace(PTRACE_DETACH, pid, nullptr, 0);
            return true;
        }
    }
}

} // namespace

bool tracing_available()
{
    pid_t pid = fork();
    if (pid == 0) _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return false;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

run_result run_traced(const std::string &path, const std::vector<std::string> &argv,
                      const syscall_hook &hook, int timeout_s)
{
    run_result r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
    std::vector<char *> cargv;
    for (const std::string &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        signal(SIGPIPE, SIG_DFL);
        execv(path.c_str(), cargv.data());
        _exit(127);
    }
    // While the parent held these write ends, its reads would never reach the end of the output.
    close(out[1]);
    close(err[1]);
    int st = 0;
    bool running = trace_until_released(pid, hook, st);

    collect_output(pid, out[0], err[0], timeout_s, r);
    while (running && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    set_exit(r, st);
    return r;
}
